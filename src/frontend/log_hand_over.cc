#include "frontend/log_hand_over.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QThread>

#include "frontend/engine_clock_probe.h"

LogHandOver log_hand_over;
LogReceiver dialog_instance;

namespace {

// Counts lines taken by the receiver, so a waiting worker knows its own line
// was the one taken.
uint64_t lines_taken = 0;

// The run of the worker on this thread; 0 on every other thread.
thread_local uint64_t this_thread_run = 0;

bool on_dialog_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool takes_lines() {
  return dialog_instance.object && dialog_instance.take_line;
}

bool abandoned_locked(uint64_t run) {
  return run != 0 && run == log_hand_over.abandoned_run;
}

// Delivers the pending line with the lock released (taking a line touches
// widgets, which may take a while and must not hold up the worker's check),
// then marks it taken.  Only the dialog's thread serves, and take_line runs
// no event loop, so the slot cannot change hands in between.
bool serve_locked(std::unique_lock<std::mutex>& hold) {
  if (!log_hand_over.pending || !takes_lines()) return false;
  std::string line = *log_hand_over.pending;
  const LogReceiver receiver = dialog_instance;
  hold.unlock();
  receiver.take_line(receiver.object, line.c_str());
  hold.lock();
  log_hand_over.pending.reset();
  ++lines_taken;
  log_hand_over.changed.notify_all();
  return true;
}

}  // namespace

void dialog_text_sink(const char* line) {
  if (on_dialog_thread()) {
    // A blocking hand-over to our own thread would wait forever.
    if (takes_lines()) dialog_instance.take_line(dialog_instance.object, line);
    return;
  }
  const uint64_t run = this_thread_run;
  // A run into a file queues nothing on the device; its status lines still
  // move the playhead.
  if (run != 0) publish_engine_clock();
  std::unique_lock<std::mutex> hold(log_hand_over.lock);
  // One slot: a line from another thread goes first.
  log_hand_over.changed.wait(hold, [run] {
    return !log_hand_over.pending || !takes_lines() || abandoned_locked(run);
  });
  if (!takes_lines() || abandoned_locked(run)) return;
  log_hand_over.pending = line;
  log_hand_over.pending_run = run;
  const uint64_t mine = lines_taken + 1;
  QMetaObject::invokeMethod(dialog_instance.object, &serve_pending_line,
                            Qt::QueuedConnection);
  log_hand_over.changed.notify_all();  // the dialog may be waiting for us
  log_hand_over.changed.wait(hold, [mine, run] {
    return lines_taken >= mine || !takes_lines() || abandoned_locked(run);
  });
}

void serve_pending_line() {
  std::unique_lock<std::mutex> hold(log_hand_over.lock);
  serve_locked(hold);
}

bool serve_until_workers_end(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> hold(log_hand_over.lock);
  while (log_hand_over.workers_alive > 0) {
    // Checked first, so a worker that never stops talking cannot keep the
    // dialog here past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (serve_locked(hold)) continue;
    log_hand_over.changed.wait_until(hold, deadline);
  }
  return true;
}

void enter_worker(uint64_t run_id) { this_thread_run = run_id; }

void worker_finished(uint64_t run_id, std::optional<ProgramExit> end) {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  --log_hand_over.workers_alive;
  if (abandoned_locked(run_id)) {
    // Nobody waits for this run's end any more, and the dialog may be
    // showing the run after it by the time the news would arrive.
    log_hand_over.abandoned_run = 0;
    log_hand_over.changed.notify_all();
    return;
  }
  if (run_id == log_hand_over.run_id) log_hand_over.run_exit = std::move(end);
  const LogReceiver receiver = dialog_instance;
  if (receiver.object && receiver.worker_ended) {
    // Posted under the lock: the dialog clears dialog_instance under it
    // before it is destroyed, so the receiver is alive here, and Qt drops the
    // call if it dies before the call is delivered.
    QMetaObject::invokeMethod(
        receiver.object,
        [receiver, run_id] { receiver.worker_ended(receiver.object, run_id); },
        Qt::QueuedConnection);
  }
  log_hand_over.changed.notify_all();
}

bool abandon_worker() {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  if (log_hand_over.workers_alive == 0) return false;
  // Runs start only when no worker is alive, so the one alive is the latest.
  log_hand_over.abandoned_run = log_hand_over.run_id;
  if (log_hand_over.pending && log_hand_over.pending_run == log_hand_over.run_id)
    log_hand_over.pending.reset();
  log_hand_over.changed.notify_all();
  return true;
}

bool abandoned_worker_alive() {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  return log_hand_over.abandoned_run != 0;
}

void post_from_worker(std::function<void(QObject* receiver)> call) {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  const LogReceiver receiver = dialog_instance;
  if (!receiver.object || abandoned_locked(this_thread_run)) return;
  // Posted under the lock, for the reason given in worker_finished.
  QMetaObject::invokeMethod(
      receiver.object,
      [receiver, call = std::move(call)] { call(receiver.object); },
      Qt::QueuedConnection);
}

void set_dialog_instance(const LogReceiver& receiver) {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  dialog_instance = receiver;
  if (!receiver.object) log_hand_over.pending.reset();
  log_hand_over.changed.notify_all();
}
