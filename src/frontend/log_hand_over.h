// The meeting point of the worker thread and the dialog's thread: the
// synchronous hand-over of log lines, and the news that a worker has ended.
//
// Why not a plain blocking queued call: the dialog's thread must be able to
// serve a waiting worker's line while it waits for that worker to stop, and
// to refuse lines while it tears down.  A blocking queued call can only be
// served by running the whole event loop (re-entering every handler, Open
// included) and deadlocks against a plain join.  With one slot, one mutex and
// one condition variable the dialog serves exactly the log line and nothing
// else, and a worker never waits on a dialog that is gone.
#ifndef TRELVO_FRONTEND_LOG_HAND_OVER_H_
#define TRELVO_FRONTEND_LOG_HAND_OVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "messages/messages.h"

class PlayerDialog;

/// Lines on their way from the worker to the dialog, and the worker's end.
struct LogHandOver {
  std::mutex lock;
  std::condition_variable changed;  // a line arrived or was taken, a run ended
  std::optional<std::string> pending;  // the line the worker waits on
  int workers_alive = 0;       // started and not yet at their last step
  uint64_t run_id = 0;         // the id of the most recently started worker
  std::optional<ProgramExit> run_exit;  // how that run ended, if by itself
};

extern LogHandOver log_hand_over;

/// The one dialog, through which the sink finds the log view; null when no
/// dialog takes lines.  Written by the dialog's thread under
/// log_hand_over.lock, read by the worker under that lock.
extern PlayerDialog* dialog_instance;

/// The dialog's receiving side of text_sink_write (install it with
/// set_text_sink).  On the dialog's thread the line is appended at once; on
/// any other thread it is handed over and the call returns once the dialog
/// has appended it, or at once when no dialog takes lines.
void dialog_text_sink(const char* line);

/// Dialog's thread: appends the pending line, if any, and releases the
/// worker that waits on it.  Posted once per line by dialog_text_sink.
void serve_pending_line();

/// Dialog's thread: serves log lines until no worker is alive or the
/// deadline passes.  Returns true when no worker is alive.
bool serve_until_workers_end(std::chrono::steady_clock::time_point deadline);

/// The worker's last step: counts it out, records how its run ended (when it
/// is still the latest run; nullopt for a stop request) and posts
/// on_worker_ended to the dialog.
void worker_finished(uint64_t run_id, std::optional<ProgramExit> end);

/// Dialog's thread: sets or clears dialog_instance.  Clearing also drops a
/// pending line, so a worker waiting on it goes on at once.
void set_dialog_instance(PlayerDialog* dialog);

#endif  // TRELVO_FRONTEND_LOG_HAND_OVER_H_
