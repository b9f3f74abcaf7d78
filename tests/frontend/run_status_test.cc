// The line under the plot worked out by hand: where the engine clock stands
// in the run, in output time, and the tone that sounds there.
#include <QtTest/QTest>

#include "frontend/run_status.h"

namespace {

constexpr int32_t kHour = 3600000;

Voice tone(double carrier, double beat) {
  Voice voice{};
  voice.type = VOICE_BINAURAL;
  voice.amp = 1000;
  voice.carr = carrier;
  voice.res = beat;
  return voice;
}

SessionSample sample(int64_t elapsed_ms) {
  SessionSample s{};
  s.elapsed_ms = elapsed_ms;
  return s;
}

// A run of ten minutes from 10:00 whose slot 2 slides from 200+10 to
// 260+4 over the first minute, beside a quieter tone in slot 0.
RunPicture sliding_run(int speed) {
  RunPicture run;
  run.clock_speed = speed;
  run.session.span.start_ms = 10 * kHour;
  run.session.span.length_ms = 600000;
  run.session.span.limited = true;
  SessionSample first = sample(0), second = sample(60000), last = sample(599999);
  for (SessionSample* s : {&first, &second, &last}) {
    s->voice[0] = tone(400, 1);
    s->level[0] = 500;
  }
  first.voice[2] = tone(200, 10);
  second.voice[2] = last.voice[2] = tone(260, 4);
  first.level[2] = second.level[2] = last.level[2] = 2000;
  run.session.samples = {first, second, last};
  return run;
}

}  // namespace

/// moment_of_run and run_status_text against the arithmetic.
class RunStatusTest : public QObject {
  Q_OBJECT

 private slots:
  void times_count_session_time_like_the_axis_data();
  void times_count_session_time_like_the_axis();
  void tone_is_the_loudest_and_slides_between_samples();
  void no_tone_while_only_silence_or_noise_sounds();
  void line_names_what_it_knows();
};

void RunStatusTest::times_count_session_time_like_the_axis_data() {
  QTest::addColumn<int>("speed");
  QTest::addColumn<bool>("whole_day");  // a clock-following run without end
  QTest::addColumn<int>("clock");
  QTest::addColumn<qint64>("elapsed");
  QTest::addColumn<qint64>("remaining");

  QTest::newRow("at the start") << 1 << false << 10 * kHour << qint64(0)
                                << qint64(600000);
  QTest::newRow("a third in") << 1 << false << 10 * kHour + 200000
                              << qint64(200000) << qint64(400000);
  QTest::newRow("remaining rounds up to the second")
      << 1 << false << 10 * kHour + 200400 << qint64(200400) << qint64(400000);
  QTest::newRow("at the end") << 1 << false << 10 * kHour + 600000
                              << qint64(600000) << qint64(0);
  QTest::newRow("past the end stays at the end")
      << 1 << false << 11 * kHour << qint64(600000) << qint64(0);
  // -q 4: the clock covers four seconds of the session per second heard;
  // the line counts the session, as the plot's time axis does.
  QTest::newRow("four times as fast") << 4 << false << 10 * kHour + 200000
                                      << qint64(200000) << qint64(400000);
  QTest::newRow("four times as fast, at the end")
      << 4 << false << 10 * kHour + 600000 << qint64(600000) << qint64(0);
  // Following the wall clock from 23:00 into the next day, with no end.
  QTest::newRow("across midnight") << 1 << true << 1 * kHour
                                   << qint64(2 * kHour) << qint64(-1);
}

void RunStatusTest::times_count_session_time_like_the_axis() {
  QFETCH(int, speed);
  QFETCH(bool, whole_day);
  QFETCH(int, clock);
  QFETCH(qint64, elapsed);
  QFETCH(qint64, remaining);
  RunPicture run = sliding_run(speed);
  if (whole_day) {
    run.session.span.start_ms = 0;
    run.session.span.length_ms = 24 * kHour;
    run.session.span.follows_clock = true;
    run.session.span.present_ms = 23 * kHour;
    run.session.span.limited = false;
  }
  const RunMoment moment = moment_of_run(run, clock);
  QCOMPARE(moment.elapsed_ms, elapsed);
  QCOMPARE(moment.remaining_ms, remaining);
}

void RunStatusTest::tone_is_the_loudest_and_slides_between_samples() {
  const RunPicture run = sliding_run(1);
  struct Case {
    int32_t clock;
    double carrier;
    double beat;
  } cases[] = {
      {10 * kHour, 200, 10},
      {10 * kHour + 30000, 230, 7},  // halfway through the slide
      {10 * kHour + 45000, 245, 5.5},
      {10 * kHour + 300000, 260, 4},  // held after it
  };
  for (const Case& c : cases) {
    const RunMoment moment = moment_of_run(run, c.clock);
    QCOMPARE(moment.tone_slot, 2);
    QCOMPARE(moment.carrier, c.carrier);
    QCOMPARE(moment.beat, c.beat);
  }
}

void RunStatusTest::no_tone_while_only_silence_or_noise_sounds() {
  RunPicture run = sliding_run(1);
  for (SessionSample& s : run.session.samples) {
    s.voice[0].type = VOICE_PINK;  // noise has no carrier to show
    s.level[2] = 0;                // the tone faded to nothing
  }
  QCOMPARE(moment_of_run(run, 10 * kHour + 1000).tone_slot, -1);
  // Before the first sample (a clock outside the span) there is nothing.
  QCOMPARE(moment_of_run(RunPicture(), 5 * kHour).tone_slot, -1);
}

void RunStatusTest::line_names_what_it_knows() {
  RunPicture run = sliding_run(1);
  QCOMPARE(run_status_text(run, 10 * kHour + 30000),
           QStringLiteral("10:00:30   elapsed 00:00:30   remaining 00:09:30   "
                          "carrier 230.00 Hz, beat 7.00 Hz"));
  run.session.span.limited = false;
  for (SessionSample& s : run.session.samples) s.level[0] = s.level[2] = 0;
  QCOMPARE(run_status_text(run, 10 * kHour + 30000),
           QStringLiteral("10:00:30   elapsed 00:00:30"));
}

QTEST_MAIN(RunStatusTest)
#include "run_status_test.moc"
