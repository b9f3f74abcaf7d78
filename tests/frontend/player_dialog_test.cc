// The dialog as a player: pause and resume, seeking on the plot, the sleep
// timer, keys that must not lose a session, the log keeping an error, the
// file read again when it changes, the play-from-the-start box, and the
// notice of a clock file that is silent now.  Real engine runs on the
// simulated sound device; the sleep timer counts on an injected clock.
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <algorithm>

#include "dialog_test_support.h"
#include "frontend/engine_clock_probe.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"
#include "platform/sleep_inhibitor.h"
#include "platform/stop_event.h"
#include "plot/session_plot.h"
#include "plot/session_plot_widget.h"

namespace {

// That is 36000000; the tests below write an expected engine clock as kTen plus the offset into
// the session, so kTen + 6000 is 10:00:06.
constexpr int32_t kTen = 10 * 3600000;  // 10:00 in ms of the day

// Plays until stopped, from the start: the session's clock begins at 10:00.
const char* const kEndlessFromTen = "-S\nlow: 200+10/20\n10:00 low\n";

// From 10:00 to 10:00:40 with the box ticked (-S -E); followed by the clock
// it plays whatever holds now.
const char* const kFromTen =
    "low: 200+10/20\n"
    "high: 300+4/20\n"
    "10:00 low\n"
    "10:00:20 high\n"
    "10:00:40 low\n";

// Tests a count, not a state: it stays true after a pause, so use it only to wait for the first
// run of a test. Later runs are told apart by the device's opens and by first_clock_of_new_run().
bool playing() { return simulated_device_record().queued >= 10; }

// The lambda holds its own copy of path, so the caller's string may go. Call this before
// on_open(), which would otherwise ask the chooser already in place.
void choose(PlayerDialog& dialog, const QString& path) {
  dialog.file_chooser = [path](QWidget*) { return path; };
}

// Counts matches at the start of a line only. The tests use the number to tell a message shown
// once from one shown again after a resume or a reload.
int log_count_of(const PlayerDialog& dialog, const QString& start) {
  const QStringList lines = log_lines(dialog);
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const QString& l) { return l.startsWith(start); }));
}

// Unlike log_count_of(), this finds the part anywhere in a line, so it also matches text behind a
// file name or an indent.
bool log_has(const PlayerDialog& dialog, const QString& part) {
  const QStringList lines = log_lines(dialog);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const QString& line) { return line.contains(part); });
}

// The first engine clock of a run just started, once it has one.
int32_t first_clock_of_new_run() {
  // Serves events while it waits, as the run needs the dialog's thread to go on. After 10 s
  // without a clock the result is -1, which fails the seek tests, whose lower bounds lie near or
  // above 10:00.
  if (!serve_until([] { return probed_engine_clock() >= 0; }, 10000)) return -1;
  return probed_engine_clock();
}

// Cuts the seconds off and wraps at midnight: 36000000 gives 600 minutes and "10:00", 86400000
// gives 1440 % 1440 = 0 and "00:00". Expects a clock that is not negative.
QString hh_mm(int32_t clock_ms) {
  const int minutes = clock_ms / 60000 % (24 * 60);
  return QStringLiteral("%1:%2")
      .arg(minutes / 60, 2, 10, QLatin1Char('0'))
      .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

/// The player's controls on real runs.
class PlayerDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs init() before and cleanup() after each test slot below. A new test has to be
  // declared in this section to be run.
  void init();
  void cleanup();
  void space_pauses_then_resumes_from_the_paused_point();
  void click_on_the_plot_seeks_to_the_time_under_it();
  void drag_on_the_plot_seeks_once_where_it_is_let_go();
  void sleep_timer_counts_down_then_fades_out_and_stops();
  void escape_while_playing_or_paused_keeps_the_program();
  void after_stop_the_focus_is_on_play_and_play_plays_again();
  void error_text_stays_in_the_log_with_its_line();
  void file_changed_on_disk_is_read_again();
  void a_changed_file_that_does_not_read_plays_on();
  void ticking_the_box_restarts_the_file_in_the_new_mode();
  void clock_file_silent_now_says_when_it_sounds();
  void window_title_names_the_file();
  void clock_run_resumes_at_the_time_of_day_and_says_so();
  void allow_sleep_is_remembered_and_reaches_the_inhibitor();
  void stop_while_paused_says_stopped_and_play_plays_from_the_start();
  void edit_opens_the_file_that_plays();

 private:
  // Shared by all the tests, and names such as endless.trv recur in it, so a test writes its own
  // file before it opens it rather than count on what an earlier one left.
  QTemporaryDir dir_;
};

