// The meeting point of the worker thread and the dialog's thread: the
// synchronous hand-over of log lines, the news that a worker has ended, and
// the record of a worker the dialog gave up on.
//
// Why not a plain blocking queued call: the dialog's thread must be able to
// serve a waiting worker's line while it waits for that worker to stop, and
// to refuse lines while it tears down.  A blocking queued call can only be
// served by running the whole event loop (re-entering every handler, Open
// included) and deadlocks against a plain join.  With one slot, one mutex and
// one condition variable the dialog serves exactly the log line and nothing
// else, and a worker never waits on a dialog that is gone.
//
// The hand-over knows the dialog only as a receiver object and two functions
// (the dialog installs them), so this room sits below the dialog: it posts to
// the receiver's thread and calls back, and includes nothing of the dialog.
//
// Abandoned workers.  A worker stuck in the system (opening a pipe nobody
// writes, a device that never answers) cannot see the stop request, and the
// dialog's thread must not wait on it.  The dialog abandons it instead: from
// then on its lines are dropped at once, its end is neither recorded nor
// told, and nothing of it reaches the receiver.  It still counts in
// workers_alive until it ends, because it still holds the engine's
// process-wide state; no run may start before it has let go.
#ifndef TRELVO_FRONTEND_LOG_HAND_OVER_H_
#define TRELVO_FRONTEND_LOG_HAND_OVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "messages/messages.h"

class QObject;

/// Takes one log line (ending in "\r\n", in the local 8-bit encoding) on the
/// receiver's thread; runs no event loop.
using LogLineFn = void (*)(QObject* receiver, const char* line);

/// Hears, on the receiver's thread, that the worker of run_id has ended.
using WorkerEndedFn = void (*)(QObject* receiver, uint64_t run_id);

/// Who takes the lines and the news: an object whose thread serves them (and
/// whose death makes Qt drop calls posted to it), and what to call on it.
struct LogReceiver {
  QObject* object = nullptr;  // null: nobody takes lines
  LogLineFn take_line = nullptr;
  WorkerEndedFn worker_ended = nullptr;
};

/// Lines on their way from the worker to the dialog, and the worker's end.
struct LogHandOver {
  std::mutex lock;
  std::condition_variable changed;  // a line arrived or was taken, a run ended
  std::optional<std::string> pending;  // the line the worker waits on
  uint64_t pending_run = 0;    // whose line that is (0: not a worker's)
  int workers_alive = 0;       // started and not yet at their last step
  uint64_t run_id = 0;         // the id of the most recently started worker
  uint64_t abandoned_run = 0;  // the alive worker given up on; 0: none
  std::optional<ProgramExit> run_exit;  // how that run ended, if by itself
};

extern LogHandOver log_hand_over;

/// The one dialog as the hand-over sees it, through which the sink finds the
/// log view.  Written by the dialog's thread under log_hand_over.lock, read
/// by the worker under that lock.
extern LogReceiver dialog_instance;

/// The dialog's receiving side of text_sink_write (install it with
/// set_text_sink).  On the dialog's thread the line is taken at once; on any
/// other thread it is handed over and the call returns once the receiver has
/// taken it, or at once when nobody takes lines or the calling worker has
/// been abandoned (the line is dropped).  A worker's line also publishes the
/// engine clock (engine_clock_probe.h).
void dialog_text_sink(const char* line);

/// Dialog's thread: delivers the pending line, if any, and releases the
/// worker that waits on it.  Posted once per line by dialog_text_sink.
void serve_pending_line();

/// Dialog's thread: serves log lines until no worker is alive or the
/// deadline passes.  Returns true when no worker is alive.
bool serve_until_workers_end(std::chrono::steady_clock::time_point deadline);

/// The worker's first step: marks the calling thread as the worker of
/// run_id, so the sink can tell its lines from the lines of others.
void enter_worker(uint64_t run_id);

/// The worker's last step: counts it out, records how its run ended (when it
/// is still the latest run and was not abandoned; nullopt for a stop
/// request) and posts the news to the receiver (unless abandoned).
void worker_finished(uint64_t run_id, std::optional<ProgramExit> end);

/// Dialog's thread: gives up on the worker that is alive, as described
/// above, and releases a line it waits on.  Returns false when no worker is
/// alive any more (it ended meanwhile; nothing is abandoned).
bool abandon_worker();

/// True while a worker that was abandoned has not ended.
bool abandoned_worker_alive();

/// Worker: runs call on the receiver's thread, with the receiver, unless
/// the calling worker has been abandoned or nobody takes lines; returns at
/// once.  For news a run posts without waiting (the plot of its sequence).
void post_from_worker(std::function<void(QObject* receiver)> call);

/// Dialog's thread: sets the receiver, or clears it ({}).  Clearing also
/// drops a pending line, so a worker waiting on it goes on at once.
void set_dialog_instance(const LogReceiver& receiver);

#endif  // TRELVO_FRONTEND_LOG_HAND_OVER_H_
