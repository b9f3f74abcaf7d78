// The dialog driving real engine runs on a simulated sound device: Open,
// stop, the next file, Exit, and what the user sees when a run ends by
// itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "dialog_test_support.h"
#include "frontend/log_hand_over.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"
#include "platform/stop_event.h"

namespace {

// Plays until stopped: one tone-set for the whole day, following the clock.
const char* const kEndless = "-i 200+10/20\n";

int workers_alive() {
  std::lock_guard<std::mutex> hold(log_hand_over.lock);
  return log_hand_over.workers_alive;
}

bool any_line_starts_with(const QStringList& lines, const QString& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const QString& line) { return line.startsWith(start); });
}

/// Chooses path on every Open and counts the Opens that got as far as asking.
struct ScriptedChooser {
  QString path;
  int asked = 0;
  FileChooserFn function() {
    return [this](QWidget*) {
      ++asked;
      return path;
    };
  }
};

void start_run(PlayerDialog& dialog, ScriptedChooser& chooser,
               const QString& path) {
  chooser.path = path;
  dialog.file_chooser = chooser.function();
  dialog.on_open();
}

// The run is past its set-up and the device is being fed block by block.
// Looks without waiting: the worker needs the dialog's thread to go on.
bool playing() { return simulated_device_record().queued >= 10; }

}  // namespace

/// Whole runs through the dialog on the simulated sound device.
class PlayerRunTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void path_line_comes_first_then_the_engine_lines();
  void engine_lines_restart_the_log_counting_from_the_path_line();
  void run_ending_by_itself_shows_why_then_ends_with_its_status_data();
  void run_ending_by_itself_shows_why_then_ends_with_its_status();
  void after_an_error_a_fixed_file_plays_data();
  void after_an_error_a_fixed_file_plays();
  void open_just_after_a_run_ended_by_itself_still_shows_why();
  void open_during_a_run_then_cancel_stops_the_run();
  void open_serves_a_worker_blocked_on_a_log_line();
  void second_file_plays_from_a_fresh_state();
  void exit_during_a_run_ends_the_dialog_and_the_run_data();
  void exit_during_a_run_ends_the_dialog_and_the_run();
  void destroying_the_dialog_releases_a_blocked_worker();
  void repeated_opens_keep_one_worker_at_a_time();
  void worker_that_will_not_stop_holds_back_the_next_file();

 private:
  QTemporaryDir dir_;
};

void PlayerRunTest::init() {
  QVERIFY(dir_.isValid());
  forget_player_settings();
  SimulatedDeviceConfig device;
  device.speed = 4;  // four times real time: runs progress, tests stay short
  device.record_bytes = false;
  use_simulated_device(device);
}

void PlayerRunTest::path_line_comes_first_then_the_engine_lines() {
  const QString path = write_sequence(
      dir_, "listed.trv",
      "## first words\n## second words\n-D\nalpha: 200+10/20\n00:00 alpha\n");
  PlayerDialog dialog;
  QVERIFY(write_lines_from_thread({"left over from before"}));
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);
  QVERIFY(serve_until([&] { return dialog.run_ended; }, 10000));

  const QStringList lines = log_lines(dialog);
  QVERIFY(lines.size() > 3);
  QCOMPARE(lines[0], path);
  QCOMPARE(lines[1], QStringLiteral("## first words"));
  QCOMPARE(lines[2], QStringLiteral("## second words"));
  // The path is not counted; the sleep inhibitor's notice, where it comes,
  // is.
  const int notices = dialog.log_text.count(QStringLiteral("Can't hold back sleep"));
  QCOMPARE(dialog.log_count, lines.size() - 1 + notices);
  QCOMPARE(log_lines_of_text(shown_lines(dialog)), lines);
}

void PlayerRunTest::engine_lines_restart_the_log_counting_from_the_path_line() {
  std::string text;
  for (int n = 1; n <= 1000; ++n) text += "## " + std::to_string(n) + "\n";
  text += "-D\nalpha: 200+10/20\n00:00 alpha\n";
  const QString path = write_sequence(dir_, "chatty.trv", text);
  PlayerDialog dialog;
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);

  // The 500th engine line replaces the log (so the path line, which is not
  // counted, is gone), and the 999th is the next to do so.
  QVERIFY(serve_until([&] { return log_lines(dialog).value(0) == "## 500"; },
                      20000));
  QVERIFY(serve_until([&] { return dialog.run_ended; }, 20000));
  const QStringList lines = log_lines(dialog);
  QCOMPARE(lines[0], QStringLiteral("## 999"));
  QCOMPARE(lines[1], QStringLiteral("## 1000"));
  QCOMPARE(dialog.log_count, lines.size());
}

