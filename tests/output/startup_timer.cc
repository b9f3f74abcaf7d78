// Runs the command line in-process with the device backend wrapped in a
// timer, for bench/device-cost.sh: prints on standard error which backend
// played and how long after the start of main the device was open and the
// first block was queued.
//   output_startup_timer [--portaudio|--pulse] TRELVO-ARGUMENTS...
// plays through the system's choice of backend, or the one named.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "output/device.h"

namespace {

using Clock = std::chrono::steady_clock;

/// The moments the timer notes; one instance.
struct StartupTimes {
  Clock::time_point start;
  Clock::time_point opened;
  Clock::time_point first_queued;
  bool queued = false;
};

StartupTimes times;
const DeviceBackend* inner = &system_device_backend();

double ms_since_start(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - times.start).count();
}

std::string timed_open(const DeviceFormat& asked, DeviceFormat* granted) {
  std::string error = inner->open(asked, granted);
  times.opened = Clock::now();
  return error;
}

bool timed_queue(WaveBuffer* buffer) {
  if (!times.queued) {
    times.first_queued = Clock::now();
    times.queued = true;
  }
  return inner->queue(buffer);
}

void pass_prepare(WaveBuffer* buffer) { inner->prepare(buffer); }
void pass_play() { inner->play(); }
std::string pass_fault() { return inner->fault(); }
uint64_t pass_progress() { return inner->progress(); }
void pass_close(bool drain) { inner->close(drain); }

const DeviceBackend timed_backend = {
    "timed",   timed_open, pass_prepare,  timed_queue,
    pass_play, pass_fault, pass_progress, pass_close};

// The backend that really played.
const char* played_by() {
  if (inner != &system_device_backend()) return inner->name;
  const DeviceBackend* choice = system_device_choice();
  return choice ? choice->name : "none";
}

}  // namespace

int main(int argc, char** argv) {
  times.start = Clock::now();
  if (argc > 1 && std::strcmp(argv[1], "--portaudio") == 0) {
    inner = &portaudio_backend();
  } else if (argc > 1 && std::strcmp(argv[1], "--pulse") == 0) {
    inner = &pulse_backend();
  }
  if (inner != &system_device_backend()) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  set_device_backend(&timed_backend);
  int status = cli_main(argc, argv);
  if (times.queued)
    std::fprintf(stderr,
                 "startup: %s device open at %.1f ms, first block queued at "
                 "%.1f ms\n",
                 played_by(), ms_since_start(times.opened),
                 ms_since_start(times.first_queued));
  return status;
}
