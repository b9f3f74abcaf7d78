// Helpers for the dialog tests: sequence files in a temporary folder, a
// stand-in for the engine's worker that talks through the real sink, and a
// look at the log as lines.
#ifndef TRELVO_TESTS_FRONTEND_DIALOG_TEST_SUPPORT_H_
#define TRELVO_TESTS_FRONTEND_DIALOG_TEST_SUPPORT_H_

#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

class PlayerDialog;

/// Writes content to name inside dir; returns the file's path.
QString write_sequence(const QTemporaryDir& dir, const QString& name,
                       const std::string& content);

/// Serves the dialog's events until pred holds or timeout_ms pass; returns
/// pred's last value.  Finer grained than QTest::qWaitFor, which naps 10 ms
/// between rounds: a worker hands over one line per round.
bool serve_until(const std::function<bool()>& pred, int timeout_ms);

/// Calls text_sink_write with each text, in order, from a thread of its own
/// (as the worker does), serving the dialog's events until it is done.
/// Returns false if the thread did not finish within 20 s.
bool write_lines_from_thread(const std::vector<std::string>& texts);

/// lines without the sleep inhibitor's notice, which only some machines give.
QStringList log_lines_of_text(QStringList lines);

/// The dialog's log_text cut into lines (without their "\r\n").
QStringList log_lines(const PlayerDialog& dialog);

/// Clears what the dialog remembers between sessions (QSettings), so every
/// case starts from a first start.
void forget_player_settings();

/// The lines currently shown in the log view.
QStringList shown_lines(const PlayerDialog& dialog);

#endif  // TRELVO_TESTS_FRONTEND_DIALOG_TEST_SUPPORT_H_
