#include "frontend/worker.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <system_error>

#include "engine/engine_entry.h"
#include "frontend/log_hand_over.h"
#include "messages/messages.h"

std::thread start_worker(const std::string& sequence_path) {
  uint64_t run_id;
  {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    ++log_hand_over.workers_alive;
    run_id = ++log_hand_over.run_id;
    log_hand_over.run_exit.reset();
  }
  try {
    return std::thread(worker_main, sequence_path, run_id);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> hold(log_hand_over.lock);
    --log_hand_over.workers_alive;
    log_hand_over.changed.notify_all();
    return std::thread();
  }
}

void worker_main(std::string sequence_path, uint64_t run_id) {
  enter_worker(run_id);
  std::optional<ProgramExit> end;
  try {
    engine_play_file(sequence_path.c_str());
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
