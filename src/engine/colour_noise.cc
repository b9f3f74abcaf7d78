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

// x after count steps: the step is affine, x -> a x + c, so its powers are
// affine too and follow by squaring.
uint32_t lcg_jump(uint32_t x, uint64_t count) {
  uint32_t mul = LCG_MUL, add = LCG_ADD;  // the step 2^k
  uint32_t acc_mul = 1, acc_add = 0;      // the steps taken so far
  while (count) {
    if (count & 1) {
      acc_mul = acc_mul * mul;
      acc_add = acc_add * mul + add;
    }
    add = add * mul + add;
    mul = mul * mul;
    count >>= 1;
  }
  return x * acc_mul + acc_add;
}

// Non-decreasing in level for every draw (level - (level >> 8) is, and so
// is the clamp): two levels never cross, which brown_catch_up relies on.
inline int32_t brown_step(int32_t level, uint32_t x) {
  int32_t w = static_cast<int32_t>(x) >> 16;
  int32_t next = level - (level >> BROWN_LEAK_SHIFT) + w;
  return std::clamp(next, -BROWN_LEVEL_BOUND, BROWN_LEVEL_BOUND);
}

// 3/8 brings the level's RMS (about 2.14e5: 18919 per draw, times
// sqrt(1 / (1 - (1 - 2^-8)^2))) to pink noise's 8.0e4.  The clamp is 6.5
// standard deviations out and keeps the sample on the common scale.
inline int32_t brown_sample(int32_t level) {
  return std::clamp((3 * level) >> 3, -SAMPLE_PEAK, SAMPLE_PEAK);
}

// Stretches up to this long are simply walked.
constexpr uint64_t BROWN_WALK_MAX = 16384;

// A skipped stretch of brown noise.  Its draws are known (the generator
// jumps), the level before it matters less and less: two levels walked
// through the same draws close in on each other and, being integers, meet.
// So the stretch's last k draws are walked from the lowest and from the
// highest level there is; since levels never cross, the true level lies
// between the two all along, and once they meet it is known exactly.  They
// meet within some 6000 draws at the 2^-8 leak; k doubles in the rare case
// they have not, and a stretch no longer than k is walked from the level
// itself.
void brown_catch_up() {
  uint64_t n = brown.skipped;
  if (n == 0) return;
  brown.skipped = 0;
  for (uint64_t k = BROWN_WALK_MAX; k < n; k *= 2) {
    uint32_t x = lcg_jump(brown.draw, n - k);
    int32_t low = -BROWN_LEVEL_BOUND, high = BROWN_LEVEL_BOUND;
    uint64_t i = 0;
    for (; i < k && low != high; i++) {
      x = lcg_next(x);
      low = brown_step(low, x);
      high = brown_step(high, x);
    }
    if (low != high) continue;
    for (; i < k; i++) {
      x = lcg_next(x);
      low = brown_step(low, x);
    }
    brown.draw = x;
    brown.level = low;
    return;
  }
  uint32_t x = brown.draw;
  int32_t level = brown.level;
  for (uint64_t i = 0; i < n; i++) {
    x = lcg_next(x);
    level = brown_step(level, x);
  }
  brown.draw = x;
  brown.level = level;
}

}  // namespace

void white_fill(int32_t* dest, int count) {
  if (white.skipped) {
    white.draw = lcg_jump(white.draw, white.skipped);
    white.skipped = 0;
  }
  uint32_t x = white.draw;
  for (int i = 0; i < count; i++) {
    x = lcg_next(x);
    dest[i] = static_cast<int32_t>(x) >> 12;
  }
  white.draw = x;
}

void brown_fill(int32_t* dest, int count) {
  brown_catch_up();
  uint32_t x = brown.draw;
  int32_t level = brown.level;
  for (int i = 0; i < count; i++) {
    x = lcg_next(x);
    level = brown_step(level, x);
    dest[i] = brown_sample(level);
  }
  brown.draw = x;
  brown.level = level;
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
