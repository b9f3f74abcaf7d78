// Channel set-up: which period holds the clock, how far into it the clock
// is, how each voice type is interpolated, the amplitude limit under
// compensation, when bells are struck, and the integers the sample loop gets.
#include <cmath>

#include "engine/fixed_point.h"
#include "sequence/time_line.h"
#include "engine_fixture.h"
#include "support/test_support.h"

namespace {

using ChannelsTest = EngineTest;

TEST_F(ChannelsTest, FindsThePeriodThatHoldsTheClock) {
  struct Case {
    int32_t now;
    int expected;  // index into the ring
  };
  // Periods from 01:00, 06:00 and 23:00; the last crosses midnight.
  const Case cases[] = {
      {1 * HOUR_MS, 0},      // a clock equal to a period's time lies in it
      {6 * HOUR_MS - 1, 0},  {6 * HOUR_MS, 1},
      {23 * HOUR_MS, 2},     {0, 2},  // after midnight, before 01:00
      {HOUR_MS / 2, 2},      {86400000, 2},  // the end of the day
      {1 * HOUR_MS - 1, 2},
  };
  for (const Case& c : cases) {
    reset_sequence_model();
    std::vector<Period*> ring = make_ring({1 * HOUR_MS, 6 * HOUR_MS, 23 * HOUR_MS});
    now_ms = c.now;
    setup_channels(/*show_changes=*/false);
    EXPECT_EQ(cur_period, ring[c.expected]) << "clock " << c.now;
  }
}

TEST_F(ChannelsTest, InterpolatesAcrossMidnight) {
  std::vector<Period*> ring = make_ring({1 * HOUR_MS, 23 * HOUR_MS});
  ring[1]->start = tone_set({voice(VOICE_BINAURAL, 0, 100, 4)});
  ring[1]->end = tone_set({voice(VOICE_BINAURAL, 100, 200, 8)});
  now_ms = HOUR_MS / 2;  // 00:30 in 23:00 to 01:00: three quarters through
  setup_channels(/*show_changes=*/false);
  EXPECT_DOUBLE_EQ(channels[0].voice.amp, 3072.0);
  EXPECT_DOUBLE_EQ(channels[0].voice.carr, 175.0);
  EXPECT_DOUBLE_EQ(channels[0].voice.res, 7.0);
}

TEST_F(ChannelsTest, APeriodThatIsItsOwnSuccessorLastsTheWholeDay) {
  Period* p = make_ring({10 * HOUR_MS})[0];
  p->start = tone_set({voice(VOICE_PINK, 0)});
  p->end = tone_set({voice(VOICE_PINK, 100)});
  struct Case {
    int32_t now;
    double amp;
  };
  for (Case c : {Case{10 * HOUR_MS, 0.0}, {22 * HOUR_MS, 2048.0},
                 {10 * HOUR_MS - 1, 4096.0 * (86399999.0 / 86400000.0)}}) {
    now_ms = c.now;
    setup_channels(/*show_changes=*/true);  // never a change to show
    EXPECT_EQ(cur_period, p);
    EXPECT_NEAR(channels[0].voice.amp, c.amp, 1e-9) << "clock " << c.now;
  }
}

TEST_F(ChannelsTest, ShowsEveryStepForwardWhenAsked) {
  settings.quiet = 0;
  std::vector<Period*> ring = make_ring({0, HOUR_MS, 2 * HOUR_MS, 3 * HOUR_MS});
  CaptureSink sink;
  now_ms = 2 * HOUR_MS + 1;
  setup_channels(/*show_changes=*/false);  // silent
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_EQ(cur_period, ring[2]);

  cur_period = ring[0];
  prev_status_len = 20;
  RunEnd end = run_capturing([] { setup_channels(/*show_changes=*/true); });
  // Each of the two steps blanks the status line before it (the second one
  // the 12 characters of "  02:00:00 -"), then shows its period and a
  // status line.
  EXPECT_EQ(end.stderr_text,
            std::string(20, ' ') + "\r" + std::string(12, ' ') + "\r");
  ASSERT_EQ(sink.lines().size(), 4u);
  EXPECT_EQ(sink.lines()[0].rfind("* 01:00:00", 0), 0u) << sink.lines()[0];
  EXPECT_EQ(sink.lines()[1].rfind("  02:00:00", 0), 0u) << sink.lines()[1];
  EXPECT_EQ(sink.lines()[2].rfind("* 02:00:00", 0), 0u) << sink.lines()[2];
}

TEST_F(ChannelsTest, EachTypeInterpolatesItsOwnFields) {
  std::vector<Period*> ring = make_ring({0, 4 * HOUR_MS});
  ring[0]->start = tone_set({voice(VOICE_BINAURAL, 40, 200, 10),
                             voice(VOICE_PINK, 40), voice(VOICE_BELL, 40, 300),
                             voice(VOICE_SPIN, 40, 400, 2), voice(-3, 40, 100, 4)});
  ring[0]->end = tone_set({voice(VOICE_BINAURAL, 80, 100, 2),
                           voice(VOICE_PINK, 80, 55, 55), voice(VOICE_BELL, 80, 900),
                           voice(VOICE_SPIN, 80, 800, 6), voice(-3, 80, 300, 8)});
  channels[1].voice.carr = 7.0;  // pink keeps what its unused fields held
  now_ms = HOUR_MS;              // a quarter of the way
  setup_channels(/*show_changes=*/false);
  const double quarter = 0.25 * 80 * AMP_PER_PERCENT + 0.75 * 40 * AMP_PER_PERCENT;
  EXPECT_NEAR(channels[0].voice.amp, quarter, 1e-9);
  EXPECT_DOUBLE_EQ(channels[0].voice.carr, 175.0);
  EXPECT_DOUBLE_EQ(channels[0].voice.res, 8.0);
  EXPECT_NEAR(channels[1].voice.amp, quarter, 1e-9);
  EXPECT_EQ(channels[1].voice.carr, 7.0);
  // A bell takes its start values as they are.
  EXPECT_EQ(channels[2].voice.amp, 40 * AMP_PER_PERCENT);
  EXPECT_EQ(channels[2].voice.carr, 300.0);
  EXPECT_DOUBLE_EQ(channels[3].voice.carr, 500.0);
  EXPECT_DOUBLE_EQ(channels[3].voice.res, 3.0);
  EXPECT_DOUBLE_EQ(channels[4].voice.carr, 150.0);
  EXPECT_EQ(channels[4].type, -3);
}

TEST_F(ChannelsTest, SpinWidthIsClampedToWhatTheNoiseHistoryAllows) {
  steady(tone_set({voice(VOICE_SPIN, 50, 5000, 1), voice(VOICE_SPIN, 50, -5000, 1)}));
  now_ms = 0;
  setup_channels(/*show_changes=*/false);
  EXPECT_DOUBLE_EQ(channels[0].voice.carr, 127000000.0 / 44100);  // 2879.8
  EXPECT_DOUBLE_EQ(channels[1].voice.carr, -127000000.0 / 44100);
  EXPECT_EQ(channels[0].inc2, 4064);  // a swing of at most 127 samples
  EXPECT_EQ(channels[1].inc2, -4064);
}

TEST_F(ChannelsTest, ATypeChangeRestartsPhasesExceptForNoiseAndMix) {
  std::vector<Period*> ring = make_ring({0, HOUR_MS});
  ring[0]->start = ring[0]->end =
      tone_set({voice(VOICE_BINAURAL, 10, 200, 4), voice(VOICE_PINK, 10)});
  ring[1]->start = ring[1]->end =
      tone_set({voice(-1, 10, 200, 4), voice(VOICE_MIX, 10)});
  now_ms = 0;
  setup_channels(/*show_changes=*/false);
  channels[0].off1 = 1234;
  channels[0].off2 = 5678;
  channels[1].off1 = 42;
  // Same period, same types: phases carry on.
  setup_channels(/*show_changes=*/false);
  EXPECT_EQ(channels[0].off1, 1234);
  now_ms = HOUR_MS;
  setup_channels(/*show_changes=*/false);
  EXPECT_EQ(channels[0].type, -1);
  EXPECT_EQ(channels[0].off1, 0);
  EXPECT_EQ(channels[0].off2, 0);
  EXPECT_EQ(channels[1].type, VOICE_MIX);
  EXPECT_EQ(channels[1].off1, 42);
}

TEST_F(ChannelsTest, BellsAreStruckOnlyWhenThePeriodChanges) {
  std::vector<Period*> ring = make_ring({0, HOUR_MS, 2 * HOUR_MS});
  for (Period* p : ring) p->start = p->end = tone_set({voice(VOICE_BELL, 50, 440)});
  now_ms = 0;
  // Already in the first period: no strike.
  setup_channels(/*show_changes=*/false);
  EXPECT_EQ(channels[0].off2, 0);
  now_ms = HOUR_MS / 2;
  setup_channels(/*show_changes=*/true);
  EXPECT_EQ(channels[0].off2, 0);

  now_ms = HOUR_MS;
  setup_channels(/*show_changes=*/true);
  EXPECT_EQ(channels[0].off2, 2048);
  EXPECT_EQ(channels[0].inc2, 44100 / 20);
  channels[0].off2 = 777;  // as if decayed by synthesis
  channels[0].inc2 = 5;
  now_ms = HOUR_MS + 1000;
  setup_channels(/*show_changes=*/true);
  EXPECT_EQ(channels[0].off2, 777);
  EXPECT_EQ(channels[0].inc2, 5);
  now_ms = 2 * HOUR_MS;  // the same bell again, struck again
  setup_channels(/*show_changes=*/true);
  EXPECT_EQ(channels[0].off2, 2048);
}

TEST_F(ChannelsTest, TheFirstCallStrikesTheBellsOfThePeriodItMovesTo) {
  std::vector<Period*> ring = make_ring({0, HOUR_MS});
  ring[1]->start = ring[1]->end = tone_set({voice(VOICE_BELL, 25, 440)});
  now_ms = HOUR_MS + 5;
  setup_channels(/*show_changes=*/false);
  EXPECT_EQ(channels[0].off2, 1024);
}

// The increments follow the order of the double operations as written:
// (1 / r) x f x 2^30 for the binaural ears, f / r x 2^30 for the others.  At
// 44000 Hz and f = 44000 / 65536 Hz the two orders truncate differently.
TEST_F(ChannelsTest, PhaseIncrementsKeepTheirOrderOfOperations) {
  settings.rate = 44000;
  const double f = 44000.0 / 65536;
  steady(tone_set({voice(VOICE_BINAURAL, 10, f, 0), voice(VOICE_BELL, 10, f),
                   voice(VOICE_SPIN, 10, 0, f), voice(-1, 10, f, 0)}));
  now_ms = 0;
  setup_channels(/*show_changes=*/false);
  EXPECT_EQ(channels[0].inc1, 16383);
  EXPECT_EQ(channels[0].inc2, 16383);
  EXPECT_EQ(channels[1].inc1, 16384);
  EXPECT_EQ(channels[2].inc1, 16384);
  // Waveform with no beat: equal increments, so the left one is negated
  // and the left ear plays the table backwards.
  EXPECT_EQ(channels[3].inc1, -16384);
  EXPECT_EQ(channels[3].inc2, 16384);
}

TEST_F(ChannelsTest, BinauralEarsAndWaveformDirections) {
  steady(tone_set({voice(VOICE_BINAURAL, 100, 200, 10), voice(-5, 30, 200, 10),
                   voice(-5, 30, 200, -10)}));
  now_ms = 0;
  setup_channels(/*show_changes=*/false);
  const double r = 44100;
  EXPECT_EQ(channels[0].inc1, static_cast<int32_t>((1 / r) * 205 * 1073741824.0));
  EXPECT_EQ(channels[0].inc2, static_cast<int32_t>((1 / r) * 195 * 1073741824.0));
  EXPECT_EQ(channels[0].amp1, 4096);
  EXPECT_EQ(channels[0].amp2, 4096);
  // The smaller increment is negated: the right ear with a positive beat...
  EXPECT_GT(channels[1].inc1, 0);
  EXPECT_EQ(channels[1].inc2, -static_cast<int32_t>(195 / r * 1073741824.0));
  EXPECT_EQ(channels[1].amp1, 1228);
  // ...the left ear with a negative one.
  EXPECT_EQ(channels[2].inc1, -static_cast<int32_t>(195 / r * 1073741824.0));
  EXPECT_GT(channels[2].inc2, 0);
}

TEST_F(ChannelsTest, OutOfRangeValuesConvertWithoutUndefinedResults) {
  // 100 kHz at 44.1 kHz needs an increment past 2^31: it is reduced modulo
  // one cycle, which steps the 30-bit phase exactly as the full value would.
  steady(tone_set({voice(VOICE_BINAURAL, 1e12, 100000, 0),
                   voice(VOICE_BELL, -1e12, -100000)}));
  now_ms = 0;
  setup_channels(/*show_changes=*/false);
  double full = (1 / 44100.0) * 100000 * 1073741824.0;
  EXPECT_EQ(channels[0].inc1, static_cast<int32_t>(std::fmod(std::trunc(full), 1073741824.0)));
  EXPECT_EQ(channels[0].amp1, INT32_MAX);
  EXPECT_EQ(channels[1].inc1,
            static_cast<int32_t>(std::fmod(std::trunc(-100000 / 44100.0 * 1073741824.0),
                                           1073741824.0)));
  EXPECT_EQ(channels[1].amp1, INT32_MIN);

  struct Case {
    double x;
    int32_t increment;
  };
  for (Case c : {Case{2147483647.9, 2147483647}, {-2147483648.0, INT32_MIN},
                 {2147483648.0, 0}, {3221225477.0, 1073741829 - 1073741824},
                 {-3221225479.0, -7}, {NAN, 0}, {INFINITY, 0}})
    EXPECT_EQ(trunc_increment(c.x), c.increment) << c.x;
  EXPECT_EQ(trunc_saturate(NAN), 0);
  EXPECT_EQ(trunc_saturate(-1.9), -1);
}

class ChannelCompensationTest : public EngineTest {
 protected:
  void play(const ToneSet& set) {
    steady(set);
    now_ms = 0;
    setup_channels(/*show_changes=*/false);
  }
};

TEST_F(ChannelCompensationTest, OtherVoicesShareWhatTheBinauralOnesLeave) {
  parse_comp_spec("100=1");
  play(tone_set({voice(VOICE_BINAURAL, 60, 200, 10), voice(VOICE_PINK, 60)}));
  // B = O = 2457.6: kb = 1, ko = 1638.4 / 2457.6, the noise plays at 40 %.
  EXPECT_DOUBLE_EQ(channels[0].voice.amp, 2457.6);
  EXPECT_EQ(channels[0].amp1, 2457);
  EXPECT_NEAR(channels[1].voice.amp, 1638.4, 1e-9);
  EXPECT_EQ(channels[1].amp1, 1638);
}

TEST_F(ChannelCompensationTest, BinauralVoicesAloneOverFullScaleSilenceTheRest) {
  parse_comp_spec("100=1");
  play(tone_set({voice(VOICE_BINAURAL, 60, 200, 10), voice(VOICE_BINAURAL, 60, 300, 10),
                 voice(VOICE_PINK, 30)}));
  EXPECT_EQ(channels[0].amp1, 2048);  // 50 % each
  EXPECT_EQ(channels[1].amp2, 2048);
  EXPECT_EQ(channels[2].amp1, 0);
}

TEST_F(ChannelCompensationTest, EachEarGetsTheFactorOfItsFrequency) {
  parse_comp_spec("200=1,50=3");
  // Left 130 Hz (factor 2 - 10/150 * 2), right 120 Hz; 10 % is well under
  // the limit, so only the factors act.
  play(tone_set({voice(VOICE_BINAURAL, 10, 125, 10)}));
  EXPECT_EQ(channels[0].amp1, static_cast<int32_t>(comp_amplitude(130) * 409.6));
  EXPECT_EQ(channels[0].amp2, static_cast<int32_t>(comp_amplitude(120) * 409.6));
  EXPECT_GT(channels[0].amp2, channels[0].amp1);
}

TEST_F(ChannelCompensationTest, WithoutPointsNothingIsLimited) {
  play(tone_set({voice(VOICE_BINAURAL, 50, 200, 10), voice(VOICE_BINAURAL, 50, 300, 10),
                 voice(VOICE_BINAURAL, 50, 400, 10)}));
  for (int i = 0; i < 3; i++) EXPECT_EQ(channels[i].amp1, 2048);
}

// The plot samples a session with sample_voices and ear_levels; the channels
// that play it must hold exactly the same values at every moment, so the two
// cannot drift apart.  A day of fades, a slide, bells, noise, a clamped spin,
// a waveform and compensation, stepped through block by block.
TEST_F(ChannelsTest, SetUpAndTheSamplerAgreeOverAWholeSession) {
  RunEnd read = read_sequence_text(
      "-c 80=1.8,250=1 -F 20000\n"
      "wave03: 0 5 10 5 0 -5 -10 -5\n"
      "a: 200+10/40 pink/20 spin:9000+0.3/10\n"
      "b: 90+4/50 bell440/30 wave03:120-3/20\n"
      "c: 300+7/70 mix/10\n"
      "01:00 a\n"
      "02:00 <> b\n"
      "02:00:30 b ->\n"
      "02:01:30 c\n"
      "23:59:50 == a\n");
  ASSERT_FALSE(read.exited) << read.message;
  spin_limit_us = 127000000.0 / settings.rate;
  const Period* sampled = cur_period;
  Voice voices[VOICE_COUNT] = {};
  int periods_seen = 0;
  // 3 hours around the changes in blocks of 185.76 ms, then the rest of the
  // day in coarser steps, across midnight.
  for (int64_t t = 0; t <= DAY_MS; t += (t < 3 * HOUR_MS ? 186 : 4999)) {
    now_ms = static_cast<int32_t>(t);
    setup_channels(/*show_changes=*/false);
    const Period* p = find_period(sampled, now_ms);
    if (p != sampled) periods_seen++;
    sampled = p;
    ASSERT_EQ(cur_period, sampled) << "clock " << t;
    sample_voices(*sampled, now_ms, spin_limit_us, voices);
    for (int i = 0; i < VOICE_COUNT; i++) {
      const Voice& v = channels[i].voice;
      ASSERT_EQ(v.type, voices[i].type) << "slot " << i << " clock " << t;
      ASSERT_EQ(v.amp, voices[i].amp) << "slot " << i << " clock " << t;
      ASSERT_EQ(v.carr, voices[i].carr) << "slot " << i << " clock " << t;
      ASSERT_EQ(v.res, voices[i].res) << "slot " << i << " clock " << t;
      if (v.type == VOICE_BINAURAL) {
        double left, right;
        ear_levels(voices[i], true, &left, &right);
        ASSERT_EQ(channels[i].amp1, trunc_saturate(left)) << "clock " << t;
        ASSERT_EQ(channels[i].amp2, trunc_saturate(right)) << "clock " << t;
      }
    }
  }
  EXPECT_GE(periods_seen, 6);  // every kind of entry was visited
}

}  // namespace
