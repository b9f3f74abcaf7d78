#include "frontend/sequence_check.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <memory>

namespace {

// The reader's message from what trelvo -D wrote to its error stream: it
// shows the file's "##" comments as it goes, and the prompt after a message
// is for a terminal.
QString reader_message(const QByteArray& err) {
  QStringList lines;
  for (const QString& line : QString::fromLocal8Bit(err).split(QLatin1Char('\n'))) {
    if (line.trimmed().isEmpty() || line.startsWith(QStringLiteral("Press <RETURN>")) ||
        line.startsWith(QStringLiteral("##")))
      continue;
    lines << line;
  }
  return lines.join(QStringLiteral("\r\n"));
}

}  // namespace

QString sibling_trelvo() {
  const QString program =
      QCoreApplication::applicationDirPath() + QStringLiteral("/trelvo");
  return QFileInfo(program).isExecutable() ? program : QString();
}

void check_sequence_file(QObject* context, const QString& trelvo,
                         const QString& path, SequenceCheckDone done,
                         int timeout_ms) {
  if (trelvo.isEmpty()) {
    done(true, QString());
    return;
  }
  auto* reader = new QProcess(context);
  // Called once: by the end of the process, or by a start that failed.
  auto answer = std::make_shared<SequenceCheckDone>(std::move(done));
  auto give = [reader, answer](bool reads, const QString& why) {
    if (!*answer) return;
    SequenceCheckDone call = std::move(*answer);
    *answer = nullptr;
    reader->deleteLater();
    call(reads, why);
  };
  QObject::connect(reader, &QProcess::errorOccurred, reader,
                   [give](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart) give(true, QString());
                   });
  QObject::connect(reader, &QProcess::finished, reader,
                   [reader, give](int code, QProcess::ExitStatus status) {
                     // Killed for taking too long: not known, so it reads.
                     if (status != QProcess::NormalExit || code == 0)
                       give(true, QString());
                     else
                       give(false, reader_message(reader->readAllStandardError()));
                   });
  QTimer::singleShot(timeout_ms, reader, [reader] { reader->kill(); });
  reader->setStandardOutputFile(QProcess::nullDevice());
  // An absolute name, so that none starts with '-' and reads as an option.
  reader->start(trelvo, {QStringLiteral("-D"), QStringLiteral("-Q"),
                         QFileInfo(path).absoluteFilePath()});
  // Its standard input closed: a message's "Press <RETURN>" returns at once.
  reader->closeWriteChannel();
}
