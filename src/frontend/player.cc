/*
 * Runs the transport of one sequence file as a state machine over the callbacks in port_, which
 * start, stop and fade the engine. Pausing and seeking are built from stopping and starting: halt
 * records the position and stops the run, and restart_at starts a new one from a position. The
 * engine reports back through run_read, which brings the file's shape, and run_ended. A run may
 * end by itself while halt is stopping it, so callers look at state_ again before they go on.
 */
#include "frontend/player.h"

#include <QtCore/QFileInfo>
#include <algorithm>

#include "engine/playback_gain.h"
#include "platform/sleep_inhibitor.h"

namespace {

constexpr int64_t kDayMs = 86400000;

// Brings a difference of clock times into 0 to 86399999, also when it is negative. A run started
// at 23:50 (85800000) and read at 00:10 (600000) gives -85200000, which becomes 1200000, or 20
// minutes.
int64_t wrap_day(int64_t t) { return ((t % kDayMs) + kDayMs) % kDayMs; }

}  // namespace

Player::Player(PlayerPort port) : port_(std::move(port)) {
  volume_ = playback_volume();
}

PlayerSnapshot Player::snapshot() const {
  PlayerSnapshot shot;
  shot.state = state_;
  shot.path = path_;
  shot.title = title ? title() : QFileInfo(path_).fileName();
  shot.can_seek = can_seek();
  shot.position_ms = position_ms();
  // -1 covers both a run without a limit and a file whose shape has not been read yet.
  shot.length_ms = has_shape_ && shape_.limited ? shape_.length_ms : -1;
  shot.volume = volume_;
  return shot;
}

int64_t Player::position_ms() const {
  // The engine clock counts only while playing and once the start clock is known; otherwise the
  // held position is the answer.
  if (state_ != PlayerState::kPlaying || !has_shape_) return held_position_ms_;
  const int32_t clock = port_.engine_clock ? port_.engine_clock() : -1;
  // With no clock from the engine, the position the run was started from stands in.
  if (clock < 0) return base_position_ms_;
  int64_t at = wrap_day(static_cast<int64_t>(clock) - shape_.start_clock_ms);
  if (shape_.limited) at = std::min(at, shape_.length_ms);
  return at;
}

int32_t Player::clock_of_position(int64_t position_ms) const {
  return static_cast<int32_t>(wrap_day(shape_.start_clock_ms + position_ms));
}

void Player::changed() {
  if (view_changed) view_changed();
  if (on_changed) on_changed();
}

bool Player::start(bool restart, int32_t resume_clock, int64_t played_output,
                   int fade_in) {
  RunPlan plan;
  plan.path = path_;
  plan.restart = restart;
  plan.from_start = from_start_;
  plan.resume_clock_ms = resume_clock;
  plan.played_output_ms = played_output;
  plan.fade_in_ms = fade_in;
  fading_ = false;
  // A start that fails leaves the player in kEnded with the sleep hold released, so play() can try
  // the file again from its start.
  if (!port_.start || !port_.start(plan)) {
    state_ = PlayerState::kEnded;
    release_sleep();
    changed();
    return false;
  }
  state_ = PlayerState::kPlaying;
  hold_sleep_while_playing((title ? title() : QFileInfo(path_).fileName())
                               .toStdString());
  changed();
  return true;
}

bool Player::restart_at(int64_t position_ms, int fade_in, bool keep_shape) {
  // Positions run in session time, but the plan counts output already played: at speed 2, position
  // 600000 means 300000 ms of output. The lower bound of 1 keeps the division valid.
  const int speed = std::max(shape_.speed, 1);
  base_position_ms_ = position_ms;
  held_position_ms_ = position_ms;
  keep_shape_ = keep_shape;
  if (shape_.follows_clock) {
    // The time of day has moved on while paused; only what is left of -L
    // is the run's to keep.
    resumed_on_clock_ = true;
    return start(true, -1, position_ms / speed, fade_in);
  }
  return start(true, clock_of_position(position_ms), position_ms / speed,
               fade_in);
}

