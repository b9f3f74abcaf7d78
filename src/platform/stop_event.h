// The stop request: set by a front end (or a signal handler), tested by the
// run loop without waiting before every block.  A second, stronger request
// (a second Ctrl-C) asks for the end without waiting on anything slow, and
// the forced exit is the last resort when even that does not come in time.
#ifndef TRELVO_PLATFORM_STOP_EVENT_H_
#define TRELVO_PLATFORM_STOP_EVENT_H_

#include <signal.h>

#include <atomic>
#include <cstdint>

/// A manual-reset flag with the time it was set; lock-free, so a signal
/// handler may set it.
struct StopEvent {
  std::atomic<bool> signalled{false};
  std::atomic<bool> at_once{false};       // end now: wait for nothing slow
  std::atomic<int64_t> set_at_ns{0};      // CLOCK_MONOTONIC of the first set
};

// The one stop request of the process: a front end or a signal handler sets
// it, the run loop tests it before every block, the front end resets it
// before the next run.
extern StopEvent stop_event;

/// CLOCK_MONOTONIC in nanoseconds; async-signal-safe.
int64_t monotonic_ns();

/// Sets the request (keeping the time of the first set).  Async-signal-safe.
void stop_event_set();

/// Sets the request and asks that the run end without waiting for a slow
/// reader or encoder.  Async-signal-safe.
void stop_event_set_at_once();

inline void stop_event_reset() {
  stop_event.signalled.store(false);
  stop_event.at_once.store(false);
  stop_event.set_at_ns.store(0);
}
inline bool stop_event_is_set() { return stop_event.signalled.load(); }
inline bool stop_event_at_once() { return stop_event.at_once.load(); }

/// How long after a stop the output still waits for a reader or an encoder
/// that makes no progress: enough for a slow reader to take the last block,
/// little enough that a stop ends the run within a second.
constexpr int STOP_GRACE_MS = 500;

/// Whether a wait on the output should give up: a stop at once, or a stop
/// set STOP_GRACE_MS or more ago.
bool stop_event_waited_enough();

/// The forced exit: the signal that a front end's timer sends to its main
/// thread when a stop at once has not ended the run in time, and what it
/// leaves.  While a temporary file holds a render, the output notes the
/// line to write (and a named file to remove); ending the process then loses
/// that render, and says so.
constexpr int FORCED_EXIT_SIGNAL = SIGALRM;

/// Notes what a forced exit writes (message, to which "\n" is added) and
/// removes (remove_path; empty: nothing).  Copied; cut to fit PATH_MAX.
void set_forced_exit_note(const char* message, const char* remove_path);
void clear_forced_exit_note();

/// Async-signal-safe: writes the note's line to standard error, removes its
/// file, and ends the process, with status 1 when a note was set, else 0.
[[noreturn]] void forced_exit();

/// While one lives, the calling thread does not take FORCED_EXIT_SIGNAL: a
/// file being put in its target's place is never cut off half way.
struct ForcedExitHold {
  sigset_t old_mask;
  ForcedExitHold();
  ~ForcedExitHold();
  ForcedExitHold(const ForcedExitHold&) = delete;
  ForcedExitHold& operator=(const ForcedExitHold&) = delete;
};

#endif  // TRELVO_PLATFORM_STOP_EVENT_H_