// Every test starts with no remembered settings and a fresh device. The dialog keeps choices from
// one instance to the next, so without this a box ticked in one test could change the mode of
// another.
void PlayerDialogTest::init() {
  QVERIFY(dir_.isValid());
  forget_player_settings();
  SimulatedDeviceConfig device;
  device.speed = 4;  // four times real time: runs progress, tests stay short
  // The tests look at opens, closes and queued, not at the sound itself.
  device.record_bytes = false;
  // The exact counts in the tests, such as opens being 1 or 2, depend on the record beginning anew
  // here.
  use_simulated_device(device);
}

// The stop event outlives the dialog that set it; left set, it would reach into the next test's
// run.
void PlayerDialogTest::cleanup() { stop_event_reset(); }

// Pausing closes the device and ends the worker, and resuming opens the device a second time, so
// the test compares the clock of the new run with the position kept by the player.
void PlayerDialogTest::space_pauses_then_resumes_from_the_paused_point() {
  const QString path = write_sequence(dir_, "endless.trv",
                                      std::string("## played once\n") + kEndlessFromTen);
  PlayerDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  choose(dialog, path);
  dialog.on_open();
  // Six seconds in, a resume from the paused point can't be mistaken for a start over: the first
  // would show at least 10:00:06, the second 10:00:00.
  QVERIFY(serve_until([&] { return dialog.last_clock >= kTen + 6000; }, 10000));

  QTest::keyClick(&dialog, Qt::Key_Space);
  QCOMPARE(dialog.player.state(), PlayerState::kPaused);
  QVERIFY(!dialog.worker_running());
  QCOMPARE(simulated_device_record().closes, 1);  // the device is let go
  const int64_t paused_at = dialog.player.position_ms();
  QVERIFY(paused_at >= 6000);
  QCOMPARE(dialog.pause_button->text(), QStringLiteral("Res&ume"));
  QVERIFY(log_lines(dialog).last().startsWith(QStringLiteral("Paused at 10:00:")));
  QVERIFY(dialog.status_label->text().startsWith(QStringLiteral("Paused: 10:00:")));
  const int queued = simulated_device_record().queued;
  // At four times real time, 300 ms would carry a running session on by 1.2 s, enough for the
  // count to show it.
  QTest::qWait(300);
  QCOMPARE(simulated_device_record().queued, queued);  // nothing advances
  QCOMPARE(dialog.player.position_ms(), paused_at);

  QTest::keyClick(&dialog, Qt::Key_Space);
  QCOMPARE(dialog.player.state(), PlayerState::kPlaying);
  // The clock is taken from the engine and not from the dialog's last_clock, which still holds a
  // value from before the pause.
  const int32_t resumed = first_clock_of_new_run();
  // On from the paused point, not from 10:00 and not from the time of day:
  // within the first block or two of it.
  QVERIFY2(resumed >= kTen + paused_at && resumed < kTen + paused_at + 1000,
           qPrintable(QStringLiteral("resumed at %1, paused at %2").arg(resumed).arg(paused_at)));
  QCOMPARE(simulated_device_record().opens, 2);
  QVERIFY(log_has(dialog, QStringLiteral("Playing on from 10:00:")));
  // The same file's comments and set-up are not shown again; its periods are.
  QVERIFY(serve_until([&] { return log_count_of(dialog, QStringLiteral("* 10:00:")) == 2; },
                      10000));
  QCOMPARE(log_count_of(dialog, QStringLiteral("## played once")), 1);
  QCOMPARE(log_count_of(dialog, QStringLiteral("Outputting ")), 1);
  // The session has no end of its own, so the worker is stopped, and seen to stop within the
  // bound, before the dialog is destroyed.
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::click_on_the_plot_seeks_to_the_time_under_it() {
  const QString path = write_sequence(dir_, "from-ten.trv", kFromTen);
  PlayerDialog dialog;
  // Ticked before the file is opened, so the first run already plays from the start. A run that
  // follows the clock can't be sought, and the click would move nothing.
  dialog.from_start_box->setChecked(true);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return dialog.plot->has_session() && playing(); }, 10000));

  const PlotLayout& layout = dialog.plot->layout();
  // The plot counts from the start of the session, so 30000 is 10:00:30. A mouse position is a
  // whole pixel, hence the rounding.
  const int x = static_cast<int>(std::lround(layout.x_of(30000)));
  // The session lasts 40000 ms, so this is the time one pixel covers, rounded up: a panel 800 wide
  // gives 50 + 1 = 51 ms. It is the error a click may have.
  const int64_t ms_per_pixel = 40000 / static_cast<int64_t>(layout.panel[0].width()) + 1;
  QTest::mouseClick(dialog.plot, Qt::LeftButton, Qt::NoModifier,
                    QPoint(x, dialog.plot->height() / 2));

  // The playhead and the line are there at once...
  QVERIFY(std::abs(dialog.plot->playhead() - 30000) <= ms_per_pixel);
  // Rounding to a pixel may land just before 30 s, and the line then reads 10:00:29.
  QVERIFY2(dialog.status_label->text().startsWith(QStringLiteral("10:00:30")) ||
               dialog.status_label->text().startsWith(QStringLiteral("10:00:29")),
           qPrintable(dialog.status_label->text()));
  // ...and the sound follows from the time under the pointer.
  const int32_t clock = first_clock_of_new_run();
  // One pixel of slack below. The second above leaves room for the new run to have gone on a
  // little before its clock is first read.
  QVERIFY2(clock >= kTen + 30000 - ms_per_pixel && clock < kTen + 30000 + 1000,
           qPrintable(QString::number(clock - kTen)));
  QCOMPARE(simulated_device_record().opens, 2);

  // The arrow key goes on from there.
  const int32_t before = dialog.last_clock;
  // From about 10:00:30 the key goes back 10 s to about 10:00:20, far enough from the start of the
  // session not to run into it. The dialog shows the new time at once, before a new run reports
  // its own.
  QTest::keyClick(&dialog, Qt::Key_Left);
  QVERIFY(std::abs(dialog.last_clock - (before - 10000)) <= 1);
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

