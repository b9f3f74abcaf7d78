// What the dialog shows of a run besides the log: the plot with its playhead
// and the line under it, Stop, "Play from the start", and files dropped on
// the window.  Real engine runs on the simulated sound device.
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "dialog_test_support.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"
#include "platform/stop_event.h"
#include "plot/session_plot_widget.h"

namespace {

constexpr int32_t kTen = 10 * 3600000;  // 10:00 in ms of the day

// Tone-sets from 10:00 on, as examples/voices.trv has them: followed by the
// wall clock it plays whatever holds now, from the start it plays 10:00 on.
const char* const kFromTen =
    "low: 200+10/20\n"
    "high: 300+4/20\n"
    "10:00 low\n"
    "10:00:20 high\n"
    "10:00:40 low\n";

// Plays until stopped, from the start: the session's clock begins at 10:00.
const char* const kEndlessFromTen = "-S\nlow: 200+10/20\n10:00 low\n";

bool playing() { return simulated_device_record().queued >= 10; }

void choose(PlayerDialog& dialog, const QString& path) {
  dialog.file_chooser = [path](QWidget*) { return path; };
}

// A drag of urls onto the dialog, then the drop when the drag was taken.
bool drop_on(PlayerDialog& dialog, const QList<QUrl>& urls) {
  QMimeData mime;
  mime.setUrls(urls);
  const QPoint at = dialog.rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&dialog, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&dialog, &drop);
  return drop.isAccepted();
}

}  // namespace

/// The plot, Stop, the check box and drops, over whole runs.
class RunViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void plot_and_line_follow_the_engine_clock();
  void run_into_a_file_moves_the_playhead_by_its_lines();
  void stop_stops_the_sound_and_the_dialog_stays();
  void open_then_cancel_shows_the_run_stopped();
  void play_from_the_start_data();
  void play_from_the_start();
  void play_from_the_start_is_remembered();
  void dropped_file_plays_data();
  void dropped_file_plays();
  void command_line_file_plays_at_start_data();
  void command_line_file_plays_at_start();

 private:
  QTemporaryDir dir_;
};

void RunViewTest::init() {
  QVERIFY(dir_.isValid());
  forget_player_settings();
  SimulatedDeviceConfig device;
  device.speed = 4;
  device.record_bytes = false;
  use_simulated_device(device);
}

void RunViewTest::plot_and_line_follow_the_engine_clock() {
  const QString path = write_sequence(dir_, "endless.trv", kEndlessFromTen);
  PlayerDialog dialog;
  dialog.show();
  choose(dialog, path);
  QVERIFY(!dialog.plot->has_session());
  dialog.on_open();

  QVERIFY(serve_until([&] { return dialog.plot->has_session(); }, 10000));
  QCOMPARE(dialog.plot->session().span.start_ms, kTen);
  // The playhead and the line move on with the clock, block by block.
  QVERIFY(serve_until([&] { return dialog.last_clock >= kTen + 4000; }, 10000));
  const int32_t first = dialog.last_clock;
  QCOMPARE(dialog.plot->playhead(), int64_t(first - kTen));
  const int second = (first - kTen) / 1000;
  QCOMPARE(dialog.status_label->text(),
           QStringLiteral("10:00:%1   elapsed 00:00:%1   carrier 200.00 Hz, beat 10.00 Hz")
               .arg(second, 2, 10, QLatin1Char('0')));
  QVERIFY(serve_until([&] { return dialog.last_clock >= first + 2000; }, 10000));
  QCOMPARE(dialog.plot->playhead(), int64_t(dialog.last_clock - kTen));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void RunViewTest::run_into_a_file_moves_the_playhead_by_its_lines() {
  // No device takes blocks here: the status lines, every two seconds of the
  // session, are all that tells the dialog where the clock is.
  const QString out = dir_.filePath(QStringLiteral("out.raw"));
  const QString path = write_sequence(
      dir_, "to-file.trv",
      QStringLiteral("-S -L 00:00:30 -o %1\nlow: 200+10/20\n10:00 low\n")
          .arg(out)
          .toStdString());
  PlayerDialog dialog;
  dialog.show();
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return dialog.end_box != nullptr; }, 20000));
  QCOMPARE(simulated_device_record().opens, 0);
  QVERIFY(dialog.last_clock >= kTen + 26000);
  QVERIFY(dialog.last_clock <= kTen + 30000);
  QCOMPARE(dialog.plot->playhead(), int64_t(dialog.last_clock - kTen));
}