void PlayerRunTest::run_ending_by_itself_shows_why_then_ends_with_its_status_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("content");  // empty: the file does not exist
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("shown");  // a piece of the box's text

  QTest::newRow("listing with -D")
      << "listed.trv" << "-D\nalpha: 200+10/20\n00:00 alpha\n" << 0
      << "The run has ended.";
  QTest::newRow("length used up")
      << "short.trv" << "-L 00:00:01\n-i 200+10/20\n" << 0
      << "The run has ended.";
  QTest::newRow("bad line") << "bad.trv" << "nonsense here\n" << 1
                            << "nonsense here";
  QTest::newRow("missing file") << "missing.trv" << "" << 1 << "missing.trv";
}

void PlayerRunTest::run_ending_by_itself_shows_why_then_ends_with_its_status() {
  QFETCH(QString, name);
  QFETCH(QString, content);
  QFETCH(int, status);
  QFETCH(QString, shown);
  const QString path = content.isEmpty()
                           ? dir_.filePath(name)
                           : write_sequence(dir_, name, content.toStdString());
  PlayerDialog dialog;
  dialog.show();
  int finished_with = -1;
  QObject::connect(&dialog, &QDialog::finished,
                   [&](int result) { finished_with = result; });
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);

  QVERIFY(serve_until([&] { return dialog.end_box && dialog.end_box->isVisible(); },
                      10000));
  QVERIFY(dialog.end_box->text().contains(shown));
  QCOMPARE(dialog.end_box->icon(),
           status ? QMessageBox::Critical : QMessageBox::Information);
  // The log stays usable while the box is up.
  QVERIFY(!dialog.end_box->isModal());
  QVERIFY(dialog.isVisible());
  QVERIFY(!dialog.stop_button->isEnabled());
  QCOMPARE(log_lines(dialog).value(0), path);

  // OK goes back to the player, which keeps the run's status for Exit.
  QTest::mouseClick(dialog.end_box->button(QMessageBox::Ok), Qt::LeftButton);
  QVERIFY(!dialog.end_box);
  QVERIFY(dialog.isVisible());
  QCOMPARE(finished_with, -1);
  QVERIFY(dialog.open_button->isEnabled());
  QVERIFY(!dialog.worker_running());

  QTest::mouseClick(dialog.exit_button, Qt::LeftButton);
  QCOMPARE(finished_with, status);
  QVERIFY(!dialog.isVisible());
}

void PlayerRunTest::after_an_error_a_fixed_file_plays_data() {
  QTest::addColumn<bool>("ok_first");
  QTest::newRow("OK, then Open") << true;
  QTest::newRow("Open with the box still up") << false;
}

void PlayerRunTest::after_an_error_a_fixed_file_plays() {
  QFETCH(bool, ok_first);
  const QString path = write_sequence(dir_, "fixme.trv", "nonsense here\n");
  PlayerDialog dialog;
  dialog.show();
  int finished_with = -1;
  QObject::connect(&dialog, &QDialog::finished,
                   [&](int result) { finished_with = result; });
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);
  QVERIFY(serve_until([&] { return dialog.end_box != nullptr; }, 10000));
  QPointer<QMessageBox> box = dialog.end_box;
  if (ok_first) QTest::mouseClick(dialog.end_box->button(QMessageBox::Ok), Qt::LeftButton);

  // The user fixes the file and opens it again.
  write_sequence(dir_, "fixme.trv", kEndless);
  start_run(dialog, chooser, path);
  QVERIFY(!dialog.end_box);  // the box of the error goes with it
  QVERIFY(serve_until([&] { return playing() && box.isNull(); }, 10000));
  QVERIFY(!dialog.run_ended);
  QVERIFY(dialog.stop_button->isEnabled());
  QCOMPARE(chooser.asked, 2);

  // Exit now ends with the status of the run that plays, not the error's.
  QTest::mouseClick(dialog.exit_button, Qt::LeftButton);
  QCOMPARE(finished_with, 0);
}

