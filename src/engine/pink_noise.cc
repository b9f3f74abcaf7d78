// Pink noise: a white draw plus nine stages, stage k heading for a fresh
// random target every 2^(k+1) samples in equal steps.  The straightforward
// form walks all nine stages every sample; this one keeps the sum of the
// stage values and the sum of their increments, so a sample costs one white
// draw, one addition of the increment sum, and the refresh of the (on
// average one) stages whose period ends here.  Every sample is bit-identical
// to the straightforward form.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "engine/sources.h"

int32_t noise_history[NOISE_HISTORY_LEN];
uint8_t noise_history_index;

namespace {

// The seed runs seed := seed * 75 mod 131074 from 2.  Halved, that is
// s := s * 75 mod 65537, and 75 is a primitive root of the prime 65537, so
// the seed walks one fixed cycle of 65536 values.  The draws
// (seed - 65535) * 3276 are tabled once, at compile time; the generator only
// keeps its position in the cycle, which takes the serial multiply-and-divide
// off the per-sample path.
constexpr int DRAW_CYCLE = 65536;

constexpr std::array<int32_t, DRAW_CYCLE> make_draw_table() {
  std::array<int32_t, DRAW_CYCLE> draws{};
  int32_t seed = 2;
  for (int j = 0; j < DRAW_CYCLE; j++) {
    seed = (seed * 75) % 131074;
    draws[j] = (seed - 65535) * 3276;
  }
  return draws;
}

constexpr std::array<int32_t, DRAW_CYCLE> kDraws = make_draw_table();
static_assert(kDraws[0] == (150 - 65535) * 3276);
static_assert(kDraws[DRAW_CYCLE - 1] == (2 - 65535) * 3276,
              "75 must be a primitive root of 65537");

/// The generator's whole state.  value[k] is stage k's value right after its
/// latest refresh; its present value is that plus inc[k] per sample since.
struct PinkNoise {
  uint32_t counter = 0;     // samples drawn
  uint32_t draw_index = 0;  // position in the seed cycle
  int32_t value[PINK_STAGES] = {};
  int32_t inc[PINK_STAGES] = {};
  int32_t value_sum = 0;  // sum of the stages' present values
  int32_t inc_sum = 0;    // sum of inc[]
};

PinkNoise pink;

inline int32_t pink_step(PinkNoise& p) {
  uint32_t n = p.counter++;
  uint32_t j = p.draw_index;
  int32_t white = kDraws[j];
  j = (j + 1) & (DRAW_CYCLE - 1);
  if (n & 1) {
    int refresh = std::min(std::countr_one(n), PINK_STAGES);
    for (int k = 0; k < refresh; k++) {
      int32_t target = kDraws[j];
      j = (j + 1) & (DRAW_CYCLE - 1);
      int32_t span = 2 << k;
      // The stage was refreshed exactly span samples ago and has ramped
      // span - 1 times since; this sample's step is the new increment.
      int32_t before = p.value[k] + p.inc[k] * (span - 1);
      int32_t inc = (target - before) / span;
      p.value[k] = before + inc;
      p.inc_sum += inc - p.inc[k];
      p.inc[k] = inc;
    }
  }
  p.draw_index = j;
  p.value_sum += p.inc_sum;
  return (white + p.value_sum) >> 12;
}

}  // namespace

int32_t pink_next() {
  int32_t sample = pink_step(pink);
  noise_history[noise_history_index++] = sample;
  return sample;
}

void pink_fill(int32_t* dest, int count) {
  PinkNoise p = pink;  // a local copy stays in registers
  uint8_t h = noise_history_index;
  for (int i = 0; i < count; i++) {
    int32_t sample = pink_step(p);
    dest[i] = sample;
    noise_history[h++] = sample;
  }
  pink = p;
  noise_history_index = h;
}

void reset_pink_noise() {
  pink = PinkNoise{};
  std::fill(std::begin(noise_history), std::end(noise_history), 0);
  noise_history_index = 0;
}
