// A driver of several runs in one process, as the dialog makes them: each
// run plays SEQUENCE through the sound device, fading in, and is ended after
// SECONDS by a faded stop (the dialog's Stop, pause or seek), the next one
// starting after a short gap.  The test records the sink's monitor across
// them: the second and later runs must fade as the first one does.
//   output_play_runs RUNS SECONDS FADE_MS SEQUENCE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/engine_entry.h"
#include "engine/playback_gain.h"
#include "engine/run_loop.h"
#include "messages/messages.h"
#include "platform/stop_event.h"
#include "sequence/reader.h"

namespace {

void no_wait() {}

int one_run(const char* path, int fade_ms) {
  try {
    engine_reset_run_state();
    read_sequence_files(1, &path);
    set_run_fade_in(fade_ms);
    return run_loop();
  } catch (const ProgramExit& end) {
    return end.status;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s RUNS SECONDS FADE_MS SEQUENCE\n", argv[0]);
    return 2;
  }
  set_fatal_wait_for_key(no_wait);
  const int runs = std::atoi(argv[1]);
  const auto length = std::chrono::duration<double>(std::atof(argv[2]));
  const int fade_ms = std::atoi(argv[3]);
  const char* path = argv[4];
  for (int k = 0; k < runs; k++) {
    stop_event_reset();
    int status = 0;
    std::thread worker([&] { status = one_run(path, fade_ms); });
    std::this_thread::sleep_for(length);
    const auto asked = std::chrono::steady_clock::now();
    fade_out_and_stop(fade_ms);
    worker.join();
    const double took = std::chrono::duration<double>(
        std::chrono::steady_clock::now() - asked).count();
    std::printf("run %d ended with status %d %.3f s after the stop\n", k + 1,
                status, took);
    std::fflush(stdout);
    if (status != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return 0;
}