void Player::halt(int fade_ms, HaltReason why) {
  // Read before the stop, while the engine clock still belongs to this run. state_ is left alone,
  // so each caller sets what comes next.
  held_position_ms_ = position_ms();
  fading_ = false;
  if (port_.stop) port_.stop(fade_ms, why);
  release_sleep();
}

void Player::open(const QString& path) {
  if (path.isEmpty()) return;
  if (state_ == PlayerState::kPlaying) halt(CLICK_FREE_RAMP_MS, HaltReason::kStop);
  path_ = path;
  has_shape_ = false;
  keep_shape_ = false;
  resumed_on_clock_ = false;
  base_position_ms_ = 0;
  held_position_ms_ = 0;
  // From silence to the session's level is a step too: every run the
  // dialog starts fades in.
  start(false, -1, 0, CLICK_FREE_RAMP_MS);
}

void Player::play() {
  switch (state_) {
    case PlayerState::kPlaying:
      return;
    case PlayerState::kPaused:
      restart_at(held_position_ms_, CLICK_FREE_RAMP_MS);
      return;
    case PlayerState::kIdle:
    case PlayerState::kEnded:
      if (!path_.isEmpty()) open(path_);  // again, from its start
      return;
  }
}

void Player::pause() {
  if (state_ != PlayerState::kPlaying || !can_pause()) return;
  halt(CLICK_FREE_RAMP_MS, HaltReason::kPause);
  // The run may have ended by itself just before (run_ended came first).
  if (state_ != PlayerState::kPlaying) return;
  state_ = PlayerState::kPaused;
  changed();
}

void Player::toggle_pause() {
  if (state_ == PlayerState::kPlaying)
    pause();
  else
    play();
}

void Player::stop() {
  if (state_ == PlayerState::kPlaying) halt(CLICK_FREE_RAMP_MS, HaltReason::kStop);
  if (state_ == PlayerState::kIdle || state_ == PlayerState::kEnded) return;
  state_ = PlayerState::kEnded;
  sleep_deadline_ms_ = -1;
  release_sleep();
  changed();
}

void Player::seek_to(int64_t position_ms) {
  if (!can_seek()) return;
  if (state_ != PlayerState::kPlaying && state_ != PlayerState::kPaused) return;
  int64_t to = std::max<int64_t>(position_ms, 0);
  // The last millisecond at most: a limited run sought to its end would
  // have nothing left to play.
  if (shape_.length_ms > 0) to = std::min(to, shape_.length_ms - 1);
  // While paused only the held position moves; play() later restarts from it.
  if (state_ == PlayerState::kPaused) {
    held_position_ms_ = to;
    changed();
  } else {
    halt(CLICK_FREE_RAMP_MS, HaltReason::kRestart);
    if (state_ != PlayerState::kPlaying) return;
    restart_at(to, CLICK_FREE_RAMP_MS);
  }
  if (view_seeked) view_seeked(to);
  if (on_seeked) on_seeked(to);
}

// A step back past the start gives a negative target, which seek_to raises to 0.
void Player::seek_by(int64_t offset_ms) { seek_to(position_ms() + offset_ms); }

void Player::set_volume(double volume) {
  const double v = std::clamp(volume, 0.0, 1.0);
  // Passed on even when the value is unchanged; only the news of a change is skipped.
  set_playback_volume(v);
  if (v == volume_) return;
  volume_ = v;
  changed();
}

void Player::raise() {
  if (port_.raise) port_.raise();
}

void Player::quit() {
  if (port_.quit) port_.quit();
}

