// Ready sessions: the sequence files the dialog offers without a file
// chooser.  They come from the user's own folder ($XDG_DATA_HOME/trelvo/
// sessions, made on first use), the system's session folder and the
// installed examples; a build tree adds the repository's examples, so the
// list works before anything is installed.  Plain functions over folders,
// so the list can be checked without a window.
#ifndef TRELVO_FRONTEND_SESSIONS_H_
#define TRELVO_FRONTEND_SESSIONS_H_

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <vector>

/// One ready session as the menu shows it.
struct ReadySession {
  QString path;
  QString name;         // the file name without ".trv"
  QString description;  // its first "##" comment, "" when it has none
};

/// The first "##" comment of a sequence file, without the "##" and the
/// blanks around it; "" when the file has none or cannot be read.  Reads
/// no further than the first definition or time line, and at most a line
/// of SESSION_DESCRIPTION_MAX characters of it.
QString first_comment(const QString& path);
constexpr int SESSION_DESCRIPTION_MAX = 200;

/// The folders to look in, the user's first; the user's folder is created
/// when it does not exist.  A source_dir (a repository) adds its examples.
QStringList session_folders(const QString& source_dir = QString());

/// The repository the running program was built from, when it runs from
/// its build folder (CMake's cache beside it); "" for an installed copy.
/// Found at run time, so that no build folder's path is written into the
/// program (the package is built twice, in two folders, and compared).
QString build_tree_source_dir();

/// The .trv files of the folders, each folder's in name order; a file name
/// already listed from an earlier folder is left out (the user's copy of a
/// session wins over the system's).
std::vector<ReadySession> ready_sessions(const QStringList& folders);

#endif  // TRELVO_FRONTEND_SESSIONS_H_