// A seek restarts the sound and so opens the device again, which makes opens the measure here:
// still 1 after all the moves, 2 after the release.
void PlayerDialogTest::drag_on_the_plot_seeks_once_where_it_is_let_go() {
  const QString path = write_sequence(dir_, "from-ten.trv", kFromTen);
  PlayerDialog dialog;
  dialog.from_start_box->setChecked(true);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return dialog.plot->has_session() && playing(); }, 10000));
  const PlotLayout& layout = dialog.plot->layout();
  const int y = dialog.plot->height() / 2;
  auto x_at = [&](int64_t ms) { return static_cast<int>(std::lround(layout.x_of(ms))); };

  QTest::mousePress(dialog.plot, Qt::LeftButton, Qt::NoModifier, QPoint(x_at(5000), y));
  // Twenty moves, from 6 s to 25 s; a seek on every move would show up as that many further opens.
  for (int64_t ms = 6000; ms <= 25000; ms += 1000) {
    // A move event names no button of its own; the left button among those held down is what makes
    // it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(x_at(ms), y),
                     dialog.plot->mapToGlobal(QPointF(x_at(ms), y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.plot, &move);
  }
  // Dragged across: the playhead shows where, the sound has not moved yet.
  QVERIFY(std::abs(dialog.plot->playhead() - 25000) <= 100);
  QCOMPARE(simulated_device_record().opens, 1);
  QTest::mouseRelease(dialog.plot, Qt::LeftButton, Qt::NoModifier, QPoint(x_at(25000), y));
  const int32_t clock = first_clock_of_new_run();
  // 100 ms below 25 s allows for the pixel, 1 s above for the start of the run.
  QVERIFY2(clock >= kTen + 24900 && clock < kTen + 26000, qPrintable(QString::number(clock - kTen)));
  QCOMPARE(simulated_device_record().opens, 2);
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

// The countdown reads the injected clock, while the fade is played by the engine. The test can
// therefore skip fifteen minutes, but has to wait for the fade itself.
void PlayerDialogTest::sleep_timer_counts_down_then_fades_out_and_stops() {
  const QString path = write_sequence(dir_, "endless.trv", kEndlessFromTen);
  PlayerDialog dialog;
  // Any start value would do, since the timer works on differences from it.
  int64_t now = 5000000;
  dialog.now_ms = [&] { return now; };
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return playing() && dialog.last_clock >= kTen; }, 10000));

  // A short fade: the engine really fades, over that much played sound.
  dialog.sleep_fade_box->setValue(2);
  const int fifteen = dialog.sleep_box->findData(15);
  QVERIFY(fifteen > 0);
  dialog.sleep_box->setCurrentIndex(fifteen);
  // Qt sends activated for a user's choice, not for an index set from code, so the handler is
  // called here directly.
  dialog.on_sleep_choice(fifteen);
  QVERIFY(dialog.status_label->text().endsWith(QStringLiteral("stops in 15:00")));

  // 13:50 of the 15:00 have gone, which leaves 01:10. The label changes once events are served,
  // hence the wait.
  now += 13 * 60000 + 50000;
  QVERIFY(serve_until([&] {
    return dialog.status_label->text().endsWith(QStringLiteral("stops in 01:10"));
  }, 5000));
  QVERIFY(dialog.worker_running());

  // The remaining 70 s: 830000 + 70000 = 900000 ms, exactly fifteen minutes, so the time is up and
  // the fade begins.
  now += 70000;
  QVERIFY(serve_until([&] { return !dialog.worker_running(); }, 5000));
  // The worker may be gone before the dialog has handled its end, so the state gets a wait of its
  // own; the log and label checks below rely on it.
  QVERIFY(serve_until([&] { return dialog.player.state() == PlayerState::kEnded; }, 5000));
  QVERIFY(log_has(dialog, QStringLiteral("Stop after: time is up, fading out over 2 s.")));
  QVERIFY(log_lines(dialog).last().startsWith(QStringLiteral("Stopped at 10:00:")));
  QVERIFY(dialog.status_label->text().startsWith(QStringLiteral("Stopped: ")));
  QVERIFY(!dialog.status_label->text().contains(QStringLiteral("stops in")));
  QCOMPARE(dialog.sleep_box->currentText(), QStringLiteral("none"));  // run out
  QVERIFY(!stop_event_is_set());  // the next Play plays
  QVERIFY(!dialog.stop_button->isEnabled());
  QVERIFY(dialog.isVisible());
}

