// The player's state machine on its own: a stand-in engine port records
// what the player asks for, and a hand-moved clock drives the sleep timer.
// No window, no worker, no waiting.
#include <QtTest/QTest>
#include <vector>

#include "engine/playback_gain.h"
#include "frontend/player.h"
#include "platform/stop_event.h"

namespace {

/// What the player asked of the engine, and the engine's side of it.
struct FakeEngine {
  std::vector<RunPlan> starts;
  std::vector<std::pair<int, HaltReason>> stops;
  std::vector<int> fades;
  QStringList log;
  int32_t clock = -1;
  int64_t now = 1000000;
  bool refuse = false;

  PlayerPort port() {
    PlayerPort p;
    p.start = [this](const RunPlan& plan) {
      starts.push_back(plan);
      clock = -1;
      return !refuse;
    };
    p.stop = [this](int fade_ms, HaltReason why) {
      stops.push_back({fade_ms, why});
      return true;
    };
    p.engine_clock = [this] { return clock; };
    p.log = [this](const QString& line) { log << line; };
    p.now_ms = [this] { return now; };
    p.fade = [this](int ms) { fades.push_back(ms); };
    return p;
  }
};

constexpr int32_t kTen = 10 * 3600000;

// A from-the-start run: 10:00 to 10:30, ended by -E, at the clock's speed.
RunShape from_start_shape(int speed = 1) {
  RunShape shape;
  shape.start_clock_ms = kTen;
  shape.length_ms = 30 * 60000;
  shape.limited = true;
  shape.speed = speed;
  return shape;
}

RunShape clock_shape() {
  RunShape shape;
  shape.follows_clock = true;
  shape.start_clock_ms = kTen + 5000;  // the time of day it started at
  shape.length_ms = 86400000;
  return shape;
}

}  // namespace

/// Player, driven as the dialog and the media keys drive it.
class PlayerTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { stop_event_reset(); }
  void resume_goes_on_from_the_paused_point_data();
  void resume_goes_on_from_the_paused_point();
  void clock_run_resumes_at_the_time_of_day();
  void seek_restarts_a_from_the_start_run_there_data();
  void seek_restarts_a_from_the_start_run_there();
  void seek_while_paused_moves_only_the_point();
  void clock_run_cannot_be_sought();
  void play_after_the_end_plays_the_file_again();
  void sleep_timer_fades_out_at_its_end_and_the_run_stops();
  void sleep_timer_ending_while_paused_stops();
  void from_start_box_restarts_a_playing_file_in_the_new_mode();
  void session_end_is_told_only_when_it_played_to_its_end();
  void volume_goes_to_the_playback_gain();
  void refused_start_leaves_nothing_playing();
  void run_into_a_file_is_neither_paused_nor_sought();
};

void PlayerTest::resume_goes_on_from_the_paused_point_data() {
  QTest::addColumn<int>("speed");
  QTest::addColumn<qint64>("played_output");
  // 5 minutes of session; at -q 10 only 30 s of output were played.
  QTest::newRow("at the clock's speed") << 1 << qint64(300000);
  QTest::newRow("-q 10") << 10 << qint64(30000);
}

