#include "frontend/sequence_check.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStringList>

QString sibling_trelvo() {
  const QString program =
      QCoreApplication::applicationDirPath() + QStringLiteral("/trelvo");
  return QFileInfo(program).isExecutable() ? program : QString();
}

bool sequence_file_reads(const QString& trelvo, const QString& path,
                         QString* why, int timeout_ms) {
  if (trelvo.isEmpty()) return true;
  QProcess reader;
  reader.setStandardOutputFile(QProcess::nullDevice());
  // An absolute name, so that none starts with '-' and reads as an option.
  reader.start(trelvo, {QStringLiteral("-D"), QStringLiteral("-Q"),
                        QFileInfo(path).absoluteFilePath()});
  // Its standard input closed: a message's "Press <RETURN>" returns at once.
  reader.closeWriteChannel();
  if (!reader.waitForStarted(timeout_ms)) return true;
  if (!reader.waitForFinished(timeout_ms)) {
    reader.kill();
    reader.waitForFinished(1000);
    return true;
  }
  if (reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0) return true;
  QStringList lines;
  for (const QString& line :
       QString::fromLocal8Bit(reader.readAllStandardError()).split(QLatin1Char('\n'))) {
    // The reader shows the file's "##" comments as it goes; the prompt
    // after a message is for a terminal.
    if (line.trimmed().isEmpty() || line.startsWith(QStringLiteral("Press <RETURN>")) ||
        line.startsWith(QStringLiteral("##")))
      continue;
    lines << line;
  }
  if (why) *why = lines.join(QStringLiteral("\r\n"));
  return false;
}
