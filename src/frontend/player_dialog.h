// The player's one window: "Open TRV", Play, Pause, Stop, Reload, Edit, the
// ready sessions and the recent files, "Exit"; below them "Play from the
// start", "Allow sleep", the volume and the sleep timer; then the plot of the
// sequence being played (click or drag to seek), a line that says where the
// engine clock stands, and the read-only log of the run.  The dialog keeps
// the layout and the wiring; what a command does is the Player's (player.h),
// and the dialog runs the engine for it: Open stops the running worker
// (serving its last log lines while it stops), asks for a file and starts a
// fresh worker on it; every engine line lands in the log in order.  A file
// given on the command line or dropped on the window plays the same way.  A
// run that ends by itself says why in a box; the dialog stays.
#ifndef TRELVO_FRONTEND_PLAYER_DIALOG_H_
#define TRELVO_FRONTEND_PLAYER_DIALOG_H_

#include <QtGui/QIcon>
#include <QtWidgets/QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "frontend/file_chooser.h"
#include "frontend/sequence_check.h"
#include "frontend/player.h"
#include "frontend/run_status.h"
#include "messages/messages.h"

class QCheckBox;
class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QSlider;
class QSpinBox;
class QTimer;
class SessionPlotWidget;
struct MprisService;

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

/// Characters of one log line that the view shows; a longer line (a huge
/// "##" comment) is cut there and ends in "…", so its cost is bounded.
constexpr int LOG_LINE_SHOWN_MAX = 4096;
/// Recent files the dialog remembers.
constexpr int RECENT_FILES_MAX = 8;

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
/// "window_size", "volume", "allow_sleep", "sleep_fade_s", "recent_files",
/// "last_folder"), in the user's configuration folder.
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

  /// "Exit", Ctrl+Q, the caption's close button, and Escape when nothing
  /// plays: fades the run out and asks the worker to stop, remembers the
  /// window's size and ends the dialog with the status of the last run (0
  /// for a run that was stopped or is still playing, else the status it
  /// ended with by itself).  Asks nothing.
  void on_exit();

  /// The file changed on disk while it plays: a line in the log, and the
  /// player reads it again.
  void on_file_changed();

  /// Opens the present file in the desktop's editor for .trv files.
  void on_edit();

  /// Plays a ready session or a recent file.
  void play_listed(const QString& path);

  /// The sleep timer's choice at index of its box; the last is "Custom…".
  void on_sleep_choice(int index);

  /// Appends one engine line (ending in "\r\n") to the log, restarting it on
  /// every LOG_RESTART_COUNT-th counted line, and scrolls to the newest line.
  void on_log_text(const QString& line);

  /// One line of the engine: as on_log_text, but a restart of the same run
  /// (resume, seek) leaves out the comments and set-up shown already.
  void on_engine_line(const QString& line);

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

  /// The state machine every control drives.
  Player player;
  /// The desktop's media service over player, when trelvo-gui runs one;
  /// declared after player, so that it is gone before the player is.
  std::unique_ptr<MprisService> mpris;
  /// The clock the sleep timer counts on; tests put an injected one here.
  std::function<int64_t()> now_ms;
  /// Asks for the minutes of a "Custom…" sleep timer; 0: cancelled.
  std::function<int(QWidget* parent)> ask_minutes;
  /// Opens a file in the desktop's text editor (open_in_text_editor).
  std::function<bool(const QString& path)> open_in_editor;
  /// The trelvo that reads a changed file before it replaces the session
  /// (sequence_file_reads); "" reads it straight away.
  QString trelvo_program = sibling_trelvo();

  // The dialog's state; public so the front end's tests and tools can look.
  std::thread worker_thread;  // the most recently started worker
  std::string sequence_path;  // the chosen path in the local 8-bit encoding
  int log_count = 0;          // lines added since the log was last restarted
  QString log_text;           // the log view's text, each line ending "\r\n"
  QIcon icon;
  FileChooserFn file_chooser = choose_sequence_file;

  QPushButton* open_button = nullptr;
  QPushButton* play_button = nullptr;
  QPushButton* pause_button = nullptr;  // "Pause", or "Resume" while paused
  QPushButton* stop_button = nullptr;
  QPushButton* reload_button = nullptr;
  QPushButton* edit_button = nullptr;
  QPushButton* sessions_button = nullptr;
  QPushButton* recent_button = nullptr;
  QCheckBox* from_start_box = nullptr;
  QCheckBox* allow_sleep_box = nullptr;
  QSlider* volume_slider = nullptr;     // 0..100 %
  QComboBox* sleep_box = nullptr;       // "Stop after"
  QSpinBox* sleep_fade_box = nullptr;   // its fade, in seconds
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
  QFileSystemWatcher* file_watcher = nullptr;
  QMenu* sessions_menu = nullptr;
  QMenu* recent_menu = nullptr;

 protected:
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // How stop_run left things.
  enum class Stopped { kNothingRan, kStopped, kEndedByItself, kStuck };

  void build_layout();
  void add_shortcuts();
  QSize first_size() const;
  PlayerPort make_port();
  // Stops the worker, if any, after a fade of fade_ms, and says why (see
  // HaltReason); an abandoned worker logs STUCK_WORKER_LINE, a run that
  // ended by itself just before shows its box.  The stop request is cleared
  // again unless a worker is stuck.
  Stopped stop_run(int fade_ms, HaltReason why);
  // Stops whatever plays before another file or Exit.
  Stopped stop_for_next();
  bool start_run(const RunPlan& plan);
  void player_changed();
  void remember_recent(const QString& path);
  void fill_recent_menu();
  void fill_sessions_menu();
  void set_volume_percent(int percent);
  QString silent_now_notice() const;
  // The session time under x in the plot; -1 without a session.
  int64_t plot_time_at(int x) const;
  // Serves lines until the worker ends (joined: true) or timeout_ms pass
  // (abandoned and detached: false).  An abandoned worker: false at once.
  bool wait_for_worker(int timeout_ms);
  void end_run(const ProgramExit& end);
  void close_end_box();
  void show_state(const QString& state);
  void update_buttons();

  QTimer* clock_timer_ = nullptr;
  QTimer* reload_timer_ = nullptr;  // gathers a burst of file changes
  QString state_;         // "Stopped", "Paused", "Ended", or "" while playing
  bool playing_ = false;  // a started run has neither stopped nor ended
  Stopped last_stop_ = Stopped::kNothingRan;
  int volume_before_mute_ = 100;
  uint64_t file_checks_ = 0;  // changed-file checks started; the last one counts
  bool dragging_ = false;  // the left button is down on the plot
  bool repeat_setup_ = false;  // a restart's set-up lines are not shown
  bool exiting_ = false;
  bool centred_ = false;
};

#endif  // TRELVO_FRONTEND_PLAYER_DIALOG_H_
