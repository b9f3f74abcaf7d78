/*
 * Keeps the process-wide stop request and the note a forced exit acts on, in atomics and fixed
 * buffers that need no lock or allocation. stop_event_set records the time and then raises the
 * flag; stop_event_waited_enough measures the grace period from that time. forced_exit reads the
 * note's buffers only when armed is set.
 */
#include "platform/stop_event.h"

#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

StopEvent stop_event;

namespace {

/// What a forced exit leaves; written by the main thread at open and close,
/// read by the signal handler only while armed.
struct ForcedExitNote {
  char message[PATH_MAX + 128];
  char remove_path[PATH_MAX];
  std::atomic<bool> armed{false};
};

ForcedExitNote note;

void copy_cut(char* to, size_t size, const char* from) {
  size_t n = from ? std::strlen(from) : 0;
  if (n >= size) n = size - 1;
  if (n) std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void stop_event_set() {
  int64_t none = 0;
  // 0 is never a real time (the clock counts from boot), so it means unset.
  stop_event.set_at_ns.compare_exchange_strong(none, monotonic_ns());
  // Raised after the time is stored, so whoever sees the flag finds a time to measure from.
  stop_event.signalled.store(true);
}

void stop_event_set_at_once() {
  stop_event.at_once.store(true);
  stop_event_set();
}

bool stop_event_waited_enough() {
  if (stop_event_at_once()) return true;
  if (!stop_event_is_set()) return false;
  return monotonic_ns() - stop_event.set_at_ns.load() >=
         int64_t{STOP_GRACE_MS} * 1000000;
}

void set_forced_exit_note(const char* message, const char* remove_path) {
  // Disarmed while the buffers change, so a signal landing midway doesn't use a half-written line
  // or path.
  note.armed.store(false);
  copy_cut(note.message, sizeof note.message, message);
  copy_cut(note.remove_path, sizeof note.remove_path, remove_path);
  note.armed.store(true);
}

void clear_forced_exit_note() { note.armed.store(false); }

void forced_exit() {
  bool armed = note.armed.load();
  if (armed) {
    size_t n = std::strlen(note.message);
    // The newline replaces the terminator, so n + 1 bytes still fit the buffer.
    note.message[n] = '\n';
    (void)!::write(2, note.message, n + 1);
    if (note.remove_path[0]) ::unlink(note.remove_path);
  }
  ::_exit(armed ? 1 : 0);
}

ForcedExitHold::ForcedExitHold() {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, FORCED_EXIT_SIGNAL);
  pthread_sigmask(SIG_BLOCK, &only, &old_mask);
}

// Puts back the mask it found, so an inner hold leaves an outer one in force.
ForcedExitHold::~ForcedExitHold() {
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}
