// White and brown noise.  Both draw from a 32-bit linear congruential
// generator: its top bits are uniform and cheap, and it can be moved on by
// any number of steps in 32 squarings, which is what lets an unheard
// stretch go undrawn.  Brown noise is the draws summed with a leak; its level
// after a long stretch is found without walking all of it (see
// brown_catch_up), so skipping stays exact for it too.
#include "engine/colour_noise.h"

#include <algorithm>

namespace {

constexpr uint32_t LCG_MUL = 1664525u;
constexpr uint32_t LCG_ADD = 1013904223u;
// Two starts far apart in the generator's one cycle of 2^32, so that the
// two colours are not the same noise shifted in time.
constexpr uint32_t WHITE_START = 1u;
constexpr uint32_t BROWN_START = 0x9e3779b9u;
constexpr int32_t SAMPLE_PEAK = 524287;

ColourNoise white{WHITE_START, 0, 0};
ColourNoise brown{BROWN_START, 0, 0};

inline uint32_t lcg_next(uint32_t x) { return x * LCG_MUL + LCG_ADD; }

/// The affine step x -> mul x + add of some number of draws.
struct LcgStep {
  uint32_t mul, add;
};

// The step of `count` draws: the step is affine, so its powers are affine
// too and follow by squaring.
constexpr LcgStep lcg_power(uint64_t count) {
  LcgStep power{LCG_MUL, LCG_ADD};  // the step of 2^k draws
  LcgStep acc{1, 0};                // the draws taken so far
  while (count) {
    if (count & 1) acc = LcgStep{acc.mul * power.mul, acc.add * power.mul + power.add};
    power = LcgStep{power.mul * power.mul, power.add * power.mul + power.add};
    count >>= 1;
  }
  return acc;
}

uint32_t lcg_jump(uint32_t x, uint64_t count) {
  LcgStep step = lcg_power(count);
  return x * step.mul + step.add;
}

/// Four draws in a row, each the one before stepped once, moved on four
/// draws at a time: four multiplies in flight instead of one chain of them.
struct DrawLanes {
  static constexpr LcgStep STEP4 = lcg_power(4);
  uint32_t a, b, c, d;
  explicit DrawLanes(uint32_t x)
      : a(lcg_next(x)), b(lcg_next(a)), c(lcg_next(b)), d(lcg_next(c)) {}
  void advance() {
    a = a * STEP4.mul + STEP4.add;
    b = b * STEP4.mul + STEP4.add;
    c = c * STEP4.mul + STEP4.add;
    d = d * STEP4.mul + STEP4.add;
  }
};

// Non-decreasing in level for every draw (level - (level >> 8) is): two
// levels never cross, which brown_catch_up relies on.  From within
// +-BROWN_LEVEL_BOUND it stays within it (B - (B >> 8) + 32767 < B, and so
// at -B), so no clamp is needed on the way.
inline int32_t brown_step(int32_t level, uint32_t x) {
  return level - (level >> BROWN_LEAK_SHIFT) + (static_cast<int32_t>(x) >> 16);
}

// 3/8 brings the level's RMS (about 2.14e5: 18919 per draw, times
// sqrt(1 / (1 - (1 - 2^-8)^2))) to pink noise's 8.0e4.  The clamp is 6.5
// standard deviations out and keeps the sample on the common scale.
inline int32_t brown_sample(int32_t level) {
  return std::clamp((3 * level) >> 3, -SAMPLE_PEAK, SAMPLE_PEAK);
}

// Walks the level over count draws; dest, when given, takes the samples.
void brown_walk(ColourNoise& g, uint64_t count, int32_t* dest) {
  DrawLanes lanes(g.draw);
  int32_t level = g.level;
  uint64_t i = 0;
  auto step = [&](uint32_t x) {
    level = brown_step(level, x);
    if (dest) dest[i] = brown_sample(level);
    i++;
  };
  for (; i + 4 <= count;) {
    step(lanes.a);
    step(lanes.b);
    step(lanes.c);
    step(lanes.d);
    g.draw = lanes.d;
    lanes.advance();
  }
  const uint32_t rest[3] = {lanes.a, lanes.b, lanes.c};
  for (int k = 0; i < count; k++) {
    step(rest[k]);
    g.draw = rest[k];
  }
  g.level = level;
}

// A skipped stretch of brown noise.  Its draws are known (the generator
// jumps), the level before it matters less and less: two levels walked
// through the same draws close in on each other and, being integers, meet.
// So the stretch's last k draws are walked from the lowest and from the
// highest level there is; since levels never cross, the true level lies
// between the two all along, and once they meet it is known exactly.  At
// the 2^-8 leak they meet within 3800 to 6200 draws (2000 trials); k
// doubles in the rare case they have not, and a stretch no longer than k is
// simply walked from the level itself.  Either way a catch-up costs at
// most some 8192 steps, whatever the stretch.
constexpr uint64_t BROWN_BOUND_WALK = 8192;

void brown_catch_up() {
  uint64_t n = brown.skipped;
  if (n == 0) return;
  brown.skipped = 0;
  for (uint64_t k = BROWN_BOUND_WALK; k < n; k *= 2) {
    uint32_t x = lcg_jump(brown.draw, n - k);
    int32_t low = -BROWN_LEVEL_BOUND, high = BROWN_LEVEL_BOUND;
    uint64_t done = 0;
    while (done + 4 <= k && low != high) {
      DrawLanes lanes(x);
      for (uint32_t d : {lanes.a, lanes.b, lanes.c, lanes.d}) {
        low = brown_step(low, d);
        high = brown_step(high, d);
      }
      x = lanes.d;
      done += 4;
    }
    if (low != high) continue;
    brown.draw = x;
    brown.level = low;
    brown_walk(brown, k - done, nullptr);
    return;
  }
  brown_walk(brown, n, nullptr);
}

}  // namespace

void white_fill(int32_t* dest, int count) {
  if (white.skipped) {
    white.draw = lcg_jump(white.draw, white.skipped);
    white.skipped = 0;
  }
  DrawLanes lanes(white.draw);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dest[i] = static_cast<int32_t>(lanes.a) >> 12;
    dest[i + 1] = static_cast<int32_t>(lanes.b) >> 12;
    dest[i + 2] = static_cast<int32_t>(lanes.c) >> 12;
    dest[i + 3] = static_cast<int32_t>(lanes.d) >> 12;
    white.draw = lanes.d;
    lanes.advance();
  }
  const uint32_t rest[3] = {lanes.a, lanes.b, lanes.c};
  for (int k = 0; i < count; i++, k++) {
    dest[i] = static_cast<int32_t>(rest[k]) >> 12;
    white.draw = rest[k];
  }
}

void brown_fill(int32_t* dest, int count) {
  brown_catch_up();
  if (count > 0) brown_walk(brown, static_cast<uint64_t>(count), dest);
}

void white_skip(int64_t count) {
  if (count > 0) white.skipped += static_cast<uint64_t>(count);
}

void brown_skip(int64_t count) {
  if (count > 0) brown.skipped += static_cast<uint64_t>(count);
}

void reset_colour_noise() {
  white = ColourNoise{WHITE_START, 0, 0};
  brown = ColourNoise{BROWN_START, 0, 0};
}

const ColourNoise& white_state() { return white; }
const ColourNoise& brown_state() { return brown; }
