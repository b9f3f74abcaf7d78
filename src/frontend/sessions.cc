/*
 * Builds the session list in two steps: session_folders gives the folders in order of precedence,
 * and ready_sessions walks them in that order, keeps the first file of each name and calls
 * first_comment for its description. The result of build_tree_source_dir fits the source_dir
 * argument of session_folders, where an empty string leaves the repository folders out. No results
 * are kept between calls, so each call reads the disk again.
 */
#include "frontend/sessions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

QString first_comment(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  // A line is read whole only up to a bound: a file of one huge line must
  // not cost its size to describe.
  for (int lines = 0; lines < 200 && !file.atEnd(); ++lines) {
    // A line longer than this bound comes back in pieces, each counted as one of the 200 reads and
    // tested as if it began a line.
    const QByteArray raw = file.readLine(4096);
    const QString line = QString::fromLocal8Bit(raw).trimmed();
    if (line.startsWith(QStringLiteral("##"))) {
      QString text = line.mid(2).trimmed();
      if (text.isEmpty()) continue;  // an empty "##" line says nothing
      // The cut text ends up one character over the limit: 250 characters become 200 plus the
      // ellipsis.
      if (text.size() > SESSION_DESCRIPTION_MAX)
        text = text.left(SESSION_DESCRIPTION_MAX) + QChar(0x2026);
      return text;
    }
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
        line.startsWith(QLatin1Char('-')))
      continue;  // comments and option lines come before the sequence
    break;
  }
  return QString();
}

QString build_tree_source_dir() {
  QFile cache(QCoreApplication::applicationDirPath() + QStringLiteral("/CMakeCache.txt"));
  if (!cache.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
  const QByteArray key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (int lines = 0; lines < 10000 && !cache.atEnd(); ++lines) {
    const QByteArray line = cache.readLine(4096).trimmed();
    if (line.startsWith(key)) return QString::fromLocal8Bit(line.mid(key.size()));
  }
  return QString();
}

QStringList session_folders(const QString& source_dir) {
  QStringList folders;
  const QString user =
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
      QStringLiteral("/trelvo/sessions");
  // The result is not checked: a folder that does not exist just adds no files in ready_sessions.
  QDir().mkpath(user);
  folders << user;
#ifdef TRELVO_SESSIONS_DIR
  folders << QStringLiteral(TRELVO_SESSIONS_DIR);
#endif
#ifdef TRELVO_EXAMPLES_DIR
  folders << QStringLiteral(TRELVO_EXAMPLES_DIR);
#endif
  if (!source_dir.isEmpty()) {
    folders << source_dir + QStringLiteral("/examples/sessions");
    folders << source_dir + QStringLiteral("/examples");
  }
  return folders;
}

std::vector<ReadySession> ready_sessions(const QStringList& folders) {
  std::vector<ReadySession> sessions;
  QSet<QString> seen;
  for (const QString& folder : folders) {
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.trv")}, QDir::Files,
                                   QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
      // Compares the exact name, case included: after relax.trv, a later folder's relax.trv is
      // dropped but Relax.trv is kept.
      if (seen.contains(file.fileName())) continue;
      seen.insert(file.fileName());
      sessions.push_back({file.absoluteFilePath(), file.completeBaseName(),
                          first_comment(file.absoluteFilePath())});
    }
  }
  return sessions;
}
