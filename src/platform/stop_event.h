// The stop request: set by a front end (or a signal handler), tested by the
// run loop without waiting before every block.
#ifndef TRELVO_PLATFORM_STOP_EVENT_H_
#define TRELVO_PLATFORM_STOP_EVENT_H_

#include <atomic>

/// A manual-reset flag; lock-free, so a signal handler may set it.
struct StopEvent {
  std::atomic<bool> signalled{false};
};

// The one stop request of the process: a front end or a signal handler sets
// it, the run loop tests it before every block, the front end resets it
// before the next run.
extern StopEvent stop_event;

inline void stop_event_set() { stop_event.signalled.store(true); }
inline void stop_event_reset() { stop_event.signalled.store(false); }
inline bool stop_event_is_set() { return stop_event.signalled.load(); }

#endif  // TRELVO_PLATFORM_STOP_EVENT_H_
