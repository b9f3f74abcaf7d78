// Which backend plays: the one a test installed, or the system's choice of
// PulseAudio or PortAudio made at each open; and the watchdog that bounds a
// backend's close.
#include "output/device.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

const DeviceBackend* installed_backend = nullptr;  // null: the system's
const DeviceBackend* chosen_backend = nullptr;     // what the system opened

// PulseAudio first: one connection and one stream on the default sink.
// PortAudio reaches the same server through ALSA's pulse plugin, but only
// after enumerating every ALSA device, each a connection of its own, which
// costs tens of milliseconds and megabytes.  Where no server runs (bare
// ALSA, JACK), the PulseAudio open fails at once and PortAudio plays; where
// one runs but gives no answer, PortAudio would only wait on it again.
std::string system_open(const DeviceFormat& asked, DeviceFormat* granted) {
  chosen_backend = nullptr;
  std::string pulse_error = pulse_backend().open(asked, granted);
  if (pulse_error.empty()) {
    chosen_backend = &pulse_backend();
    return "";
  }
  if (pulse_server_silent()) return pulse_error;
  std::string error = portaudio_backend().open(asked, granted);
  if (error.empty()) chosen_backend = &portaudio_backend();
  return error;
}

void system_prepare(WaveBuffer* buffer) { chosen_backend->prepare(buffer); }

bool system_queue(WaveBuffer* buffer) {
  return chosen_backend ? chosen_backend->queue(buffer) : false;
}

void system_play() {
  if (chosen_backend) chosen_backend->play();
}

std::string system_fault() {
  return chosen_backend ? chosen_backend->fault() : "the device is closed";
}

uint64_t system_progress() {
  return chosen_backend ? chosen_backend->progress() : 0;
}

void system_close(bool drain) {
  // Both are safe to close when not open; the one that played stays named
  // for whoever asks afterwards.
  if (chosen_backend) chosen_backend->close(drain);
}

const DeviceBackend system_backend = {
    "system",     system_open,  system_prepare, system_queue,
    system_play,  system_fault, system_progress, system_close};

}  // namespace

const DeviceBackend& current_device_backend() {
  return installed_backend ? *installed_backend : system_backend;
}

void set_device_backend(const DeviceBackend* backend) {
  installed_backend = backend;
}

void use_default_device() { set_device_backend(nullptr); }

void use_portaudio_device() { set_device_backend(&portaudio_backend()); }

const DeviceBackend& system_device_backend() { return system_backend; }

const DeviceBackend* system_device_choice() { return chosen_backend; }

/// What the watchdog thread and the close it guards share.
struct CloseWatchdog::Shared {
  std::mutex lock;
  std::condition_variable disarmed_changed;
  bool disarmed = false;
  int error_fd = -1;  // where the message goes; closed by the disarming
};

CloseWatchdog::CloseWatchdog(int deadline_ms, bool announce)
    : shared_(std::make_shared<Shared>()) {
  // The close may hold standard error aside (the library's chatter), so the
  // message goes to a copy of the descriptor as it is now.
  std::fflush(stderr);
  shared_->error_fd = announce ? ::dup(2) : -1;
  thread_ = std::thread([shared = shared_, deadline_ms] {
    std::unique_lock<std::mutex> held(shared->lock);
    bool done = shared->disarmed_changed.wait_for(
        held, std::chrono::milliseconds(deadline_ms),
        [&] { return shared->disarmed; });
    if (!done) {
      // The guarded thread is stuck inside the library and may hold its
      // locks: write with the system call, end without running exit hooks.
      int error_fd = shared->error_fd;
      if (error_fd >= 0) {
        char text[96];
        int n = std::snprintf(text, sizeof text,
                              "Audio device stopped: it did not close within "
                              "%d ms\n",
                              deadline_ms);
        if (n > 0) (void)!::write(error_fd, text, static_cast<size_t>(n));
      }
      ::_exit(1);
    }
  });
}

// The copy of standard error is closed here, under the lock the watchdog
// takes when it wakes, and the watchdog is joined: a close that returned
// leaves neither a descriptor nor a thread behind it.
CloseWatchdog::~CloseWatchdog() {
  {
    std::lock_guard<std::mutex> held(shared_->lock);
    shared_->disarmed = true;
    if (shared_->error_fd >= 0) ::close(shared_->error_fd);
    shared_->error_fd = -1;
    shared_->disarmed_changed.notify_all();
  }
  thread_.join();
}
