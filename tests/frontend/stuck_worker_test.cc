// A worker stuck where no stop request reaches it (opening a pipe nobody
// writes, a device that stopped taking audio): the dialog abandons it instead
// of waiting, the abandoned worker reaches nothing of the dialog when it
// wakes up, no second run shares the engine with it, and Exit ends the
// process without waiting for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "dialog_test_support.h"
#include "platform/stop_event.h"
#include "frontend/log_hand_over.h"
#include "frontend/player_dialog.h"
#include "plot/session_plot_widget.h"
#include "output/output.h"
#include "output/simulated_device.h"

namespace {

const char* const kEndless = "-i 200+10/20\n";

int workers_alive() {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  return log_hand_over.workers_alive;
}

int lines_starting_with(const QStringList& lines, const QString& start) {
  return static_cast<int>(std::count_if(
      lines.begin(), lines.end(),
      [&](const QString& line) { return line.startsWith(start); }));
}

const QString kStuckStart = QStringLiteral("The previous sequence has not stopped");

void use_plain_device() {
  SimulatedDeviceConfig device;
  device.speed = 4;
  device.record_bytes = false;
  use_simulated_device(device);
}

// Gives a reader blocked in opening the pipe something to read, then the end
// of the file.  Does nothing (and does not block) when nobody reads.
void feed_pipe(const QString& fifo, const std::string& content) {
  const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return;
  if (!content.empty()) (void)!::write(fd, content.data(), content.size());
  ::close(fd);
}

int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

/// Workers the dialog has to give up on.
class StuckWorkerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void open_abandons_a_stuck_worker_once_then_waits_for_nothing();
  void stop_keeps_a_stuck_worker_asked_to_stop();
  void abandoned_worker_that_wakes_up_reaches_nothing_data();
  void abandoned_worker_that_wakes_up_reaches_nothing();
  void exit_ends_the_process_without_waiting_for_a_stuck_worker_data();
  void exit_ends_the_process_without_waiting_for_a_stuck_worker();

 private:
  QString make_fifo();
  void start_on(PlayerDialog& dialog, const QString& path);

  QTemporaryDir dir_;
  QString fifo_;
  int asked_ = 0;
};

void StuckWorkerTest::init() {
  QVERIFY(dir_.isValid());
  forget_player_settings();
  use_plain_device();
  set_device_stall_timeout_ms(0);
  asked_ = 0;
}

void StuckWorkerTest::cleanup() {
  // Never leave a worker behind for the next case: it holds the engine.
  if (!fifo_.isEmpty()) feed_pipe(fifo_, "");
  QVERIFY(serve_until([] { return workers_alive() == 0; }, 15000));
  set_device_stall_timeout_ms(0);
}

QString StuckWorkerTest::make_fifo() {
  fifo_ = dir_.filePath(QStringLiteral("stuck-%1.trv").arg(monotonic_ms()));
  if (mkfifo(fifo_.toLocal8Bit().constData(), 0600) != 0) return QString();
  return fifo_;
}

void StuckWorkerTest::start_on(PlayerDialog& dialog, const QString& path) {
  dialog.file_chooser = [this, path](QWidget*) {
    ++asked_;
    return path;
  };
  dialog.on_open();
}

void StuckWorkerTest::open_abandons_a_stuck_worker_once_then_waits_for_nothing() {
  const QString fifo = make_fifo();
  QVERIFY(!fifo.isEmpty());
  auto dialog = std::make_unique<PlayerDialog>();
  start_on(*dialog, fifo);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  dialog->on_open();  // waits its longest once, then gives the worker up
  QCOMPARE(asked_, 1);
  QVERIFY(abandoned_worker_alive());
  QVERIFY(!dialog->worker_thread.joinable());
  QCOMPARE(lines_starting_with(log_lines(*dialog), kStuckStart), 1);

  // Every later click is refused at once: no file is asked for, because no
  // run can start while the abandoned one holds the engine.
  for (int click = 0; click < 3; ++click) {
    QElapsedTimer clicked;
    clicked.start();
    dialog->on_open();
    QVERIFY2(clicked.elapsed() < STOP_WAIT_MS / 2,
             "the click waited on the abandoned worker");
  }
  QCOMPARE(asked_, 1);
  QCOMPARE(lines_starting_with(log_lines(*dialog), kStuckStart), 4);
  QVERIFY(stop_event_is_set());

  // Ending the dialog does not wait on it either, and a dialog made while it
  // lives keeps it asked to stop and refuses to start another run.
  QElapsedTimer ended;
  ended.start();
  dialog.reset();
  QVERIFY(ended.elapsed() < STOP_WAIT_MS / 2);
  PlayerDialog next;
  QVERIFY(stop_event_is_set());
  start_on(next, fifo);
  QCOMPARE(asked_, 1);  // the new dialog asked for no file
  QCOMPARE(lines_starting_with(log_lines(next), kStuckStart), 1);
}

void StuckWorkerTest::stop_keeps_a_stuck_worker_asked_to_stop() {
  const QString fifo = make_fifo();
  QVERIFY(!fifo.isEmpty());
  PlayerDialog dialog;
  start_on(dialog, fifo);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // Stop gives the worker up; were it then to clear the stop request, the
  // worker would play on as soon as the pipe answers, with nobody to stop it.
  // Every later Stop must leave the request alone too.
  for (int click = 0; click < 3; ++click) {
    dialog.on_stop();
    QVERIFY(abandoned_worker_alive());
    QVERIFY2(stop_event_is_set(), qPrintable(QStringLiteral("click %1").arg(click)));
  }
  QVERIFY(lines_starting_with(log_lines(dialog), kStuckStart) >= 1);

  // Woken, it sees the request before its first block and ends.
  const int queued = simulated_device_record().queued;
  feed_pipe(fifo, kEndless);
  QVERIFY(serve_until([] { return workers_alive() == 0; }, 15000));
  QCOMPARE(simulated_device_record().queued, queued);
}

