// The player's one window: "Open TRV", "Stop", "Play from the start" and
// "Exit" above the plot of the sequence being played, a line that says where
// the engine clock stands, and the read-only log of the run.  Open stops the
// running worker (serving its last log lines while it stops), asks for a
// file and starts a fresh worker on it; every engine line lands in the log in
// order.  A file given on the command line or dropped on the window plays the
// same way.  A run that ends by itself says why in a box; the dialog stays.
#ifndef TRELVO_FRONTEND_PLAYER_DIALOG_H_
#define TRELVO_FRONTEND_PLAYER_DIALOG_H_

#include <QtGui/QIcon>
#include <QtWidgets/QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "frontend/file_chooser.h"
#include "frontend/run_status.h"
#include "messages/messages.h"

class QCheckBox;
class QLabel;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QTimer;
class SessionPlotWidget;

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
/// Characters of the log's font across the log view of a first window: a
/// period display line of four voices, or a status line.
constexpr int LOG_COLUMNS = 80;
/// How often, in ms, the playhead and the line under the plot follow the
/// engine clock.
constexpr int CLOCK_TICK_MS = 100;

/// The log line of an Open refused because the abandoned worker still holds
/// the engine.
constexpr const char* STUCK_WORKER_LINE =
    "The previous sequence has not stopped: it is waiting on a file or device "
    "that does not answer. Try Open TRV again later, or Exit.\r\n";

/// The application icon at every size we ship.
QIcon load_app_icon();

/// The font the log view asks for: the desktop's fixed font, and failing
/// that any fixed-pitch family (style hint Monospace), since some desktops
/// resolve their "fixed" font to a proportional one.
QFont log_font();

/// The settings the dialog keeps between sessions ("play_from_start",
/// "window_size"), in the user's configuration folder.
std::unique_ptr<QSettings> player_settings();

/// The dialog with its worker and log; one per process (dialog_instance).
class PlayerDialog : public QDialog {
  Q_OBJECT

 public:
  /// Builds the window at its remembered size (or one that shows LOG_COLUMNS
  /// of the log), makes this the dialog_instance, installs the log sink and
  /// a fatal_error that does not wait for a key (the dialog shows the
  /// message in a box instead).  stop_event starts cleared, unless an
  /// abandoned worker of an earlier dialog is still alive: that one stays
  /// asked to stop and keeps the sink and the key function it runs with.
  explicit PlayerDialog(QWidget* parent = nullptr);

  /// Stops the worker (stop_worker_for_exit) and, once no worker is alive,
  /// restores the default sink and key function.
  ~PlayerDialog() override;

  /// "Open TRV": stops a running run (stop_run), resets stop_event, asks
  /// file_chooser for a path and, unless it is empty, plays it (play_path).
  /// No file is asked for when the run had just ended by itself (its box is
  /// shown instead) or when an abandoned worker still holds the engine.
  void on_open();

  /// Plays path as Open does once a file is chosen: the command line's file
  /// and a dropped file come this way.
  void play_file(const QString& path);

  /// "Stop": stops the run; the dialog stays, and says that it stopped.
  void on_stop();

  /// "Exit", the caption's close button and Escape: asks the worker to stop,
  /// remembers the window's size and ends the dialog with the status of the
  /// last run (0 for a run that was stopped or is still playing, else the
  /// status it ended with by itself).
  void on_exit();

  /// Appends one engine line (ending in "\r\n") to the log, restarting it on
  /// every LOG_RESTART_COUNT-th counted line, and scrolls to the newest line.
  void on_log_text(const QString& line);

  /// A worker has ended.  If it is the latest one and its run ended by itself
  /// (ProgramExit), shows why in a box; OK closes the box, and the dialog
  /// stays for the next file.
  void on_worker_ended(uint64_t run_id);

  /// The worker of run_id has read its file: the plot shows its sequence.
  void on_sequence_read(uint64_t run_id, const RunPicture& picture);

  /// Moves the playhead and the line under the plot to the engine clock.
  void follow_engine_clock();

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
  QPushButton* stop_button = nullptr;
  QCheckBox* from_start_box = nullptr;
  QPushButton* exit_button = nullptr;
  SessionPlotWidget* plot = nullptr;
  QLabel* status_label = nullptr;  // the line under the plot
  QPlainTextEdit* log_view = nullptr;

  RunPicture picture;        // of the latest run, once its file was read
  bool has_picture = false;
  int32_t last_clock = -1;   // the engine clock last followed, -1: none yet

  // The latest run ended by itself, with run_status; run_status is 0 for a
  // run stopped or still going.
  bool run_ended = false;
  int run_status = 0;
  QMessageBox* end_box = nullptr;  // tells why, until OK

 protected:
  void reject() override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // How stop_run left things.
  enum class Stopped { kNothingRan, kStopped, kEndedByItself, kStuck };

  void build_layout();
  QSize first_size() const;
  // Stops the worker, if any, and says so; an abandoned worker logs
  // STUCK_WORKER_LINE, a run that ended by itself just before shows its box.
  Stopped stop_run();
  void start_run(const QString& path);
  // Serves lines until the worker ends (joined: true) or timeout_ms pass
  // (abandoned and detached: false).  An abandoned worker: false at once.
  bool wait_for_worker(int timeout_ms);
  void end_run(const ProgramExit& end);
  void close_end_box();
  void show_state(const QString& state);
  void update_buttons();

  QTimer* clock_timer_ = nullptr;
  QString state_;         // "Stopped", "Ended", or "" while playing
  bool playing_ = false;  // a started run has neither stopped nor ended
  bool exiting_ = false;
  bool centred_ = false;
};

#endif  // TRELVO_FRONTEND_PLAYER_DIALOG_H_
