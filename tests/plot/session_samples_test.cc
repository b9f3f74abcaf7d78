// The sampled session against the arithmetic of small sequences: where a
// fade reaches silence, a slide's straight line, what -c does to a level,
// where bells strike, where the sum clips, and which span a run plays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "options/settings.h"
#include "plot/session_samples.h"
#include "sequence/model.h"
#include "support/test_support.h"

namespace {

constexpr int32_t MIN_MS = 60000;
constexpr double PCT = 40.96;

class PlotSession : public ::testing::Test {
 protected:
  void TearDown() override { reset_sequence_model(); }

  // Reads the sequence and samples what a run of it plays, every second of
  // a ten-minute span (steps = span in seconds).
  SessionSamples sample(const std::string& text, int32_t wall_ms = 0) {
    RunEnd end = read_sequence_text(text);
    EXPECT_FALSE(end.exited) << end.message;
    PlotSpan span = span_of_run(wall_ms);
    return sample_session(span, static_cast<int>(span.length_ms / 1000));
  }

  static const SessionSample& at(const SessionSamples& s, int64_t ms) {
    const SessionSample* sample = sample_at(s, ms);
    EXPECT_NE(sample, nullptr);
    EXPECT_EQ(sample->elapsed_ms, ms) << "no sample at " << ms;
    return *sample;
  }
};

TEST_F(PlotSession, AFadeThroughSilenceReachesZeroAtTheBoundary) {
  // Different carriers do not carry across: a one-minute cross-fade centred
  // on 10:05 takes the old tone down to 0 and the new one up from 0.
  SessionSamples s = sample(
      "-S -E\na: 200+10/40\nb: 300+4/60\nend: -\n"
      "10:00 a\n10:05 b\n10:10 == end\n");
  ASSERT_EQ(s.span.length_ms, 10 * MIN_MS);
  struct Case {
    int64_t ms;
    double level;  // percent
    double carrier;
  };
  const Case cases[] = {
      {4 * MIN_MS + 29000, 40, 200},   // before the fade
      {4 * MIN_MS + 45000, 20, 200},   // halfway down
      {5 * MIN_MS, 0, 300},            // silence: the new tone starts at 0
      {5 * MIN_MS + 15000, 30, 300},   // halfway up
      {5 * MIN_MS + 31000, 60, 300},
  };
  for (const Case& c : cases) {
    const SessionSample& sample = at(s, c.ms);
    EXPECT_NEAR(sample.level[0], c.level * PCT, 1e-6) << c.ms;
    EXPECT_NEAR(sample.sum, c.level * PCT, 1e-6) << c.ms;
    EXPECT_DOUBLE_EQ(sample.voice[0].carr, c.carrier) << c.ms;
  }
  // The boundary itself is sampled, on both sides.
  EXPECT_NEAR(at(s, 5 * MIN_MS - 1).level[0], 40 * PCT / 30000, 1e-6);
  // The run ends before 10:10, where nothing plays any more: the last moment
  // sampled is the one before, still the fading tone.
  ASSERT_FALSE(s.samples.empty());
  EXPECT_EQ(s.samples.back().elapsed_ms, 10 * MIN_MS - 1);
  EXPECT_EQ(s.samples.back().voice[0].type, VOICE_BINAURAL);
}

TEST_F(PlotSession, ASlidesBeatAndCarrierMoveInAStraightLine) {
  SessionSamples s = sample("-S -E\na: 200+10/40\nb: 100+4/40\n10:00 a ->\n10:10 b\n");
  for (int64_t ms = 0; ms <= 10 * MIN_MS; ms += 30000) {
    double f = static_cast<double>(ms) / (10 * MIN_MS);
    if (ms == 10 * MIN_MS) continue;  // the span ends where b begins
    const SessionSample& sample = at(s, ms);
    EXPECT_NEAR(sample.voice[0].res, 10 + (4 - 10) * f, 1e-9) << ms;
    EXPECT_NEAR(sample.voice[0].carr, 200 + (100 - 200) * f, 1e-9) << ms;
    EXPECT_NEAR(sample.level[0], 40 * PCT, 1e-9) << ms;
  }
}

TEST_F(PlotSession, CompensationChangesTheLevelCurve) {
  struct Case {
    const char* what;
    const char* options;
    double binaural;  // percent, the louder ear
    double pink;
  };
  const Case cases[] = {
      {"no points", "", 40, 30},
      {"a flat half", "-c 100=0.5", 20, 30},
      // Left ear 205 Hz, right 195 Hz on a line from 1.0 at 100 Hz to 2.0 at
      // 300 Hz: the left ear is the louder one.
      {"a slope", "-c 100=1,300=2", 40 * 1.525, 30},
      // 60 % doubled is over full scale: the binaural voice is limited to
      // 50 % (100 % in each ear) and nothing is left for the noise.
      {"the limit", "-c 100=2", 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double binaural_amp = std::string(c.what) == "the limit" ? 60 : 40;
    SessionSamples s = sample(std::string("-S -L 00:10 ") + c.options +
                              "\na: 200+10/" + std::to_string(binaural_amp) +
                              " pink/30\n10:00 a\n");
    const SessionSample& sample = at(s, 5 * MIN_MS);
    EXPECT_NEAR(sample.level[0], c.binaural * PCT, 1e-6);
    EXPECT_NEAR(sample.level[1], c.pink * PCT, 1e-6);
    EXPECT_NEAR(sample.sum, (c.binaural + c.pink) * PCT, 1e-6);
    reset_sequence_model();
  }
}

TEST_F(PlotSession, BellsAreStruckOnceAtEveryPeriodThatHoldsThem) {
  // A bell arriving through a cross-fade sounds at the fade's midpoint, here
  // the time lines' own times; the samples on both sides of a boundary
  // strike it once.  Without fades the transition has no length and the
  // bell, moved into it, never sounds.
  struct Case {
    const char* fade;
    std::vector<int64_t> strikes;
  };
  const Case cases[] = {{"-F 10000", {2 * MIN_MS, 4 * MIN_MS}}, {"-F 0", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fade);
    SessionSamples s = sample(std::string("-S -E ") + c.fade +
                              "\na: 200+4/20\nchime: 200+4/20 bell500/30\n"
                              "10:00 a\n10:02 chime\n10:04 chime\n10:06 a\n10:10 a\n");
    ASSERT_EQ(s.strikes.size(), c.strikes.size());
    for (size_t i = 0; i < c.strikes.size(); i++) {
      EXPECT_EQ(s.strikes[i].elapsed_ms, c.strikes[i]);
      EXPECT_EQ(s.strikes[i].slot, 1);
      EXPECT_DOUBLE_EQ(s.strikes[i].level, 30 * PCT);
      EXPECT_DOUBLE_EQ(s.strikes[i].freq, 500);
      // A marker only: it adds to the peak, not to the level curve.
      EXPECT_NEAR(s.strikes[i].sum, 50 * PCT, 1e-9);
      EXPECT_DOUBLE_EQ(at(s, c.strikes[i]).level[1], 0.0);
    }
    reset_sequence_model();
  }
}

TEST_F(PlotSession, TheDayOfAClockFollowingRunStrikesBellsWherePeriodsBegin) {
  // The day is drawn from 00:00, where no run begins: a bell whose period
  // holds midnight strikes at the period's start, not again at 00:00.
  struct Case {
    const char* what;
    const char* lines;
    std::vector<int64_t> strikes;
  };
  const int64_t H = 60 * MIN_MS;
  const Case cases[] = {
      // A bell sounds in the period that starts at its time line's fade
      // midpoint, here from 23:59:58 to 00:00:03.
      {"a bell's period across midnight", "08:00 calm\n23:59:58 ring\n00:10 calm\n",
       {24 * H - 2000}},
      {"a bell's period from midnight", "00:00 ring\n08:00 calm\n", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionSamples s = sample(std::string("-F 10000\ncalm: 200+4/20\nring: 200+4/20 bell500/30\n") +
                              c.lines, 12 * H);
    ASSERT_EQ(s.span.present_ms, 12 * H);
    std::vector<int64_t> strikes;
    for (const BellStrike& b : s.strikes) strikes.push_back(b.elapsed_ms);
    EXPECT_EQ(strikes, c.strikes);
    reset_sequence_model();
  }
}

TEST_F(PlotSession, TheStretchWhereTheSumPassesFullScaleIsFound) {
  // The sum slides from 120 % to 50 % over ten minutes: it passes 100 % at
  // 20 / 70 of the way.
  SessionSamples s = sample(
      "-S -E\na: 200+10/60 pink/60\nb: 200+10/0 pink/50\n10:00 a ->\n10:10 b\n");
  ASSERT_EQ(s.clipping.size(), 1u);
  EXPECT_EQ(s.clipping[0].from_ms, 0);
  EXPECT_NEAR(s.clipping[0].to_ms, 10.0 * MIN_MS * 20 / 70, 2);

  reset_sequence_model();
  SessionSamples quiet = sample("-S -E\na: 200+10/50 pink/50\n10:00 a ->\n10:10 a\n");
  EXPECT_TRUE(quiet.clipping.empty()) << "exactly 100 % does not clip";

  // Under -c the limit holds the sum at 100 %, give or take rounding: that
  // is not clipping either (the ear frequencies slide over the points).
  reset_sequence_model();
  SessionSamples limited = sample(
      "-S -E -c 40=3,80=2,160=1\na: 60+4/40 pink/30\nb: 120+8/40 pink/30\n"
      "10:00 a ->\n10:10 b\n");
  EXPECT_NEAR(at(limited, 0).sum, 4096, 1e-6);
  EXPECT_TRUE(limited.clipping.empty()) << limited.clipping.size() << " stretches";

  // Amplitudes past any number clip all along, inside the span.
  reset_sequence_model();
  SessionSamples absurd = sample(
      "-S -E\na: 200+10/1e308 pink/1e308\nb: 100+1/10\n10:00 b ->\n10:05 a\n10:10 a\n");
  ASSERT_FALSE(absurd.clipping.empty());
  for (const Stretch& c : absurd.clipping) {
    EXPECT_GE(c.from_ms, 0);
    EXPECT_LE(c.from_ms, c.to_ms);
    EXPECT_LT(c.to_ms, absurd.span.length_ms);
  }

  // 80 % of tone and a 30 % bell at its strike (10:02): 110 % for a moment.
  // The strike at 10:04 lies inside the loud stretch and adds nothing.
  reset_sequence_model();
  SessionSamples bells = sample(
      "-S -E -F 10000\na: 200+10/80\nchime: 200+10/80 bell500/30\n"
      "loud: 200+10/80 pink/30\nloud-chime: 200+10/80 pink/30 bell500/30\n"
      "10:00 a\n10:02 chime\n10:02:30 a\n10:03 loud\n10:04 loud-chime\n10:05 loud\n"
      "10:06 a\n10:10 a\n");
  ASSERT_EQ(bells.strikes.size(), 2u);
  EXPECT_EQ(bells.strikes[0].elapsed_ms, 2 * MIN_MS);
  EXPECT_EQ(bells.strikes[1].elapsed_ms, 4 * MIN_MS);
  ASSERT_EQ(bells.clipping.size(), 2u);
  EXPECT_EQ(bells.clipping[0].from_ms, 2 * MIN_MS);
  EXPECT_EQ(bells.clipping[0].to_ms, 2 * MIN_MS);
  // The pink fades in over the five seconds after 10:03 and out over the
  // five before 10:06: the sum passes 100 % two thirds of the way in and
  // falls back to it one third of the way out.
  EXPECT_NEAR(bells.clipping[1].from_ms, 3 * MIN_MS + 5000 * 2 / 3, 2);
  EXPECT_NEAR(bells.clipping[1].to_ms, 6 * MIN_MS - 5000 + 5000 / 3, 2);
}

TEST_F(PlotSession, TheSpanIsWhatTheRunPlays) {
  const int32_t wall = 9 * 60 * MIN_MS + 30 * MIN_MS;  // 09:30
  struct Case {
    const char* options;
    int32_t start;
    int64_t length;
    bool follows_clock;
    int64_t present;
    bool limited;
  };
  const int64_t DAY = 86400000;
  const Case cases[] = {
      {"-S -E", 10 * 60 * MIN_MS, 20 * MIN_MS, false, -1, true},
      {"-T 09:00 -E", 9 * 60 * MIN_MS, 80 * MIN_MS, false, -1, true},
      {"-S -L 00:05", 10 * 60 * MIN_MS, 5 * MIN_MS, false, -1, true},
      // -L counts output time: ten times as much sequence time at -q 10.
      {"-q 10 -L 00:01", 10 * 60 * MIN_MS, 10 * MIN_MS, false, -1, true},
      {"-E -L 00:01", wall, 50 * MIN_MS, true, -1, true},  // -E wins
      {"-S", 10 * 60 * MIN_MS, DAY, false, -1, false},
      {"", 0, DAY, true, wall, false},  // the day, with the present marked
      {"-L 00:30", wall, 30 * MIN_MS, true, -1, true},
      {"-T 10:20 -E", 10 * 60 * MIN_MS + 20 * MIN_MS, DAY, false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    RunEnd end = read_sequence_text(std::string(c.options) +
                                    "\na: 200+10/40\n10:00 a\n10:20 a\n");
    ASSERT_FALSE(end.exited) << end.message;
    PlotSpan span = span_of_run(wall);
    EXPECT_EQ(span.start_ms, c.start);
    EXPECT_EQ(span.length_ms, c.length);
    EXPECT_EQ(span.follows_clock, c.follows_clock);
    EXPECT_EQ(span.present_ms, c.present);
    EXPECT_EQ(span.limited, c.limited);
    reset_sequence_model();
  }
}

TEST_F(PlotSession, ASpanAcrossMidnightFollowsTheRingAndItsNames) {
  SessionSamples s = sample(
      "-S -E -F 0\nlate: 200+10/40\nearly: 100+4/40\nlast: pink/10\n"
      "23:55 late\n00:05 early\n00:10 last\n");
  ASSERT_EQ(s.span.length_ms, 15 * MIN_MS);
  EXPECT_DOUBLE_EQ(at(s, 9 * MIN_MS).voice[0].carr, 200);
  EXPECT_DOUBLE_EQ(at(s, 11 * MIN_MS).voice[0].carr, 100);
  ASSERT_EQ(s.labels.size(), 2u);  // the last line stands at the span's end
  EXPECT_EQ(s.labels[0].elapsed_ms, 0);
  EXPECT_EQ(s.labels[0].name, "late");
  EXPECT_EQ(s.labels[1].elapsed_ms, 10 * MIN_MS);
  EXPECT_EQ(s.labels[1].name, "early");
  EXPECT_EQ(s.boundaries, (std::vector<int64_t>{10 * MIN_MS}));
  EXPECT_EQ(clock_of_elapsed(s.span, 7 * MIN_MS), 2 * MIN_MS);
}

TEST_F(PlotSession, TheLoudestToneGivesTheBeatToShow) {
  SessionSamples s = sample("-S -L 00:01\na: pink/50 200+10/20 100+3/30 bell400/60\n10:00 a\n");
  EXPECT_EQ(loudest_tone_slot(at(s, 30000)), 2);
  EXPECT_EQ(voice_kind_name(-8), "wave07");
}

// The engine hears a mix voice only through a mix input: without -m or -M
// it is silent, so it adds nothing to the sum either.
TEST_F(PlotSession, AMixVoiceWithoutAMixInputIsSilent) {
  const char text[] = "-S -L 00:01\na: 200+10/20 mix/50\n10:00 a\n";
  SessionSamples silent = sample(text);
  EXPECT_EQ(at(silent, 30000).voice[1].type, VOICE_MIX);
  EXPECT_DOUBLE_EQ(at(silent, 30000).level[1], 0.0);
  EXPECT_NEAR(at(silent, 30000).sum, 20 * PCT, 1e-6);

  reset_sequence_model();
  RunEnd end = read_sequence_text(text);
  ASSERT_FALSE(end.exited) << end.message;
  settings.mix_file = "mix.wav";  // as -m leaves it; nothing is opened
  PlotSpan span = span_of_run(0);
  SessionSamples heard = sample_session(span, 60);
  settings.mix_file = nullptr;
  EXPECT_NEAR(at(heard, 30000).level[1], 50 * PCT, 1e-6);
  EXPECT_NEAR(at(heard, 30000).sum, 70 * PCT, 1e-6);
}

// One row per kind: every type code finds its row, names it in the legend's
// words, and no two kinds share a colour, nor is any the red of full scale.
TEST_F(PlotSession, EveryVoiceKindHasOneRowOfItsOwn) {
  struct Case {
    int32_t type;
    const char* name;
    bool beat, carrier, dashed, struck;
  };
  const Case cases[] = {
      {VOICE_BINAURAL, "binaural", true, true, false, false},
      {VOICE_PINK, "pink", false, false, true, false},
      {VOICE_BELL, "bell", false, true, false, true},
      {VOICE_SPIN, "spin", true, false, true, false},
      {VOICE_MIX, "mix", false, false, true, false},
      {-1, "wave00", true, true, false, false},
      {-100, "wave99", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VoiceKind* kind = voice_kind_of(c.type);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(voice_kind_name(c.type), c.name);
    EXPECT_EQ(kind->shows_beat, c.beat);
    EXPECT_EQ(kind->shows_carrier, c.carrier);
    EXPECT_EQ(kind->dashed, c.dashed);
    EXPECT_EQ(kind->struck, c.struck);
  }
  EXPECT_EQ(voice_kind_of(-1), voice_kind_of(-100)) << "one row for every waveform";
  EXPECT_EQ(voice_kind_of(VOICE_OFF), nullptr);
  EXPECT_EQ(voice_kind_name(VOICE_OFF), "off");
  EXPECT_EQ(voice_kind_of(-101), nullptr);
  EXPECT_EQ(voice_kind_name(42), "unknown");
  for (const VoiceKind& a : voice_kinds()) {
    int r = a.rgb >> 16, g = (a.rgb >> 8) & 0xff, b = a.rgb & 0xff;
    EXPECT_FALSE(r > 150 && g < 90 && b < 90) << a.name << " is red";
    for (const VoiceKind& other : voice_kinds()) {
      if (&a == &other) continue;
      EXPECT_NE(a.rgb, other.rgb) << a.name << " and " << other.name;
    }
  }
}

}  // namespace