void PlayerTest::resume_goes_on_from_the_paused_point() {
  QFETCH(int, speed);
  QFETCH(qint64, played_output);
  FakeEngine engine;
  Player player(engine.port());
  player.set_from_start(true);
  player.open(QStringLiteral("/s/demo.trv"));
  QCOMPARE(engine.starts.back().fade_in_ms, CLICK_FREE_RAMP_MS);  // no click at the start either
  player.run_read(from_start_shape(speed));
  engine.clock = kTen + 300000;

  player.pause();
  QCOMPARE(player.state(), PlayerState::kPaused);
  QCOMPARE(engine.stops.size(), size_t(1));
  QCOMPARE(engine.stops[0].first, CLICK_FREE_RAMP_MS);
  QVERIFY(engine.stops[0].second == HaltReason::kPause);
  // Nothing advances while paused, whatever the stale clock says.
  engine.clock = kTen + 400000;
  QCOMPARE(player.position_ms(), int64_t(300000));

  player.toggle_pause();  // Space again: resume
  QCOMPARE(player.state(), PlayerState::kPlaying);
  QCOMPARE(engine.starts.size(), size_t(2));
  const RunPlan& resumed = engine.starts.back();
  QVERIFY(resumed.restart);
  QVERIFY(resumed.from_start);
  QCOMPARE(resumed.resume_clock_ms, kTen + 300000);
  QCOMPARE(resumed.played_output_ms, played_output);
  QCOMPARE(resumed.fade_in_ms, CLICK_FREE_RAMP_MS);
  // Until the new run's clock is known, the position is the paused point.
  QCOMPARE(player.position_ms(), int64_t(300000));
  // The new run reads the same file again: the session keeps its shape.
  RunShape from_resume = from_start_shape(speed);
  from_resume.start_clock_ms = kTen + 300000;
  player.run_read(from_resume);
  engine.clock = kTen + 301000;
  QCOMPARE(player.position_ms(), int64_t(301000));
}

void PlayerTest::clock_run_resumes_at_the_time_of_day() {
  FakeEngine engine;
  Player player(engine.port());
  player.open(QStringLiteral("/s/day.trv"));
  player.run_read(clock_shape());
  engine.clock = kTen + 65000;
  player.pause();
  QVERIFY(!player.resumed_on_the_clock());
  player.play();
  QCOMPARE(engine.starts.back().resume_clock_ms, -1);  // the wall clock
  QVERIFY(engine.starts.back().restart);
  QCOMPARE(engine.starts.back().fade_in_ms, CLICK_FREE_RAMP_MS);
  QVERIFY(player.resumed_on_the_clock());
}

void PlayerTest::seek_restarts_a_from_the_start_run_there_data() {
  QTest::addColumn<qint64>("at");
  QTest::addColumn<qint64>("offset");
  QTest::addColumn<qint64>("lands");
  QTest::newRow("Right: 10 s on") << qint64(60000) << qint64(SEEK_STEP_MS) << qint64(70000);
  QTest::newRow("Left: 10 s back") << qint64(60000) << qint64(-SEEK_STEP_MS) << qint64(50000);
  QTest::newRow("PgDn: a minute on") << qint64(60000) << qint64(SEEK_PAGE_MS) << qint64(120000);
  QTest::newRow("before the start: the start") << qint64(5000) << qint64(-SEEK_STEP_MS)
                                               << qint64(0);
  // Past the end there is nothing to play: its last millisecond.
  QTest::newRow("past the end: its last ms") << qint64(1790000) << qint64(SEEK_PAGE_MS)
                                             << qint64(1799999);
}

void PlayerTest::seek_restarts_a_from_the_start_run_there() {
  QFETCH(qint64, at);
  QFETCH(qint64, offset);
  QFETCH(qint64, lands);
  FakeEngine engine;
  Player player(engine.port());
  int64_t seeked = -1;
  player.on_seeked = [&](int64_t to) { seeked = to; };
  player.set_from_start(true);
  player.open(QStringLiteral("/s/demo.trv"));
  player.run_read(from_start_shape());
  engine.clock = static_cast<int32_t>(kTen + at);

  player.seek_by(offset);

  QCOMPARE(seeked, lands);
  QCOMPARE(engine.stops.back().first, CLICK_FREE_RAMP_MS);
  QVERIFY(engine.stops.back().second == HaltReason::kRestart);
  QCOMPARE(engine.starts.back().resume_clock_ms, static_cast<int32_t>(kTen + lands));
  QCOMPARE(engine.starts.back().fade_in_ms, CLICK_FREE_RAMP_MS);
  QCOMPARE(player.position_ms(), lands);  // the playhead follows at once
  QCOMPARE(player.state(), PlayerState::kPlaying);
}

