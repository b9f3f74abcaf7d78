// Runs the command line in-process with the PortAudio backend wrapped in a
// timer, for bench/device-cost.sh: prints on standard error how long after
// the start of main the device was open and the first block was queued.
//   output_startup_timer TRELVO-ARGUMENTS...
#include <chrono>
#include <cstdio>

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

double ms_since_start(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t - times.start).count();
}

std::string timed_open(const DeviceFormat& asked, DeviceFormat* granted) {
  std::string error = portaudio_backend().open(asked, granted);
  times.opened = Clock::now();
  return error;
}

bool timed_queue(WaveBuffer* buffer) {
  if (!times.queued) {
    times.first_queued = Clock::now();
    times.queued = true;
  }
  return portaudio_backend().queue(buffer);
}

void pass_prepare(WaveBuffer* buffer) { portaudio_backend().prepare(buffer); }
void pass_play() { portaudio_backend().play(); }
std::string pass_fault() { return portaudio_backend().fault(); }
uint64_t pass_progress() { return portaudio_backend().progress(); }
void pass_close(bool drain) { portaudio_backend().close(drain); }

const DeviceBackend timed_backend = {timed_open,    pass_prepare, timed_queue,
                                     pass_play,     pass_fault,   pass_progress,
                                     pass_close};

}  // namespace

int main(int argc, char** argv) {
  times.start = Clock::now();
  set_device_backend(&timed_backend);
  int status = cli_main(argc, argv);
  if (times.queued)
    std::fprintf(stderr,
                 "startup: device open at %.1f ms, first block queued at "
                 "%.1f ms\n",
                 ms_since_start(times.opened),
                 ms_since_start(times.first_queued));
  return status;
}
