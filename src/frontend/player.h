// The player's state machine: idle, playing, paused, ended, and what each
// command does in each state.  The dialog's buttons and keys, its clock
// timer, the desktop's media keys (through PlayerControl) and the tests all
// drive this one object; none of them touches the worker directly.
//
// The player knows the engine only through a PlayerPort, a handful of
// functions the dialog fills in (start a run, fade and stop it, read its
// clock, write a log line, read a monotonic clock).  The trade-off: the
// dialog keeps the worker's hard cases (a stuck worker, a run that ended just
// before Stop) and reports them back through run_ended / engine_refused, so
// the player stays a plain object that a test runs without a window or an
// engine.
//
// Pause does not hold the device open: the run is stopped with the short
// ramp and a resume starts a new run at the paused point (-T), with what is
// left of -L.  That frees the sound device and lets the machine sleep while
// paused, at the cost of a new run's set-up on every resume.
#ifndef TRELVO_FRONTEND_PLAYER_H_
#define TRELVO_FRONTEND_PLAYER_H_

#include <QtCore/QString>
#include <cstdint>
#include <functional>

#include "frontend/player_control.h"

/// Sleep timer choices of "Stop after", in minutes; 0: none.
constexpr int SLEEP_TIMER_CHOICES[] = {0, 15, 30, 45, 60, 90};
/// The fade of a sleep timer's end unless the user chose another, in ms.
constexpr int SLEEP_FADE_DEFAULT_MS = 30000;
/// Seek steps of the arrow keys and of Page Up / Page Down, in ms.
constexpr int64_t SEEK_STEP_MS = 10000;
constexpr int64_t SEEK_PAGE_MS = 60000;

/// Why the player stops a run: the owner's log and line under the plot say
/// it differently, and a restart says nothing (the new run follows).
enum class HaltReason { kStop, kPause, kRestart };

/// One run as the player asks the engine for it.
struct RunPlan {
  QString path;
  bool restart = false;          // the same file again, mid-session
  bool from_start = false;       // the "Play from the start" box
  int32_t resume_clock_ms = -1;  // start the sequence here (-T); -1: as read
  int64_t played_output_ms = 0;  // output already played: taken off -L
  int fade_in_ms = 0;            // set_run_fade_in for this run
};

/// The shape of the run being played, from its file once read.
struct RunShape {
  bool follows_clock = false;  // plays the time of day; cannot be sought
  int32_t start_clock_ms = 0;  // sequence clock at position 0
  int64_t length_ms = 0;       // session time the run covers
  bool limited = false;        // ends by itself (-E, -L)
  int speed = 1;               // session time per output time (-q)
  bool to_file = false;        // writes a file: no pause, no seek
};

/// What the player needs of the engine; every member is set by the owner.
struct PlayerPort {
  // Starts a run; false when the engine is held (a stuck worker).
  std::function<bool(const RunPlan&)> start;
  // Fades out over fade_ms, ends the run and waits for it; true when the
  // engine is free again.
  std::function<bool(int fade_ms, HaltReason why)> stop;
  // The engine clock of the run playing, ms of the day; -1: none yet.
  std::function<int32_t()> engine_clock;
  // One line for the log (no line end).
  std::function<void(const QString& line)> log;
  // A monotonic clock in ms: the sleep timer counts on it.
  std::function<int64_t()> now_ms;
  // The window, for raise() and quit(); may be empty.
  std::function<void()> raise;
  std::function<void()> quit;
  // The sleep timer's long fade, which does not wait: the run ends by
  // itself after it (run_ended).  Empty: fade_out_and_stop.
  std::function<void(int fade_ms)> fade;
};

/// The player; see the top of this file.  GUI thread only.
class Player : public PlayerControl {
 public:
  explicit Player(PlayerPort port);

  PlayerSnapshot snapshot() const override;
  void play() override;
  void pause() override;
  void toggle_pause() override;
  void stop() override;
  // No list of sessions to step through yet (can_go_next stays false).
  void next() override {}
  void previous() override {}
  void seek_to(int64_t position_ms) override;
  void seek_by(int64_t offset_ms) override;
  void set_volume(double volume) override;
  void open(const QString& path) override;
  void raise() override;
  void quit() override;

  /// Reads the file again and plays it from where it stands (a from-the-
  /// start run keeps its position); idle or ended: plays it from the start.
  void reload();
  /// The "Play from the start" box; a file playing restarts in the new mode.
  void set_from_start(bool on);
  bool from_start() const { return from_start_; }

  /// The sleep timer: stops after minutes (0: none), counted from now, with
  /// a fade of fade_ms at its end.
  void set_sleep_timer(int minutes, int fade_ms = SLEEP_FADE_DEFAULT_MS);
  /// Time left on the sleep timer in ms; -1: none set.
  int64_t sleep_timer_left() const;

  /// The owner's periodic call (a tenth of a second): ends the sleep timer.
  void tick();

  /// The file of the present run has been read: its shape.  A resumed or
  /// sought run keeps the shape of the first.
  void run_read(const RunShape& shape);
  /// The run ended without being asked to (by_itself: its -L/-E or an
  /// error; else the stop after a sleep timer's fade).
  void run_ended(bool by_itself);

  /// Where the session stands, from its start in session time.
  int64_t position_ms() const;
  PlayerState state() const { return state_; }
  const QString& path() const { return path_; }
  bool can_seek() const {
    return has_shape_ && !shape_.follows_clock && !shape_.to_file;
  }
  /// A run into a file is not paused: a new run would write the file anew.
  bool can_pause() const { return !(has_shape_ && shape_.to_file); }
  const RunShape& shape() const { return shape_; }
  bool has_shape() const { return has_shape_; }
  double volume() const { return volume_; }
  /// True once a paused clock-following run was resumed: it plays the time
  /// of day, not the point it was paused at.
  bool resumed_on_the_clock() const { return resumed_on_clock_; }

  /// True while the next run_read is a resume's or a seek's, which keeps
  /// the session's shape (and the owner its plot).
  bool keeps_shape() const { return keep_shape_ && has_shape_; }

  // The owner's view of the player (the dialog's buttons and line), called
  // before PlayerControl's on_changed / on_seeked, which belong to the
  // remote control.
  std::function<void()> view_changed;
  std::function<void(int64_t position_ms)> view_seeked;

  // Hooks of the owner, both optional: the title of the run, for remote
  // controls and the sleep inhibitor; the end of a session that played to
  // its end (the desktop's notification of it goes here).
  std::function<QString()> title;
  std::function<void(const QString& title)> on_session_ended;

 private:
  bool start(bool restart, int32_t resume_clock, int64_t played_output,
             int fade_in);
  bool restart_at(int64_t position_ms, int fade_in, bool keep_shape = true);
  void halt(int fade_ms, HaltReason why);
  void changed();
  int32_t clock_of_position(int64_t position_ms) const;

  PlayerPort port_;
  PlayerState state_ = PlayerState::kIdle;
  QString path_;
  bool from_start_ = false;
  RunShape shape_;
  bool has_shape_ = false;
  bool keep_shape_ = false;        // the next run_read is a restart's
  int64_t base_position_ms_ = 0;   // position where the present run began
  int64_t held_position_ms_ = 0;   // position while paused or ended
  bool resumed_on_clock_ = false;
  double volume_ = 1.0;
  int64_t sleep_deadline_ms_ = -1;  // on port_.now_ms; -1: none
  int sleep_fade_ms_ = SLEEP_FADE_DEFAULT_MS;
  bool fading_ = false;             // the sleep timer's fade is running
};

#endif  // TRELVO_FRONTEND_PLAYER_H_