void StuckWorkerTest::abandoned_worker_that_wakes_up_reaches_nothing_data() {
  QTest::addColumn<bool>("in_device");  // else: opening its file
  QTest::addColumn<QString>("wakes_to");  // what the pipe then holds

  QTest::newRow("file opens onto a bad line")
      << false << "## woke up\nnonsense here\n";
  QTest::newRow("file opens onto a sequence to play")
      << false << QString("## woke up\n") + kEndless;
  QTest::newRow("file opens onto a listing") << false
      << "## woke up\n-D\nalpha: 200+10/20\n00:00 alpha\n";
  QTest::newRow("device stops taking audio, then fails") << true << "";
}

void StuckWorkerTest::abandoned_worker_that_wakes_up_reaches_nothing() {
  QFETCH(bool, in_device);
  QFETCH(QString, wakes_to);
  PlayerDialog dialog;
  dialog.show();
  QString path;
  if (in_device) {
    SimulatedDeviceConfig device;
    device.speed = 4;
    device.record_bytes = false;
    device.hang_after_buffers = 3;
    use_simulated_device(device);
    // Long enough to be abandoned first, short enough for a quick test.
    set_device_stall_timeout_ms(STOP_WAIT_MS + 3000);
    path = write_sequence(dir_, "hangs.trv",
                          std::string("## woke up\n") + kEndless);
    start_on(dialog, path);
    // Three buffers played and the ring of eight full: the worker waits for
    // a free buffer, where the stop request does not reach it.
    // (Served a while longer, so the status line after that block is shown
    // and the worker is past it.)
    QVERIFY(serve_until([] { return simulated_device_record().queued >= 11; },
                        10000));
    QTest::qWait(200);
  } else {
    path = make_fifo();
    QVERIFY(!path.isEmpty());
    start_on(dialog, path);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int device_opens = simulated_device_record().opens;
  const int queued = simulated_device_record().queued;

  dialog.on_open();
  QVERIFY(abandoned_worker_alive());
  const QStringList before = log_lines(dialog);
  QCOMPARE(before.last().left(kStuckStart.size()), kStuckStart);

  if (!in_device) feed_pipe(path, wakes_to.toStdString());
  // It wakes up, finishes on its own (the stop request, a fatal error or
  // the end of a listing) and lets go of the engine.
  QVERIFY(serve_until([] { return workers_alive() == 0; }, 10000));
  QVERIFY(!abandoned_worker_alive());
  QTest::qWait(50);  // any news it had posted would have arrived now

  QCOMPARE(log_lines(dialog), before);  // none of its lines
  // Nor the plot of what it read, when it read its file after it was given
  // up on (the hanging device's run was shown before).
  QCOMPARE(dialog.plot->has_session(), in_device);
  QVERIFY(!dialog.run_ended);           // nor its end
  QVERIFY(!dialog.end_box);
  QVERIFY(dialog.isVisible());
  // Still asked to stop when it woke, so it played nothing more.
  QCOMPARE(simulated_device_record().queued, queued);
  QVERIFY(simulated_device_record().opens <= device_opens + 1);

  // Open works again, and the next run starts from a fresh state.
  use_plain_device();
  const QString next = write_sequence(dir_, "next.trv", kEndless);
  start_on(dialog, next);
  QCOMPARE(asked_, 2);
  QVERIFY(!stop_event_is_set());
  QVERIFY(serve_until([&] { return dialog.log_count >= 2; }, 10000));
  QCOMPARE(log_lines(dialog).value(0), next);
  QVERIFY(serve_until([] { return simulated_device_record().queued >= 3; }, 10000));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void StuckWorkerTest::exit_ends_the_process_without_waiting_for_a_stuck_worker_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("stuck, then Exit") << "exit";
  QTest::newRow("abandoned by Open, then Exit") << "open-then-exit";
}

void StuckWorkerTest::exit_ends_the_process_without_waiting_for_a_stuck_worker() {
  QFETCH(QString, mode);
  const QString fifo = make_fifo();
  QVERIFY(!fifo.isEmpty());

  // The whole application, as trelvo-gui runs it, in a process of its own:
  // it opens the pipe, optionally clicks Open again, then Exit, and prints
  // the moment of the Exit click.
  QProcess app;
  app.start(QStringLiteral(APP_HELPER), {QStringLiteral("stuck"), fifo, mode});
  QVERIFY(app.waitForStarted(10000));
  QVERIFY2(app.waitForFinished(30000), "the application did not end");
  const int64_t ended_ms = monotonic_ms();

  QCOMPARE(app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(app.exitCode(), 0);
  const QByteArray said = app.readAllStandardOutput();
  const int at = said.indexOf("exit clicked at ");
  QVERIFY2(at >= 0, said.constData());
  const int64_t clicked_ms = said.mid(at + 16).trimmed().toLongLong();
  // The wait for a worker asked to stop, and no second one, as the
  // dialog's own teardown used to add.
  QVERIFY2(ended_ms - clicked_ms < STOP_WAIT_MS + 1000,
           QByteArray::number(static_cast<qlonglong>(ended_ms - clicked_ms)));
  fifo_.clear();  // its reader ended with the process
}

QTEST_MAIN(StuckWorkerTest)
#include "stuck_worker_test.moc"