// Escape is QDialog's key for closing. The test tries it in three states: it must do nothing while
// playing or paused, and close the dialog once stopped.
void PlayerDialogTest::escape_while_playing_or_paused_keeps_the_program() {
  const QString path = write_sequence(dir_, "endless.trv", kEndlessFromTen);
  PlayerDialog dialog;
  int finished_with = -1;
  // Starts at -1, which is neither of QDialog's usual results, so the value shows whether finished
  // was sent at all.
  QObject::connect(&dialog, &QDialog::finished, [&](int r) { finished_with = r; });
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([] { return playing(); }, 10000));

  for (int press = 0; press < 3; ++press) QTest::keyClick(&dialog, Qt::Key_Escape);
  QVERIFY(dialog.isVisible());
  QCOMPARE(finished_with, -1);
  QVERIFY(dialog.worker_running());
  QVERIFY(!stop_event_is_set());

  dialog.player.pause();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QVERIFY(dialog.isVisible());
  QCOMPARE(dialog.player.state(), PlayerState::kPaused);

  // Once stopped, Escape closes the dialog as it always did.
  dialog.on_stop();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QVERIFY(!dialog.isVisible());
  // 0 is QDialog::Rejected, the result of closing by Escape.
  QCOMPARE(finished_with, 0);
}