void Player::reload() {
  if (path_.isEmpty()) return;
  if (state_ == PlayerState::kPlaying) {
    const int64_t at = position_ms();
    halt(CLICK_FREE_RAMP_MS, HaltReason::kRestart);
    if (state_ != PlayerState::kPlaying) return;
    if (can_seek()) {
      // The file may have changed its shape: only its start clock and speed
      // are taken from the old one; the new run's read brings the rest.
      restart_at(at, CLICK_FREE_RAMP_MS, /*keep_shape=*/false);
    } else {
      has_shape_ = false;
      start(true, -1, 0, CLICK_FREE_RAMP_MS);
    }
    return;
  }
  if (state_ == PlayerState::kPaused) {
    // Read again when it resumes.
    return;
  }
  open(path_);
}

void Player::set_from_start(bool on) {
  if (on == from_start_) return;
  from_start_ = on;
  if (state_ != PlayerState::kPlaying && state_ != PlayerState::kPaused) return;
  if (state_ == PlayerState::kPlaying) halt(CLICK_FREE_RAMP_MS, HaltReason::kRestart);
  // After the halt, which hands over the old run's last lines first.
  if (port_.log)
    port_.log(on ? QStringLiteral("Play from the start: playing the file again "
                                  "from its first tone-set.")
                 : QStringLiteral("Play from the start is off: playing the file "
                                  "again at the time of day."));
  has_shape_ = false;
  keep_shape_ = false;
  resumed_on_clock_ = false;
  base_position_ms_ = 0;
  held_position_ms_ = 0;
  start(true, -1, 0, CLICK_FREE_RAMP_MS);
}

void Player::set_sleep_timer(int minutes, int fade_ms) {
  sleep_fade_ms_ = std::max(fade_ms, 0);
  // Zero or fewer minutes turns the timer off. Otherwise 30 minutes puts the deadline 1800000 ms
  // after now_ms.
  if (minutes <= 0 || !port_.now_ms) {
    sleep_deadline_ms_ = -1;
  } else {
    sleep_deadline_ms_ = port_.now_ms() + static_cast<int64_t>(minutes) * 60000;
  }
  changed();
}

int64_t Player::sleep_timer_left() const {
  if (sleep_deadline_ms_ < 0 || !port_.now_ms) return -1;
  return std::max<int64_t>(sleep_deadline_ms_ - port_.now_ms(), 0);
}

void Player::tick() {
  if (sleep_deadline_ms_ < 0 || fading_ || sleep_timer_left() > 0) return;
  // Cleared before acting, so the timer fires once however often tick is called.
  sleep_deadline_ms_ = -1;
  if (state_ == PlayerState::kPaused) {
    stop();
    return;
  }
  if (state_ != PlayerState::kPlaying) {
    changed();
    return;
  }
  if (port_.log)
    port_.log(QStringLiteral("Stop after: time is up, fading out over %1 s.")
                  .arg(sleep_fade_ms_ / 1000.0, 0, 'f', sleep_fade_ms_ % 1000 ? 1 : 0));
  fading_ = true;
  if (port_.fade)
    port_.fade(sleep_fade_ms_);
  else
    fade_out_and_stop(sleep_fade_ms_);
  changed();
}

void Player::run_read(const RunShape& shape) {
  // A run restarted within the same file keeps the shape it had, so its start clock and length
  // stay those that positions are measured against. The flag covers one read only.
  if (keep_shape_ && has_shape_) {
    keep_shape_ = false;
    return;
  }
  keep_shape_ = false;
  shape_ = shape;
  has_shape_ = true;
  changed();
}

void Player::run_ended(bool by_itself) {
  // An end reported after a pause or stop has changed the state is ignored, so it cannot turn a
  // paused session into an ended one.
  if (state_ != PlayerState::kPlaying) return;
  held_position_ms_ = position_ms();
  // The clock may be read slightly short of the end, so a limited run that finished by itself is
  // set to its full length.
  if (by_itself && has_shape_ && shape_.limited)
    held_position_ms_ = shape_.length_ms;
  fading_ = false;
  state_ = PlayerState::kEnded;
  release_sleep();
  changed();
  if (by_itself && on_session_ended)
    on_session_ended(title ? title() : QFileInfo(path_).fileName());
}
