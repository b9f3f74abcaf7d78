// The worker thread: one whole engine run on one sequence file.
#ifndef TRELVO_FRONTEND_WORKER_H_
#define TRELVO_FRONTEND_WORKER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

/// One run as the dialog asks for it.
struct RunRequest {
  std::string sequence_path;  // in the local 8-bit encoding
  bool from_start = false;    // play as if the file's first line said -S -E
  // A restart of the same file (resume, seek, reload): the sequence starts
  // at this clock (-T; -1: as the file says), and this much output time is
  // taken off its -L.  Applied after on_read, so the picture it sends is
  // that of the whole session.
  int32_t resume_clock_ms = -1;
  int64_t played_output_ms = 0;
  int fade_in_ms = 0;  // set_run_fade_in, just before the run loop
  // Called on the worker once the file is read and its sequence is final,
  // before the output opens: the ring and the settings are the worker's
  // then, and stay as the run will use them.  May be empty.
  std::function<void(uint64_t run_id)> on_read;
};

/// Starts worker_main on the request and counts it alive in log_hand_over
/// before it runs.  Returns the running thread, or an empty (not joinable)
/// thread when the system refuses to start one; nothing is reported then.
/// The caller makes sure no other worker is alive: the engine's state is
/// process-wide.
std::thread start_worker(RunRequest request);

/// The worker's body: the steps of engine_play_file (reset, read, run loop)
/// with on_read between reading and playing, and the engine clock published
/// for the dialog while the run loop runs.  Catches the end of a run
/// (ProgramExit: a fatal error, the end of -L/-E, -D, -h) and anything else
/// the engine throws, records it in log_hand_over and tells the dialog.  A
/// run stopped by stop_event ends with nothing recorded.
void worker_main(RunRequest request, uint64_t run_id);

#endif  // TRELVO_FRONTEND_WORKER_H_