void PlayerRunTest::open_just_after_a_run_ended_by_itself_still_shows_why() {
  // The error ends the run at once and the run writes no log line, so it is
  // over before the dialog has seen the news.
  const QString path = write_sequence(dir_, "bad.trv", "nonsense here\n");
  PlayerDialog dialog;
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);
  // Wait without serving events, so the worker's news stays queued.
  for (int nap = 0; nap < 1000 && workers_alive() > 0; ++nap)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  QCOMPARE(workers_alive(), 0);
  QVERIFY(!dialog.run_ended);

  dialog.on_open();

  QCOMPARE(chooser.asked, 1);  // the error wins over the next file
  QVERIFY(dialog.run_ended);
  QCOMPARE(dialog.run_status, 1);
  QVERIFY(dialog.end_box && dialog.end_box->text().contains("nonsense here"));
  QTest::qWait(50);  // the worker's own news arrives late and changes nothing
  QCOMPARE(dialog.run_status, 1);
  QVERIFY(!dialog.worker_running());
}

void PlayerRunTest::open_during_a_run_then_cancel_stops_the_run() {
  const QString path = write_sequence(dir_, "endless.trv", kEndless);
  PlayerDialog dialog;
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);
  QVERIFY(serve_until([] { return playing(); }, 10000));

  chooser.path.clear();  // the user cancels this time
  dialog.on_open();

  QCOMPARE(chooser.asked, 2);
  QVERIFY(!dialog.worker_running());
  QVERIFY(!stop_event_is_set());  // ready for the next run
  SimulatedDeviceRecord record = simulated_device_record();
  QCOMPARE(record.opens, 1);
  QCOMPARE(record.closes, 1);
  // Nothing plays afterwards and nothing new starts.
  const int queued = record.queued;
  QTest::qWait(300);
  record = simulated_device_record();
  QCOMPARE(record.queued, queued);
  QCOMPARE(record.opens, 1);
  QVERIFY(!dialog.run_ended);
  // The log keeps what the stopped run said.
  QCOMPARE(log_lines(dialog).value(0), path);
}

void PlayerRunTest::open_serves_a_worker_blocked_on_a_log_line() {
  const QString path = write_sequence(
      dir_, "talks-first.trv",
      std::string("## held line one\n## held line two\n") + kEndless);
  PlayerDialog dialog;
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);
  // No events are served here, so the worker is stuck handing over its first
  // line when the next Open comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QCOMPARE(dialog.log_count, 0);

  chooser.path.clear();
  dialog.on_open();

  QCOMPARE(chooser.asked, 2);  // the worker ended in time
  QVERIFY(!dialog.worker_running());
  const QStringList lines = log_lines(dialog);
  QCOMPARE(lines.value(1), QStringLiteral("## held line one"));
  QCOMPARE(lines.value(2), QStringLiteral("## held line two"));
  QVERIFY(!any_line_starts_with(lines, "The previous sequence"));
}

void PlayerRunTest::second_file_plays_from_a_fresh_state() {
  // The first file turns messages off and plays at 22050 Hz; the second says
  // nothing of either and must get the defaults back.
  const QString first = write_sequence(dir_, "quiet.trv",
                                       std::string("-Q -r 22050\n") + kEndless);
  const QString second = write_sequence(dir_, "plain.trv", kEndless);
  PlayerDialog dialog;
  ScriptedChooser chooser;
  start_run(dialog, chooser, first);
  QVERIFY(serve_until([] { return playing(); }, 10000));
  QCOMPARE(simulated_device_record().open_rate, 22050);
  QCOMPARE(log_lines(dialog), QStringList({first}));

  start_run(dialog, chooser, second);
  QVERIFY(serve_until([&] { return dialog.log_count >= 2; }, 10000));
  const QStringList lines = log_lines(dialog);
  QCOMPARE(lines.value(0), second);
  QVERIFY(any_line_starts_with(lines, "Outputting 16-bit audio at 44100 Hz"));
  const SimulatedDeviceRecord record = simulated_device_record();
  QCOMPARE(record.opens, 2);
  QCOMPARE(record.open_rate, 44100);
}

void PlayerRunTest::exit_during_a_run_ends_the_dialog_and_the_run_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("Exit button") << 0;
  QTest::newRow("window closed") << 1;
  QTest::newRow("Ctrl+Q") << 2;
}