void PlayerDialogTest::after_stop_the_focus_is_on_play_and_play_plays_again() {
  const QString path = write_sequence(dir_, "endless.trv", kEndlessFromTen);
  PlayerDialog dialog;
  dialog.show();
  // A widget has the focus only in the active window; without this the hasFocus() checks below
  // would fail whatever the dialog does.
  QApplication::setActiveWindow(&dialog);
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([] { return playing(); }, 10000));

  dialog.stop_button->setFocus();
  QTRY_VERIFY(dialog.stop_button->hasFocus());
  QTest::keyClick(dialog.stop_button, Qt::Key_Return);  // presses the focused button
  QVERIFY(!dialog.worker_running());
  QVERIFY(!dialog.stop_button->isEnabled());
  // Stop is disabled while it has the focus, and Qt then passes the focus on to another widget.
  // The dialog has to put it on Play, or a second Return could press Exit.
  QVERIFY(dialog.play_button->hasFocus());
  QVERIFY(!dialog.exit_button->hasFocus());

  // Return again: the same file once more, without the chooser.
  dialog.file_chooser = [](QWidget*) -> QString {
    // QFAIL contains a plain return and does not compile in a function that returns a value.
    // qFail() records the failure and goes on, so an empty name is returned after it.
    QTest::qFail("the chooser was asked", __FILE__, __LINE__);
    return QString();
  };
  QTest::keyClick(dialog.play_button, Qt::Key_Return);
  QVERIFY(serve_until([] { return simulated_device_record().opens == 2; }, 10000));
  // The log begins with the path again, which shows that Play took the same file.
  QCOMPARE(log_lines(dialog).value(0), path);
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::error_text_stays_in_the_log_with_its_line() {
  const QString path = write_sequence(dir_, "broken.trv",
                                      "low: 200+10/20\n10:00 low\nnonsense here\n");
  PlayerDialog dialog;
  choose(dialog, path);
  dialog.on_open();
  // The box comes up after on_open() has returned, while events are served, so the test can read
  // it and press its button.
  QVERIFY(serve_until([&] { return dialog.end_box != nullptr; }, 10000));
  QCOMPARE(dialog.run_status, 1);
  const QStringList box_lines = dialog.end_box->text().split(QLatin1Char('\n'));
  // Every line of the box is in the log, the offending line with them.
  for (const QString& line : box_lines)
    if (!line.trimmed().isEmpty()) QVERIFY2(log_has(dialog, line), qPrintable(line));
  QVERIFY(log_has(dialog, QStringLiteral("nonsense here")));
  // Kept before OK is pressed, so that the comparison afterwards covers the whole log and not just
  // the error.
  const QStringList before = log_lines(dialog);
  dialog.end_box->button(QMessageBox::Ok)->click();
  QVERIFY(serve_until([&] { return dialog.end_box == nullptr; }, 2000));
  QCOMPARE(log_lines(dialog), before);  // and stays there after OK
}