void PlayerTest::seek_while_paused_moves_only_the_point() {
  FakeEngine engine;
  Player player(engine.port());
  player.set_from_start(true);
  player.open(QStringLiteral("/s/demo.trv"));
  player.run_read(from_start_shape());
  engine.clock = kTen + 60000;
  player.pause();
  player.seek_to(600000);
  QCOMPARE(engine.starts.size(), size_t(1));  // no sound while paused
  QCOMPARE(player.position_ms(), int64_t(600000));
  player.play();
  QCOMPARE(engine.starts.back().resume_clock_ms, kTen + 600000);
}

void PlayerTest::clock_run_cannot_be_sought() {
  FakeEngine engine;
  Player player(engine.port());
  player.open(QStringLiteral("/s/day.trv"));
  player.run_read(clock_shape());
  engine.clock = kTen + 65000;
  QVERIFY(!player.can_seek());
  QVERIFY(!player.snapshot().can_seek);
  player.seek_by(SEEK_STEP_MS);
  player.seek_to(0);
  QCOMPARE(engine.starts.size(), size_t(1));
  QVERIFY(engine.stops.empty());
}

void PlayerTest::play_after_the_end_plays_the_file_again() {
  FakeEngine engine;
  Player player(engine.port());
  player.set_from_start(true);
  player.open(QStringLiteral("/s/demo.trv"));
  player.run_read(from_start_shape());
  engine.clock = kTen + 1799000;
  player.run_ended(true);
  QCOMPARE(player.state(), PlayerState::kEnded);
  QCOMPARE(player.position_ms(), int64_t(1800000));  // at its end, not a second short

  player.play();
  QCOMPARE(engine.starts.size(), size_t(2));
  QCOMPARE(engine.starts.back().path, QStringLiteral("/s/demo.trv"));
  QVERIFY(!engine.starts.back().restart);  // a fresh run, from its start
  QCOMPARE(engine.starts.back().resume_clock_ms, -1);

  player.stop();
  QCOMPARE(player.state(), PlayerState::kEnded);
  QCOMPARE(engine.stops.back().first, CLICK_FREE_RAMP_MS);
  QVERIFY(engine.stops.back().second == HaltReason::kStop);
  player.toggle_pause();  // Space after Stop plays again too
  QCOMPARE(engine.starts.size(), size_t(3));
}

void PlayerTest::sleep_timer_fades_out_at_its_end_and_the_run_stops() {
  FakeEngine engine;
  Player player(engine.port());
  player.open(QStringLiteral("/s/day.trv"));
  player.run_read(clock_shape());
  QCOMPARE(player.sleep_timer_left(), int64_t(-1));

  player.set_sleep_timer(15);
  QCOMPARE(player.sleep_timer_left(), int64_t(15 * 60000));
  engine.now += 15 * 60000 - 1;
  player.tick();
  QVERIFY(engine.fades.empty());
  QCOMPARE(player.sleep_timer_left(), int64_t(1));

  engine.now += 1;
  player.tick();
  QCOMPARE(engine.fades, std::vector<int>{SLEEP_FADE_DEFAULT_MS});
  QVERIFY(engine.stops.empty());  // the fade ends the run, not a stop
  QCOMPARE(player.state(), PlayerState::kPlaying);
  QCOMPARE(player.sleep_timer_left(), int64_t(-1));
  player.tick();
  QCOMPARE(engine.fades.size(), size_t(1));  // once

  player.run_ended(false);  // the engine, after the fade
  QCOMPARE(player.state(), PlayerState::kEnded);

  // Set again, it counts from when it is set, with its own fade.
  engine.now += 3600000;
  player.play();
  player.set_sleep_timer(30, 5000);
  engine.now += 30 * 60000;
  player.tick();
  QCOMPARE(engine.fades.back(), 5000);
}

