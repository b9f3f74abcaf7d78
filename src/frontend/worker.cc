#include "frontend/worker.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "engine/engine_entry.h"
#include "engine/playback_gain.h"
#include "engine/run_loop.h"
#include "engine/session_title.h"
#include "frontend/engine_clock_probe.h"
#include "frontend/log_hand_over.h"
#include "messages/messages.h"
#include "options/option_parser.h"
#include "options/settings.h"
#include "sequence/reader.h"

std::thread start_worker(RunRequest request) {
  uint64_t run_id;
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    ++log_hand_over.workers_alive;
    run_id = ++log_hand_over.run_id;
    log_hand_over.run_exit.reset();
  }
  forget_engine_clock();
  try {
    return std::thread(worker_main, std::move(request), run_id);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    --log_hand_over.workers_alive;
    log_hand_over.changed.notify_all();
    return std::thread();
  }
}

namespace {

void play(const RunRequest& request, uint64_t run_id) {
  engine_reset_run_state();
  // Applied before the file is read, exactly as a first line would be, so
  // the file's own option lines still add to it or override it.
  if (request.from_start) parse_option_line("-S -E");
  const char* paths[1] = {request.sequence_path.c_str()};
  read_sequence_files(1, paths);
  if (request.on_read) request.on_read(run_id);
  if (request.resume_clock_ms >= 0) {
    settings.start_time_ms = request.resume_clock_ms;
    // -T alone is a fast run at the speed of the clock: the start stays
    // where it was asked for instead of following the wall clock.
    if (settings.fast_mult < 1) settings.fast_mult = 1;
  }
  if (settings.length_ms > 0 && request.played_output_ms > 0) {
    // At least a millisecond: a length of 0 would mean no limit at all.
    const int64_t left = settings.length_ms - request.played_output_ms;
    settings.length_ms = static_cast<int32_t>(std::max<int64_t>(left, 1));
  }
  set_run_fade_in(request.fade_in_ms);
  // The sound server names the stream after the session.
  set_stream_title(session_title(request.sequence_path.c_str()));
  EngineClockProbe probe;
  run_loop();
}

}  // namespace

void worker_main(RunRequest request, uint64_t run_id) {
  enter_worker(run_id);
  std::optional<ProgramExit> end;
  try {
    play(request, run_id);
  } catch (const ProgramExit& e) {
    end = e;
  } catch (const std::bad_alloc&) {
    // An allocation the engine did not route through alloc_zeroed; end the
    // run the way alloc_zeroed would have.
    std::fputs("Out of memory\n", stderr);
    end = ProgramExit{1, "Out of memory"};
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    end = ProgramExit{1, e.what()};
  }
  worker_finished(run_id, std::move(end));
}