void RunViewTest::stop_stops_the_sound_and_the_dialog_stays() {
  const QString path = write_sequence(dir_, "endless.trv", kEndlessFromTen);
  PlayerDialog dialog;
  dialog.show();
  int finished_with = -1;
  QObject::connect(&dialog, &QDialog::finished, [&](int r) { finished_with = r; });
  QVERIFY(!dialog.stop_button->isEnabled());
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(dialog.stop_button->isEnabled());
  QVERIFY(serve_until([] { return playing(); }, 10000));
  QVERIFY(serve_until([&] { return dialog.last_clock >= kTen; }, 10000));

  QTest::mouseClick(dialog.stop_button, Qt::LeftButton);

  QVERIFY(!dialog.worker_running());
  QCOMPARE(simulated_device_record().closes, 1);
  const int queued = simulated_device_record().queued;
  QTest::qWait(300);
  QCOMPARE(simulated_device_record().queued, queued);  // silence from here
  QVERIFY(dialog.isVisible());
  QCOMPARE(finished_with, -1);
  QVERIFY(!dialog.end_box);
  QVERIFY(!dialog.stop_button->isEnabled());
  QVERIFY(!stop_event_is_set());
  const QString stopped_at =
      QStringLiteral("Stopped at 10:00:%1.")
          .arg((dialog.last_clock - kTen) / 1000, 2, 10, QLatin1Char('0'));
  QCOMPARE(log_lines(dialog).last(), stopped_at);
  QVERIFY(dialog.status_label->text().startsWith(QStringLiteral("Stopped: 10:00:")));
  QVERIFY(dialog.plot->has_session());  // the plot stays, where it stopped

  // The next Open plays again.
  dialog.on_open();
  QVERIFY(serve_until([] { return simulated_device_record().opens == 2; }, 10000));
  QVERIFY(dialog.stop_button->isEnabled());
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void RunViewTest::open_then_cancel_shows_the_run_stopped() {
  const QString path = write_sequence(dir_, "endless.trv", kEndlessFromTen);
  PlayerDialog dialog;
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return playing() && dialog.last_clock >= kTen; }, 10000));

  choose(dialog, QString());
  dialog.on_open();

  QVERIFY(!dialog.worker_running());
  QVERIFY(log_lines(dialog).last().startsWith(QStringLiteral("Stopped at 10:00:")));
  QVERIFY(dialog.status_label->text().startsWith(QStringLiteral("Stopped: ")));
  QVERIFY(!dialog.stop_button->isEnabled());
}

void RunViewTest::play_from_the_start_data() {
  QTest::addColumn<bool>("from_start");
  QTest::newRow("off: the wall clock") << false;
  QTest::newRow("on: as if the file said -S -E") << true;
}

void RunViewTest::play_from_the_start() {
  QFETCH(bool, from_start);
  const QString path = write_sequence(dir_, "from-ten.trv", kFromTen);
  PlayerDialog dialog;
  dialog.show();
  QVERIFY(!dialog.from_start_box->isChecked());  // off unless chosen
  dialog.from_start_box->setChecked(from_start);
  choose(dialog, path);
  dialog.on_open();
  QVERIFY(serve_until([&] { return dialog.plot->has_session(); }, 10000));
  const PlotSpan span = dialog.plot->session().span;

  if (!from_start) {
    // The whole day, followed by the wall clock; it plays until stopped.
    QVERIFY(span.follows_clock);
    QVERIFY(!span.limited);
    QVERIFY(serve_until([] { return playing(); }, 10000));
    QVERIFY(!dialog.run_ended);
    QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
    return;
  }
  // From the first tone-set at 10:00 to the last time line, then it ends.
  QCOMPARE(span.start_ms, kTen);
  QCOMPARE(span.length_ms, int64_t(40000));
  QVERIFY(span.limited);
  QVERIFY(serve_until([&] { return dialog.end_box != nullptr; }, 20000));
  QCOMPARE(dialog.run_status, 0);
  QVERIFY(dialog.end_box->text().contains(QStringLiteral("The run has ended.")));
  QVERIFY(dialog.last_clock >= kTen + 30000);
  QVERIFY(dialog.last_clock <= kTen + 40000);
  QVERIFY(dialog.status_label->text().startsWith(QStringLiteral("Ended: 10:00:")));
  // Nothing is left once it has ended, whatever the last block said.
  QVERIFY(!dialog.status_label->text().contains(QStringLiteral("remaining")));
}