void PlayerTest::sleep_timer_ending_while_paused_stops() {
  FakeEngine engine;
  Player player(engine.port());
  player.open(QStringLiteral("/s/day.trv"));
  player.run_read(clock_shape());
  player.set_sleep_timer(45);
  player.pause();
  engine.now += 45 * 60000;
  player.tick();
  QVERIFY(engine.fades.empty());  // nothing sounds, nothing to fade
  QCOMPARE(player.state(), PlayerState::kEnded);
}

void PlayerTest::from_start_box_restarts_a_playing_file_in_the_new_mode() {
  FakeEngine engine;
  Player player(engine.port());
  player.set_from_start(true);  // nothing plays: nothing restarts
  QVERIFY(engine.starts.empty());
  player.open(QStringLiteral("/s/day.trv"));
  player.run_read(from_start_shape());
  engine.clock = kTen + 60000;

  player.set_from_start(false);
  QCOMPARE(engine.starts.size(), size_t(2));
  QVERIFY(!engine.starts.back().from_start);
  QCOMPARE(engine.starts.back().resume_clock_ms, -1);  // the new mode's own start
  QVERIFY(engine.stops.back().second == HaltReason::kRestart);
  QCOMPARE(engine.log.size(), 1);
  QVERIFY(engine.log[0].contains(QStringLiteral("time of day")));
  QVERIFY(!player.has_shape());  // the new run's read brings it
  player.set_from_start(false);  // the same again changes nothing
  QCOMPARE(engine.starts.size(), size_t(2));
}

void PlayerTest::session_end_is_told_only_when_it_played_to_its_end() {
  FakeEngine engine;
  Player player(engine.port());
  QStringList told;
  player.on_session_ended = [&](const QString& title) { told << title; };
  player.open(QStringLiteral("/s/demo.trv"));
  player.stop();
  player.play();
  player.run_ended(false);  // a sleep timer's fade
  player.play();
  player.run_ended(true);
  QCOMPARE(told, QStringList{QStringLiteral("demo.trv")});
}

void PlayerTest::volume_goes_to_the_playback_gain() {
  FakeEngine engine;
  Player player(engine.port());
  int changes = 0;
  player.on_changed = [&] { ++changes; };
  player.set_volume(0.5);
  QCOMPARE(playback_volume(), 0.5);
  QCOMPARE(player.snapshot().volume, 0.5);
  QCOMPARE(changes, 1);
  player.set_volume(1.7);  // a remote control's overshoot
  QCOMPARE(playback_volume(), 1.0);
  player.set_volume(1.0);
  QCOMPARE(changes, 2);
}

void PlayerTest::refused_start_leaves_nothing_playing() {
  FakeEngine engine;
  engine.refuse = true;  // a stuck worker holds the engine
  Player player(engine.port());
  player.open(QStringLiteral("/s/demo.trv"));
  QCOMPARE(player.state(), PlayerState::kEnded);
  player.pause();
  QVERIFY(engine.stops.empty());
}

void PlayerTest::run_into_a_file_is_neither_paused_nor_sought() {
  FakeEngine engine;
  Player player(engine.port());
  player.set_from_start(true);
  player.open(QStringLiteral("/s/render.trv"));
  RunShape shape = from_start_shape();
  shape.to_file = true;
  player.run_read(shape);
  engine.clock = kTen + 60000;
  QVERIFY(!player.can_pause());
  player.toggle_pause();
  player.seek_by(SEEK_STEP_MS);
  QCOMPARE(player.state(), PlayerState::kPlaying);
  QVERIFY(engine.stops.empty());
  QCOMPARE(engine.starts.size(), size_t(1));
  player.stop();  // Stop still stops it
  QCOMPARE(player.state(), PlayerState::kEnded);
}

QTEST_GUILESS_MAIN(PlayerTest)
#include "player_test.moc"
