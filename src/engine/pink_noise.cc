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
// The start of the cycle repeats after its end, so that a group of eight
// samples (at most 21 draws) reads on without wrapping its index.
constexpr int DRAW_PAD = 32;

constexpr std::array<int32_t, DRAW_CYCLE + DRAW_PAD> make_draw_table() {
  std::array<int32_t, DRAW_CYCLE + DRAW_PAD> draws{};
  int32_t seed = 2;
  for (int j = 0; j < DRAW_CYCLE; j++) {
    seed = (seed * 75) % 131074;
    draws[j] = (seed - 65535) * 3276;
  }
  for (int j = 0; j < DRAW_PAD; j++) draws[DRAW_CYCLE + j] = draws[j];
  return draws;
}

constexpr std::array<int32_t, DRAW_CYCLE + DRAW_PAD> kDraws = make_draw_table();
static_assert(kDraws[0] == (150 - 65535) * 3276);
static_assert(kDraws[DRAW_CYCLE - 1] == (2 - 65535) * 3276,
              "75 must be a primitive root of 65537");

/// The generator's whole state.  base[k] is stage k's value just before the
/// step of its latest refresh; its present value is that plus inc[k] for
/// every sample since, the refreshing one included.
struct PinkNoise {
  uint32_t counter = 0;     // samples drawn
  uint32_t draw_index = 0;  // position in the seed cycle
  int32_t base[PINK_STAGES] = {};
  int32_t inc[PINK_STAGES] = {};
  int32_t value_sum = 0;  // sum of the stages' present values
  int32_t inc_sum = 0;    // sum of inc[]
};

PinkNoise pink;

// x / 2^shift, truncated toward zero like the division it replaces (a
// variable divisor would cost a hardware division per stage refresh).
inline int32_t div_pow2(int32_t x, int shift) {
  int32_t bias = (x >> 31) & ((1 << shift) - 1);
  return (x + bias) >> shift;
}

// Stage k takes a new target.  Its last refresh was 2^(k+1) samples ago, so
// its value before this sample's step is the base then plus 2^(k+1) steps
// of the old increment; this sample's step is already the new increment.
// inc_sum is passed in a register.
inline void refresh_stage(PinkNoise& p, int k, int32_t target,
                          int32_t& inc_sum) {
  int shift = k + 1;
  int32_t old_inc = p.inc[k];
  int32_t before = p.base[k] + (old_inc << shift);
  int32_t inc = div_pow2(target - before, shift);
  p.base[k] = before;
  inc_sum += inc - old_inc;
  p.inc[k] = inc;
}

inline int32_t pink_step(PinkNoise& p) {
  uint32_t n = p.counter++;
  uint32_t j = p.draw_index;
  int32_t white = kDraws[j++];
  if (n & 1) {
    int refresh_count = std::min(std::countr_one(n), PINK_STAGES);
    for (int k = 0; k < refresh_count; k++)
      refresh_stage(p, k, kDraws[j++], p.inc_sum);
  }
  p.draw_index = j & (DRAW_CYCLE - 1);
  p.value_sum += p.inc_sum;
  return (white + p.value_sum) >> 12;
}

/// The state a run of eight-sample groups works on, in locals the compiler
/// keeps in registers: the three fastest stages (refreshed seven times a
/// group), the two sums and the positions.  The slower stages stay in the
/// PinkNoise record.
struct GroupState {
  int32_t base0, inc0, base1, inc1, base2, inc2;
  int32_t value_sum, inc_sum;
  uint32_t counter, draw_index;
};

template <int K>
inline void refresh_fast(int32_t& base, int32_t& inc, int32_t target,
                         int32_t& inc_sum) {
  constexpr int shift = K + 1;
  int32_t before = base + (inc << shift);
  int32_t next = div_pow2(target - before, shift);
  base = before;
  inc_sum += next - inc;
  inc = next;
}

// Eight samples from a counter that is a multiple of 8.  Within such a group
// the refreshes follow one fixed pattern (stage 0 on every odd sample, stage
// 1 on the 4th and 8th, stage 2 on the 8th), so they are written out and
// only the stages from 3 up, which the 8th sample may add, are counted.
// The draws of sample i start at a fixed offset: white first, then the
// targets of its stages in order.
inline void pink_group8(PinkNoise& p, GroupState& g, int32_t* out) {
  const int32_t* d = kDraws.data() + g.draw_index;
  int32_t v = g.value_sum;
  int32_t& i = g.inc_sum;
  auto emit = [&](int at, int32_t white) {
    v += i;
    out[at] = (white + v) >> 12;
  };
  emit(0, d[0]);
  refresh_fast<0>(g.base0, g.inc0, d[2], i);
  emit(1, d[1]);
  emit(2, d[3]);
  refresh_fast<0>(g.base0, g.inc0, d[5], i);
  refresh_fast<1>(g.base1, g.inc1, d[6], i);
  emit(3, d[4]);
  emit(4, d[7]);
  refresh_fast<0>(g.base0, g.inc0, d[9], i);
  emit(5, d[8]);
  emit(6, d[10]);
  refresh_fast<0>(g.base0, g.inc0, d[12], i);
  refresh_fast<1>(g.base1, g.inc1, d[13], i);
  refresh_fast<2>(g.base2, g.inc2, d[14], i);
  int extra = std::min(std::countr_one(g.counter >> 3), PINK_STAGES - 3);
  for (int k = 0; k < extra; k++) refresh_stage(p, 3 + k, d[15 + k], i);
  emit(7, d[11]);
  g.counter += 8;
  g.draw_index = (g.draw_index + 15 + extra) & (DRAW_CYCLE - 1);
  g.value_sum = v;
}

// Runs `groups` eight-sample groups from p's state into out.
void pink_groups(PinkNoise& p, int32_t* out, int groups) {
  GroupState g{p.base[0],    p.inc[0],   p.base[1],  p.inc[1],
               p.base[2],    p.inc[2],   p.value_sum, p.inc_sum,
               p.counter,    p.draw_index};
  for (int k = 0; k < groups; k++) pink_group8(p, g, out + 8 * k);
  p.base[0] = g.base0;
  p.inc[0] = g.inc0;
  p.base[1] = g.base1;
  p.inc[1] = g.inc1;
  p.base[2] = g.base2;
  p.inc[2] = g.inc2;
  p.value_sum = g.value_sum;
  p.inc_sum = g.inc_sum;
  p.counter = g.counter;
  p.draw_index = g.draw_index;
}

}  // namespace

int32_t pink_next() {
  int32_t sample = pink_step(pink);
  noise_history[noise_history_index++] = sample;
  return sample;
}

void pink_fill(int32_t* dest, int count) {
  PinkNoise p = pink;  // a local copy stays in registers
  int at = 0;
  while (at < count && (p.counter & 7)) dest[at++] = pink_step(p);
  int groups = (count - at) / 8;
  pink_groups(p, dest + at, groups);
  at += 8 * groups;
  while (at < count) dest[at++] = pink_step(p);
  pink = p;
  // Only the last 256 samples survive in the history.
  int first = count > NOISE_HISTORY_LEN ? count - NOISE_HISTORY_LEN : 0;
  for (int k = first; k < count; k++)
    noise_history[(noise_history_index + k) & 255] = dest[k];
  noise_history_index = static_cast<uint8_t>(noise_history_index + count);
}

void reset_pink_noise() {
  pink = PinkNoise{};
  std::fill(std::begin(noise_history), std::end(noise_history), 0);
  noise_history_index = 0;
}
