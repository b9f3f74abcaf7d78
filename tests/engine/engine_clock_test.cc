// The engine clock's arithmetic on its own: 16.16 block steps, the drift
// correction and its limits, and the byte budget of -L and -E.
#include <gtest/gtest.h>

#include "engine/engine_clock.h"

namespace {

constexpr int BLOCK_MS = 185;  // 8192 frames at 44100 Hz
constexpr int BLOCK_FRAC = 49783;

TEST(EngineClockTest, FractionsAddUpWithoutLoss) {
  ClockStep step;
  int32_t now = 0;
  now = advance_engine_clock(now, BLOCK_MS, BLOCK_FRAC, &step);
  EXPECT_EQ(now, 185);
  now = advance_engine_clock(now, BLOCK_MS, BLOCK_FRAC, &step);
  EXPECT_EQ(now, 371);  // 2 x 49783 / 65536 carries one millisecond
  for (int i = 2; i < 65536; i++)
    now = advance_engine_clock(now, BLOCK_MS, BLOCK_FRAC, &step);
  // 65536 blocks of 12173943 / 65536 ms are exactly 12173943 ms.
  EXPECT_EQ(now, 12173943);
  EXPECT_EQ(step.frac_acc, 0);
}

TEST(EngineClockTest, FastModeMultipliesWholeMillisecondsOnly) {
  ClockStep step;
  step.extra_ms = 59 * BLOCK_MS;  // -q 60
  int32_t now = advance_engine_clock(0, BLOCK_MS, BLOCK_FRAC, &step);
  EXPECT_EQ(now, 60 * 185);
  EXPECT_EQ(step.frac_acc, BLOCK_FRAC);
  // A multiplier whose step is longer than a day neither overflows nor
  // leaves the day.
  step = ClockStep{};
  step.extra_ms = int64_t{99999999} * BLOCK_MS;
  now = advance_engine_clock(1000, BLOCK_MS, BLOCK_FRAC, &step);
  EXPECT_EQ(now, (1000 + int64_t{100000000} * 185 - 1) % DAY_MS + 1);
}

TEST(EngineClockTest, MidnightItselfIsKeptAndTheStepAfterWraps) {
  ClockStep step;
  int32_t now = advance_engine_clock(DAY_MS - 185, BLOCK_MS, 0, &step);
  EXPECT_EQ(now, DAY_MS);
  now = advance_engine_clock(now, BLOCK_MS, 0, &step);
  EXPECT_EQ(now, 185);
  // A correction that takes the clock back past midnight wraps too.
  step.extra_ms = -1000;
  EXPECT_EQ(advance_engine_clock(100, BLOCK_MS, 0, &step), DAY_MS - 715);
}

TEST(DriftCorrectionTest, EngineAheadIsSpreadOverTheInterval) {
  ClockStep step;
  int32_t now = 36000000;
  DriftResult r = correct_drift(now - 500, &now, 11, &step);
  EXPECT_EQ(r.drift, -500);
  EXPECT_FALSE(r.jumped);
  EXPECT_EQ(now, 36000000);
  // -500 x 65536 / 11 = -2978909 in 16.16: each block 45 ms and 29789/65536
  // shorter, written as -46 ms plus 35747/65536.
  EXPECT_EQ(step.extra_ms * 65536 + step.extra_frac, -2978909);
  EXPECT_EQ(step.extra_ms, -46);
  EXPECT_EQ(step.extra_frac, 35747);

  r = correct_drift(now + 1000, &now, 11, &step);
  EXPECT_EQ(step.extra_ms * 65536 + step.extra_frac, 1000 * 65536 / 11);
}

TEST(DriftCorrectionTest, LimitsOfTheCorrection) {
  struct Case {
    int64_t drift;   // wall - engine
    int32_t shown;   // the drift text
    bool jumped;
  };
  const Case cases[] = {
      {32767, 32767, false},        // still fits the 16.16 word
      {-32767, -32767, false},
      {32768, 32768, true},         // caught up at once
      {-40000, -40000, true},
      {43200000, 43200000, true},   // the edge of the window
      {43200001, 0, false},         // beyond 12 hours: no drift at all
      {-43200001, 0, false},
  };
  for (const Case& c : cases) {
    const int32_t engine = 43200000;
    int32_t now = engine;
    int32_t wall = static_cast<int32_t>(engine + c.drift);
    ClockStep step;
    step.extra_ms = 7;  // left over from an earlier interval
    DriftResult r = correct_drift(wall, &now, 11, &step);
    EXPECT_EQ(r.drift, c.shown) << c.drift;
    EXPECT_EQ(r.jumped, c.jumped) << c.drift;
    if (c.jumped) {
      EXPECT_EQ(now, wall) << c.drift;
      EXPECT_EQ(step.extra_ms, 0);
      EXPECT_EQ(step.extra_frac, 0);
    } else {
      EXPECT_EQ(now, engine) << c.drift;
      EXPECT_EQ(step.extra_ms * 65536 + step.extra_frac, c.shown * int64_t{65536} / 11)
          << c.drift;
    }
  }
}

TEST(ByteBudgetTest, LengthAndRunToEnd) {
  const int32_t H = 3600000;
  BudgetInputs base{-1, false, -1, 0, 44100, 4, 0};
  struct Case {
    const char* what;
    int32_t length_ms;
    bool run_to_end;
    int32_t last, start;
    int fast;
    int frame_bytes;
    uint64_t bytes;
    bool limited = true;  // a budget of 0 is "nothing", not "no limit"
  };
  const Case cases[] = {
      {"no -L, no -E", -1, false, -1, 0, 0, 4, 0, false},
      {"-L 00:01", 60000, false, -1, 0, 1, 4, 10584000},
      {"-L 00:00 asks for nothing", 0, false, -1, 0, 1, 4, 0},
      {"-L 08:00 goes past 32 bits", 8 * H, false, -1, 0, 1, 4, 5080320000u},
      {"-L 00:01 at 8 bits", 60000, false, -1, 0, 1, 2, 5292000},
      {"-E 21:00 to 22:00", -1, true, 22 * H, 21 * H, 1, 4, 635040000},
      {"-E wraps from 23:00", -1, true, 22 * H, 23 * H, 1, 4, 23ull * 635040000},
      {"-E from 22:00 asks for nothing", -1, true, 22 * H, 22 * H, 1, 4, 0},
      {"-E with -q 1e9 is less than a frame", -1, true, 22 * H, 21 * H,
       1000000000, 4, 0},
      {"-E with -q 10", -1, true, 22 * H, 21 * H, 10, 4, 63504000},
      {"-E overrides -L", 60000, true, 22 * H, 21 * H, 1, 4, 635040000},
      {"-E in real time", -1, true, 22 * H, 21 * H, 0, 4, 635040000},
  };
  for (const Case& c : cases) {
    BudgetInputs in = base;
    in.length_ms = c.length_ms;
    in.run_to_end = c.run_to_end;
    in.last_time_ms = c.last;
    in.start_ms = c.start;
    in.fast_mult = c.fast;
    in.frame_bytes = c.frame_bytes;
    EXPECT_EQ(compute_byte_budget(in), c.bytes) << c.what;
    EXPECT_EQ(budget_is_limited(in), c.limited) << c.what;
  }
}

}  // namespace