void PlayerRunTest::exit_during_a_run_ends_the_dialog_and_the_run() {
  QFETCH(int, how);
  const QString path = write_sequence(dir_, "endless.trv", kEndless);
  PlayerDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  ScriptedChooser chooser;
  start_run(dialog, chooser, path);
  QVERIFY(serve_until([] { return playing(); }, 10000));

  if (how == 0) QTest::mouseClick(dialog.exit_button, Qt::LeftButton);
  if (how == 1) dialog.close();
  if (how == 2) QTest::keyClick(&dialog, Qt::Key_Q, Qt::ControlModifier);

  QVERIFY(!dialog.isVisible());
  QCOMPARE(dialog.result(), 0);
  // The run stops by itself (after its short fade), without Open or a
  // teardown to wait for it.
  QVERIFY(serve_until([&] { return !dialog.worker_running(); }, 5000));
  QVERIFY(stop_event_is_set());
  QCOMPARE(simulated_device_record().closes, 1);
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerRunTest::destroying_the_dialog_releases_a_blocked_worker() {
  const QString path = write_sequence(
      dir_, "talks-first.trv", std::string("## never shown\n") + kEndless);
  auto dialog = std::make_unique<PlayerDialog>();
  ScriptedChooser chooser;
  start_run(*dialog, chooser, path);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QCOMPARE(workers_alive(), 1);  // waiting on the line nobody serves

  dialog.reset();

  QCOMPARE(workers_alive(), 0);
}

void PlayerRunTest::repeated_opens_keep_one_worker_at_a_time() {
  const QString path = write_sequence(
      dir_, "endless.trv", std::string("## starting\n") + kEndless);
  PlayerDialog dialog;
  dialog.show();
  int alive_when_asked = 0;
  int asked = 0;
  dialog.file_chooser = [&](QWidget*) {
    ++asked;
    alive_when_asked = std::max(alive_when_asked, workers_alive());
    return path;
  };
  std::atomic<bool> sampling{true};
  std::atomic<int> most_alive{0};
  std::thread sampler([&] {
    while (sampling) {
      const int alive = workers_alive();
      if (alive > most_alive) most_alive = alive;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  // Clicks back to back, clicks while a worker is handing over its first
  // line, and clicks into a run that is playing.
  for (int click = 0; click < 24; ++click) {
    QTest::mouseClick(dialog.open_button, Qt::LeftButton);
    if (click % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (click % 3 == 2) serve_until([&] { return dialog.log_count >= 2; }, 5000);
  }
  QVERIFY(serve_until([&] { return dialog.log_count >= 2; }, 10000));
  sampling = false;
  sampler.join();

  QCOMPARE(asked, 24);
  QCOMPARE(alive_when_asked, 0);
  QCOMPARE(most_alive.load(), 1);
  QVERIFY(dialog.worker_running());  // the last file plays
  QCOMPARE(log_lines(dialog).value(0), path);
  QCOMPARE(log_lines(dialog).value(1), QStringLiteral("## starting"));
}

void PlayerRunTest::worker_that_will_not_stop_holds_back_the_next_file() {
  // A sequence "file" that is a pipe with no writer: the worker blocks in
  // opening it, where no stop request can reach it.
  const QString fifo = dir_.filePath("stuck.trv");
  QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  PlayerDialog dialog;
  ScriptedChooser chooser;
  start_run(dialog, chooser, fifo);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  dialog.on_open();  // gives up after the longest wait

  QCOMPARE(chooser.asked, 1);  // no file was asked for, nothing started
  QVERIFY(dialog.worker_running());
  QVERIFY(stop_event_is_set());  // still asked to stop
  QVERIFY(log_lines(dialog).last().startsWith("The previous sequence has not stopped"));

  // Let it go: it reads a sequence, sees the stop request and ends.
  const int writer = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
  QVERIFY(writer >= 0);
  QVERIFY(::write(writer, kEndless, strlen(kEndless)) > 0);
  ::close(writer);
  QVERIFY(serve_until([&] { return !dialog.worker_running(); }, 10000));
  QVERIFY(!dialog.run_ended);  // it ended on the stop request, not by itself

  chooser.path.clear();
  dialog.on_open();
  QCOMPARE(chooser.asked, 2);
  QVERIFY(!dialog.worker_running());
}

QTEST_MAIN(PlayerRunTest)
#include "player_run_test.moc"