void PlayerDialogTest::file_changed_on_disk_is_read_again() {
  const QString path = write_sequence(dir_, "edited.trv", kEndlessFromTen);
  PlayerDialog dialog;
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  // Four seconds in, the later check against before would notice a reload that went back to
  // 10:00:00. The carrier in the status line tells which version of the file is heard: 200, then
  // 300, then 400 Hz.
  QVERIFY(serve_until([&] {
    return dialog.last_clock >= kTen + 4000 &&
           dialog.status_label->text().contains(QStringLiteral("carrier 200.00 Hz"));
  }, 10000));
  const int32_t before = dialog.last_clock;

  // Saved the way editors save: a new file put in the old one's place.
  const QString saved = write_sequence(dir_, "edited.trv.new",
                                       "-S\nlow: 300+10/20\n10:00 low\n");
  // QFile::rename() does not replace an existing file, so the old one goes first. For a moment no
  // file has this name, and the dialog has to cope with that.
  QVERIFY(QFile::remove(path));
  QVERIFY(QFile::rename(saved, path));

  QVERIFY(serve_until([&] {
    return log_has(dialog, QStringLiteral("edited.trv has changed on disk: reading it again."));
  }, 10000));
  QVERIFY(serve_until([&] {
    return dialog.status_label->text().contains(QStringLiteral("carrier 300.00 Hz"));
  }, 10000));
  QVERIFY(dialog.last_clock >= before);  // it plays on from where it was
  QCOMPARE(simulated_device_record().opens, 2);
  // A resume leaves these set-up lines out, as the pause test checks; a reload writes them again,
  // which makes two.
  QVERIFY(serve_until(  // what the new file says is shown
      [&] { return log_count_of(dialog, QStringLiteral("Outputting ")) == 2; }, 10000));

  // The watcher still watches the new file.
  write_sequence(dir_, "edited.trv", "-S\nlow: 400+10/20\n10:00 low\n");
  // This save rewrites the file in place. A watch that ended with the removed file would miss it,
  // and the carrier would stay at 300.
  QVERIFY(serve_until([&] {
    return dialog.status_label->text().contains(QStringLiteral("carrier 400.00 Hz"));
  }, 10000));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::a_changed_file_that_does_not_read_plays_on() {
  const QString path = write_sequence(dir_, "typo.trv", kEndlessFromTen);
  PlayerDialog dialog;
  dialog.trelvo_program = QStringLiteral(TRELVO_BINARY_DIR "/trelvo");
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] {
    return playing() && dialog.status_label->text().contains(QStringLiteral("carrier 200.00 Hz"));
  }, 10000));

  // A save with a typo: the session plays on, and the log says what is
  // wrong and where.
  write_sequence(dir_, "typo.trv", "-S\nlow: 300+10/20\n10:00 lwo\n");
  QVERIFY(serve_until([&] {
    return log_has(dialog, QStringLiteral("typo.trv has changed on disk, but can't be read; "
                                          "playing on as before:"));
  }, 10000));
  // The -S line is 1, the definition of low is 2, and the faulty tone-set is 3.
  QVERIFY(log_has(dialog, QStringLiteral("Name \"lwo\" not defined, line 3:")));
  QVERIFY(log_has(dialog, QStringLiteral("  10:00 lwo")));
  QVERIFY(dialog.end_box == nullptr);
  // The device was not opened again and its count still grows, so the old run goes on without a
  // break.
  QCOMPARE(simulated_device_record().opens, 1);
  const int queued = simulated_device_record().queued;
  QVERIFY(serve_until([&] { return simulated_device_record().queued > queued + 5; }, 10000));
  // Still 200: the definition with 300 was readable, but nothing is taken from a file that fails
  // as a whole.
  QVERIFY(dialog.status_label->text().contains(QStringLiteral("carrier 200.00 Hz")));

  // Mended, it is read again and heard.
  write_sequence(dir_, "typo.trv", "-S\nlow: 300+10/20\n10:00 low\n");
  QVERIFY(serve_until([&] {
    return dialog.status_label->text().contains(QStringLiteral("carrier 300.00 Hz"));
  }, 10000));
  QVERIFY(log_has(dialog, QStringLiteral("typo.trv has changed on disk: reading it again.")));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::ticking_the_box_restarts_the_file_in_the_new_mode() {
  const QString path = write_sequence(dir_, "from-ten.trv", kFromTen);
  PlayerDialog dialog;
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return dialog.plot->has_session() && playing(); }, 10000));
  // Without the box the same file follows the time of day; this is the state the tick has to
  // change.
  QVERIFY(dialog.plot->session().span.follows_clock);

  dialog.from_start_box->setChecked(true);
  QVERIFY(log_has(dialog, QStringLiteral("Play from the start: playing the file again "
                                         "from its first tone-set.")));
  // The plot may still hold the old session just after the tick, so has_session() alone would pass
  // too early; follows_clock tells the two apart.
  QVERIFY(serve_until([&] {
    return dialog.plot->has_session() && !dialog.plot->session().span.follows_clock;
  }, 10000));
  QCOMPARE(dialog.plot->session().span.start_ms, kTen);
  // Limited, because the session now ends at 10:00:40.
  QVERIFY(dialog.plot->session().span.limited);
  QCOMPARE(simulated_device_record().opens, 2);
  QVERIFY(dialog.player.can_seek());
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::clock_file_silent_now_says_when_it_sounds() {
  // Silent from now to two hours on, whatever the time of day.
  const int32_t now = QTime::currentTime().msecsSinceStartOfDay();
  // An hour ago. A day is added before the remainder, since % keeps a negative sign in C++: at
  // 00:30 it is 1800000 - 3600000 + 86400000 = 84600000, or 23:30.
  const int32_t quiet_from = (now - 3600000 + 86400000) % 86400000;
  // Two hours ahead, past midnight if need be: at 23:00 it is 82800000 + 7200000 - 86400000 =
  // 3600000, or 01:00.
  const int32_t sound_from = (now + 2 * 3600000) % 86400000;
  // hh_mm() drops the seconds, which moves both times back by less than a minute; now still lies
  // well inside the silent period.
  const std::string text = "-F 1000\nlow: 200+10/20\noff: -\n" + hh_mm(quiet_from).toStdString() +
                           " off\n" + hh_mm(sound_from).toStdString() + " low\n";
  const QString path = write_sequence(dir_, "later.trv", text);
  PlayerDialog dialog;
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return dialog.plot->has_session() && dialog.last_clock >= 0; },
                      10000));
  const QString expected =
      QStringLiteral("follows the clock: silent until %1 \u2014 tick Play from the start "
                     "to hear it now")
          .arg(hh_mm(sound_from));
  QCOMPARE(dialog.status_label->text(), expected);
  QVERIFY(dialog.plot->toolTip().contains(QStringLiteral("click")));

  // Ticked, it plays from its first tone-set, and the notice goes.
  dialog.from_start_box->setChecked(true);
  // Waits for the new session, a clock and the new status line together, as they need not change
  // at the same moment.
  QVERIFY(serve_until([&] {
    return !dialog.plot->session().span.follows_clock && dialog.last_clock >= 0 &&
           !dialog.status_label->text().startsWith(QStringLiteral("follows the clock"));
  }, 10000));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::window_title_names_the_file() {
  const QString path = write_sequence(dir_, "demo.trv", kEndlessFromTen);
  PlayerDialog dialog;
  QCOMPARE(dialog.windowTitle(), QStringLiteral("zevovidu"));
  choose(dialog, path);
  dialog.on_open();
  // The title changes within on_open(), before any events are served, and shows the file's name
  // without its directory.
  QCOMPARE(dialog.windowTitle(), QStringLiteral("zevovidu \u2014 demo.trv"));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::stop_while_paused_says_stopped_and_play_plays_from_the_start() {
  const QString path = write_sequence(dir_, "endless.trv", kEndlessFromTen);
  PlayerDialog dialog;
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  // Three seconds in, so that Play after Stop can be told from a resume: the last check wants a
  // clock under 10:00:01.
  QVERIFY(serve_until([&] { return dialog.last_clock >= kTen + 3000; }, 10000));
  dialog.pause_button->click();
  QCOMPARE(dialog.player.state(), PlayerState::kPaused);
  QVERIFY(dialog.stop_button->isEnabled());

  dialog.stop_button->click();
  // No worker runs during a pause, so Stop ends the session at once and the test need not serve
  // events.
  QCOMPARE(dialog.player.state(), PlayerState::kEnded);
  QVERIFY(log_lines(dialog).last().startsWith(QStringLiteral("Stopped at 10:00:")));
  QVERIFY(dialog.status_label->text().startsWith(QStringLiteral("Stopped: ")));
  QVERIFY(!dialog.stop_button->isEnabled());
  QVERIFY(!dialog.pause_button->isEnabled());
  // Stopping from a pause must not open the device just to close it again.
  QCOMPARE(simulated_device_record().opens, 1);

  dialog.play_button->click();  // the file again, from its start
  QVERIFY(serve_until([] { return simulated_device_record().opens == 2; }, 10000));
  const int32_t clock = first_clock_of_new_run();
  QVERIFY(clock >= kTen && clock < kTen + 1000);
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::edit_opens_the_file_that_plays() {
  const QString path = write_sequence(dir_, "mine.trv", kEndlessFromTen);
  PlayerDialog dialog;
  QStringList opened;
  dialog.open_in_editor = [&](const QString& file) {
    opened << file;
    // True for the first call and false for the second, which covers both the opened file and the
    // message in the log.
    return opened.size() == 1;  // the second time, no editor answers
  };
  QVERIFY(!dialog.edit_button->isEnabled());  // no file yet
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(dialog.edit_button->isEnabled());
  dialog.edit_button->click();
  QCOMPARE(opened, QStringList{path});
  QVERIFY(dialog.worker_running());  // editing does not stop the sound
  dialog.edit_button->click();
  QVERIFY(log_lines(dialog).last().startsWith(QStringLiteral("No editor opens ")));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::clock_run_resumes_at_the_time_of_day_and_says_so() {
  // Sounds at every time of day: "low" holds from 10:00:40 round to 10:00.
  const QString path = write_sequence(dir_, "from-ten.trv", kFromTen);
  PlayerDialog dialog;
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return dialog.plot->has_session() && dialog.last_clock >= 0; },
                      10000));
  QVERIFY(!dialog.player.can_seek());
  QVERIFY(dialog.plot->session().span.follows_clock);
  const int opens = simulated_device_record().opens;
  QTest::keyClick(&dialog, Qt::Key_Right);  // a clock run is not sought
  QCOMPARE(simulated_device_record().opens, opens);

  dialog.pause_button->click();
  // The same button pauses, then resumes.
  dialog.pause_button->click();
  const int32_t clock = first_clock_of_new_run();
  const int32_t wall = QTime::currentTime().msecsSinceStartOfDay();
  // The second test is for midnight: a clock of 86399000 against a wall time of 1000 differs by
  // 86398000, which is over 86395000 and so really 2 s. The 5 s also cover the device running
  // faster than the wall clock.
  QVERIFY2(std::abs(clock - wall) < 5000 || std::abs(clock - wall) > 86400000 - 5000,
           qPrintable(QStringLiteral("%1 against %2").arg(clock).arg(wall)));
  QVERIFY(serve_until([&] {
    return dialog.status_label->text().startsWith(QStringLiteral("Resumed at the time of day: "));
  }, 5000));
  QVERIFY(log_has(dialog, QStringLiteral("Playing on at the time of day.")));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void PlayerDialogTest::allow_sleep_is_remembered_and_reaches_the_inhibitor() {
  {
    // The inner scope destroys the first dialog before the second is made, so the second can only
    // know the choice from the saved settings.
    PlayerDialog first;
    QVERIFY(!first.allow_sleep_box->isChecked());
    QVERIFY(!sleep_allowed());
    first.allow_sleep_box->setChecked(true);
    QVERIFY(sleep_allowed());
  }
  // The inhibitor's flag is shared by the whole process and is still true here. Cleared, it can
  // only become true again if the new dialog passes on the setting it read.
  set_sleep_allowed(false);
  PlayerDialog again;
  QVERIFY(again.allow_sleep_box->isChecked());
  QVERIFY(sleep_allowed());
  again.allow_sleep_box->setChecked(false);
  QVERIFY(!sleep_allowed());
}

QTEST_MAIN(PlayerDialogTest)
#include "player_dialog_test.moc"
