// The open-file dialog behind "Open TRV", kept in one small function so the
// tests (and anything else that drives the dialog) can put another in its
// place.
#ifndef TRELVO_FRONTEND_FILE_CHOOSER_H_
#define TRELVO_FRONTEND_FILE_CHOOSER_H_

#include <QtCore/QString>
#include <functional>

class QWidget;

/// Asks for a sequence file: title "Open TRV File", filter
/// "TRV Files (*.trv)", existing files only, starting in the folder of the
/// last file chosen ("last_folder"; the current folder on a first start).
/// Returns the chosen path, or an empty string when the user cancels.
QString choose_sequence_file(QWidget* parent);

/// What on_open calls to get a path; an empty result means "cancelled".
using FileChooserFn = std::function<QString(QWidget* parent)>;

#endif  // TRELVO_FRONTEND_FILE_CHOOSER_H_
