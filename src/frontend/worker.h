// The worker thread: one whole engine run on one sequence file.
#ifndef TRELVO_FRONTEND_WORKER_H_
#define TRELVO_FRONTEND_WORKER_H_

#include <cstdint>
#include <string>
#include <thread>

/// Starts worker_main on the path and counts it alive in log_hand_over
/// before it runs.  Returns the running thread, or an empty (not joinable)
/// thread when the system refuses to start one; nothing is reported then.
/// The caller makes sure no other worker is alive: the engine's state is
/// process-wide.
std::thread start_worker(const std::string& sequence_path);

/// The worker's body: engine_play_file on the path.  Catches the end of a
/// run (ProgramExit: a fatal error, the end of -L/-E, -D, -h) and anything
/// else the engine throws, records it in log_hand_over and tells the dialog.
/// A run stopped by stop_event ends with nothing recorded.
void worker_main(std::string sequence_path, uint64_t run_id);

#endif  // TRELVO_FRONTEND_WORKER_H_
