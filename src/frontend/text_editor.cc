/*
 * Asks xdg-mime for the id of the plain-text default, locates the desktop entry of that id and has
 * text_editor_command turn the two into a gio command line. A failed query or lookup leaves an
 * empty string, which yields an empty command, and the file then goes to QDesktopServices.
 */
#include "frontend/text_editor.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

QStringList text_editor_command(const QString& editor_id, const QString& editor_entry,
                                const QString& path) {
  if (editor_id.isEmpty() || editor_entry.isEmpty()) return {};
  if (editor_id == QLatin1String(TRELVO_DESKTOP_ID)) return {};
  return {QStringLiteral("gio"), QStringLiteral("launch"), editor_entry, path};
}

bool open_in_text_editor(const QString& path) {
  QString editor_id;
  QProcess query;
  query.start(QStringLiteral("xdg-mime"),
              {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
  // A bounded wait: xdg-mime reads a few small files; a desktop that makes
  // it hang must not freeze the window.
  if (query.waitForFinished(3000) && query.exitCode() == 0)
    editor_id = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
  else
    query.kill();
  const QString entry =
      editor_id.isEmpty()
          ? QString()
          : QStandardPaths::locate(QStandardPaths::ApplicationsLocation, editor_id);
  const QStringList command = text_editor_command(editor_id, entry, path);
  // startDetached returns false when gio cannot be started, so that case also falls through to the
  // call below.
  if (!command.isEmpty() && QProcess::startDetached(command.first(), command.mid(1)))
    return true;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
