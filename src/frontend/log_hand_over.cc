#include "frontend/log_hand_over.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include "frontend/player_dialog.h"

LogHandOver log_hand_over;
PlayerDialog* dialog_instance = nullptr;

namespace {

// Counts lines taken by the dialog, so a waiting worker knows its own line
// was the one taken.
uint64_t lines_taken = 0;

bool on_dialog_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// Appends the pending line with the lock released (on_log_text touches
// widgets, which may take a while and must not hold up the worker's check),
// then marks it taken.  Only the dialog's thread serves, and on_log_text runs
// no event loop, so the slot cannot change hands in between.
bool serve_locked(std::unique_lock<std::mutex>& hold) {
  if (!log_hand_over.pending || !dialog_instance) return false;
  std::string line = *log_hand_over.pending;
  PlayerDialog* dialog = dialog_instance;
  hold.unlock();
  dialog->on_log_text(QString::fromLocal8Bit(line));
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
    if (dialog_instance) dialog_instance->on_log_text(QString::fromLocal8Bit(line));
    return;
  }
  std::unique_lock<std::mutex> hold(log_hand_over.lock);
  // One slot: a line from another thread goes first.
  log_hand_over.changed.wait(hold, [] {
    return !log_hand_over.pending || !dialog_instance;
  });
  if (!dialog_instance) return;
  log_hand_over.pending = line;
  const uint64_t mine = lines_taken + 1;
  QMetaObject::invokeMethod(dialog_instance, &serve_pending_line,
                            Qt::QueuedConnection);
  log_hand_over.changed.notify_all();  // the dialog may be waiting for us
  log_hand_over.changed.wait(hold, [mine] {
    return lines_taken >= mine || !dialog_instance;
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

void worker_finished(uint64_t run_id, std::optional<ProgramExit> end) {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  --log_hand_over.workers_alive;
  if (run_id == log_hand_over.run_id) log_hand_over.run_exit = std::move(end);
  if (PlayerDialog* dialog = dialog_instance) {
    // Posted under the lock: the dialog clears dialog_instance under it
    // before it is destroyed, so the receiver is alive here, and Qt drops the
    // call if it dies before the call is delivered.
    QMetaObject::invokeMethod(
        dialog, [dialog, run_id] { dialog->on_worker_ended(run_id); },
        Qt::QueuedConnection);
  }
  log_hand_over.changed.notify_all();
}

void set_dialog_instance(PlayerDialog* dialog) {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  dialog_instance = dialog;
  if (!dialog) log_hand_over.pending.reset();
  log_hand_over.changed.notify_all();
}