void RunViewTest::play_from_the_start_is_remembered() {
  {
    PlayerDialog first;
    QVERIFY(!first.from_start_box->isChecked());
    first.from_start_box->setChecked(true);
  }
  {
    PlayerDialog second;
    QVERIFY(second.from_start_box->isChecked());
    second.from_start_box->setChecked(false);
  }
  PlayerDialog third;
  QVERIFY(!third.from_start_box->isChecked());
}

void RunViewTest::dropped_file_plays_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("remote");
  QTest::addColumn<bool>("plays");
  QTest::newRow("a .trv file") << "dropped.trv" << false << true;
  QTest::newRow("upper-case ending") << "DROPPED.TRV" << false << true;
  QTest::newRow("another kind of file") << "notes.txt" << false << false;
  QTest::newRow("a .trv on the web") << "dropped.trv" << true << false;
}

void RunViewTest::dropped_file_plays() {
  QFETCH(QString, name);
  QFETCH(bool, remote);
  QFETCH(bool, plays);
  const QString path = write_sequence(dir_, name, kEndlessFromTen);
  PlayerDialog dialog;
  dialog.show();
  int asked = 0;
  dialog.file_chooser = [&](QWidget*) {
    ++asked;
    return QString();
  };
  const QUrl url = remote ? QUrl(QStringLiteral("https://example.org/") + name)
                          : QUrl::fromLocalFile(path);

  QCOMPARE(drop_on(dialog, {url}), plays);
  QTest::qWait(50);
  if (!plays) {
    QVERIFY(!dialog.worker_running());
    QVERIFY(dialog.log_text.isEmpty());
    return;
  }
  QVERIFY(serve_until([] { return playing(); }, 10000));
  QCOMPARE(log_lines(dialog).value(0), path);
  QCOMPARE(asked, 0);  // no file dialog on the way
  // A second drop replaces the run, as Open does.
  const QString next = write_sequence(dir_, "next.trv", kEndlessFromTen);
  QVERIFY(drop_on(dialog, {QUrl::fromLocalFile(next)}));
  QVERIFY(serve_until([&] { return log_lines(dialog).value(0) == next; }, 10000));
  QVERIFY(serve_until([] { return simulated_device_record().opens == 2; }, 10000));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void RunViewTest::command_line_file_plays_at_start_data() {
  QTest::addColumn<QStringList>("before");  // words before the file
  QTest::addColumn<bool>("file");
  QTest::newRow("trelvo-gui FILE") << QStringList() << true;
  QTest::newRow("after Qt's own options")
      << QStringList({"-style", "Fusion"}) << true;
  QTest::newRow("no file: nothing plays") << QStringList() << false;
}

void RunViewTest::command_line_file_plays_at_start() {
  QFETCH(QStringList, before);
  QFETCH(bool, file);
  const QString path = write_sequence(dir_, "start.trv", kEndlessFromTen);
  QStringList words = QStringList({"command-line"}) + before;
  if (file) words << path;

  QProcess app;
  app.start(QStringLiteral(APP_HELPER), words);
  QVERIFY(app.waitForFinished(30000));
  QCOMPARE(app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(app.exitCode(), 0);
  const QString said = QString::fromLocal8Bit(app.readAllStandardOutput()).trimmed();
  QCOMPARE(said, file ? QStringLiteral("playing: ") + path
                      : QStringLiteral("not playing"));
}

QTEST_MAIN(RunViewTest)
#include "run_view_test.moc"
