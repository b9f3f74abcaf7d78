// The player's one window: "Open TRV", "Exit" and the read-only log of the
// running sequence.  Open stops the running worker (serving its last log
// lines while it stops), asks for a file and starts a fresh worker on it;
// every engine line lands in the log in order.
#ifndef TRELVO_FRONTEND_PLAYER_DIALOG_H_
#define TRELVO_FRONTEND_PLAYER_DIALOG_H_

#include <QtGui/QIcon>
#include <QtWidgets/QDialog>
#include <cstdint>
#include <string>
#include <thread>

#include "frontend/file_chooser.h"
#include "messages/messages.h"

class QMessageBox;
class QPlainTextEdit;
class QPushButton;

/// The 500th counted line restarts the log view with that line alone.
constexpr int LOG_RESTART_COUNT = 500;
/// Longest wait, in ms, for a worker asked to stop; one still alive then is
/// taken as stuck in the system and abandoned (see log_hand_over.h).
// A worker in the run loop tests the stop request before every block, and a
// device block lasts under a second from 8192 Hz up, so a worker that is
// playing ends well within this; one that has not is blocked where no stop
// request reaches it (opening a pipe nobody writes, a device that never
// answers), and waiting longer only freezes the window.  The cost of the
// short wait: at lower rates a worker may be abandoned while it is still
// stopping, which refuses that one Open; it ends on its own moments later.
constexpr int STOP_WAIT_MS = 1000;

/// The log line of an Open refused because the abandoned worker still holds
/// the engine.
constexpr const char* STUCK_WORKER_LINE =
    "The previous sequence has not stopped: it is waiting on a file or device "
    "that does not answer. Try Open TRV again later, or Exit.\r\n";

/// The application icon at every size we ship.
QIcon load_app_icon();

/// The dialog with its worker and log; one per process (dialog_instance).
class PlayerDialog : public QDialog {
  Q_OBJECT

 public:
  /// Builds the window, makes this the dialog_instance, installs the log
  /// sink and a fatal_error that does not wait for a key (the dialog shows
  /// the message in a box instead).  stop_event starts cleared, unless an
  /// abandoned worker of an earlier dialog is still alive: that one stays
  /// asked to stop and keeps the sink and the key function it runs with.
  explicit PlayerDialog(QWidget* parent = nullptr);

  /// Stops the worker (stop_worker_for_exit) and, once no worker is alive,
  /// restores the default sink and key function.
  ~PlayerDialog() override;

  /// "Open TRV": stops a running worker (waits at most STOP_WAIT_MS while
  /// serving its lines), resets stop_event, asks file_chooser for a path and,
  /// unless it is empty, restarts the log with the path line and starts a
  /// worker on it.  A worker still alive after the wait is abandoned; while
  /// an abandoned worker lives, Open waits for nothing, asks for no file and
  /// only logs STUCK_WORKER_LINE, since the engine is still in its hands.
  void on_open();

  /// "Exit", the caption's close button and Escape: asks the worker to stop
  /// and ends the dialog with 0, or with the status of a run that ended by
  /// itself.
  void on_exit();

  /// Appends one engine line (ending in "\r\n") to the log, restarting it on
  /// every LOG_RESTART_COUNT-th counted line, and scrolls to the newest line.
  void on_log_text(const QString& line);

  /// A worker has ended.  If it is the latest one and its run ended by itself
  /// (ProgramExit), shows why and ends the application once that is read.
  void on_worker_ended(uint64_t run_id);

  /// Sets stop_event, stops taking log lines and waits up to timeout_ms for
  /// the worker.  Returns true when no worker is left; otherwise the worker
  /// is abandoned and detached (still asked to stop, its lines dropped) and
  /// only ending the process ends it.  Idempotent: a worker abandoned before
  /// is not waited for again.
  bool stop_worker_for_exit(int timeout_ms);

  /// True while a worker started by this dialog has not reached its end.
  bool worker_running() const;

  // The dialog's state; public so the front end's tests and tools can look.
  std::thread worker_thread;  // the most recently started worker
  std::string sequence_path;  // the chosen path in the local 8-bit encoding
  int log_count = 0;          // lines added since the log was last restarted
  QString log_text;           // the log view's text, each line ending "\r\n"
  QIcon icon;
  FileChooserFn file_chooser = choose_sequence_file;

  QPushButton* open_button = nullptr;
  QPushButton* exit_button = nullptr;
  QPlainTextEdit* log_view = nullptr;

  // Set once a run has ended by itself: the application is ending.
  bool run_ended = false;
  int run_status = 0;
  QMessageBox* end_box = nullptr;  // tells why, stays until dismissed

 protected:
  void reject() override;
  void showEvent(QShowEvent* event) override;

 private:
  void build_layout();
  // Serves lines until the worker ends (joined: true) or timeout_ms pass
  // (abandoned and detached: false).  An abandoned worker: false at once.
  bool wait_for_worker(int timeout_ms);
  void end_run(const ProgramExit& end);

  bool exiting_ = false;
  bool centred_ = false;
};

#endif  // TRELVO_FRONTEND_PLAYER_DIALOG_H_
