// What a remote control of the player sees and may ask: the state of the
// player (one snapshot) and its commands.  The player's state machine
// implements it; the desktop's media service (MPRIS) drives it and never the
// dialog's widgets, and tests drive it with no window at all.
#ifndef TRELVO_FRONTEND_PLAYER_CONTROL_H_
#define TRELVO_FRONTEND_PLAYER_CONTROL_H_

#include <QtCore/QString>
#include <cstdint>
#include <functional>

/// Where the player stands.
enum class PlayerState { kIdle, kPlaying, kPaused, kEnded };

/// One view of the player, as a remote control shows it.
struct PlayerSnapshot {
  PlayerState state = PlayerState::kIdle;
  QString path;               // the sequence file; empty when none
  QString title;              // its first "##" comment, or its file name
  bool can_seek = false;      // a from-the-start run (clock runs cannot)
  int64_t position_ms = 0;    // session time played, from the first tone-set
  int64_t length_ms = -1;     // the run's length when known (-L, -E), else -1
  double volume = 1.0;        // 0..1
  bool can_go_next = false;   // a sessions list to step through
  bool can_go_previous = false;
};

/// The commands of the player; each is a request that the player may refuse
/// when it does not apply (Seek in a clock-following run, Play with no file).
class PlayerControl {
 public:
  virtual ~PlayerControl() = default;
  virtual PlayerSnapshot snapshot() const = 0;
  virtual void play() = 0;    // resume when paused, play the file again when ended
  virtual void pause() = 0;
  virtual void toggle_pause() = 0;
  virtual void stop() = 0;
  virtual void next() = 0;
  virtual void previous() = 0;
  virtual void seek_to(int64_t position_ms) = 0;  // session time
  virtual void seek_by(int64_t offset_ms) = 0;
  virtual void set_volume(double volume) = 0;
  virtual void open(const QString& path) = 0;     // plays the file
  virtual void raise() = 0;                       // brings the window up
  virtual void quit() = 0;
  // Called after every change of the snapshot; seeked after every seek with
  // the new position.  The remote control installs them once.
  std::function<void()> on_changed;
  std::function<void(int64_t position_ms)> on_seeked;
};

#endif  // TRELVO_FRONTEND_PLAYER_CONTROL_H_
