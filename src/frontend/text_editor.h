// Opening a sequence file in the desktop's text editor.  The desktop's own
// choice for a .trv file is trelvo-gui itself (the package registers it), so
// "Edit" asks for the editor of plain text instead: the default application
// of text/plain (xdg-mime), started with gio.  Where either is missing, the
// file goes to the desktop's choice for it after all.
#ifndef TRELVO_FRONTEND_TEXT_EDITOR_H_
#define TRELVO_FRONTEND_TEXT_EDITOR_H_

#include <QtCore/QString>
#include <QtCore/QStringList>

/// The desktop entry of trelvo-gui, which must never be taken for an editor.
constexpr const char* TRELVO_DESKTOP_ID = "io.github.trelvo.Trelvo.desktop";

/// The command that opens path in the editor whose desktop entry id is
/// editor_id, found as the file editor_entry ("" when not found): gio
/// launch, or an empty list when none fits (no editor, ours, not found).
QStringList text_editor_command(const QString& editor_id, const QString& editor_entry,
                                const QString& path);

/// Opens path in the text editor (see above); false when nothing could be
/// started.  Returns at once; the editor runs on its own.
bool open_in_text_editor(const QString& path);

#endif  // TRELVO_FRONTEND_TEXT_EDITOR_H_
