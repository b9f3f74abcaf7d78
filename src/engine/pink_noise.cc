// Pink noise: a white draw plus nine stages, stage k heading for a fresh
// random target every 2^(k+1) samples in equal steps.  The straightforward
// form walks all nine stages every sample; this one keeps the sum of the
// stage values and the sum of their increments, so a sample costs one white
// draw, one addition of the increment sum, and the refresh of the (on
// average one) stages whose period ends here.  Every sample is bit-identical
// to the straightforward form.
//
// Stretches that nobody hears are not drawn at all: pink_skip only counts
// them, and the next draw (or a reader of the history) jumps the state
// forward in a fixed number of steps per stage, then draws the last 256
// samples of the stretch into the history, which spinning noise reads.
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
  uint64_t skipped = 0;   // samples passed over and not yet caught up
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

// Jumping over a stretch.  Between two refreshes a stage walks from its
// value before the refresh, b, by trunc((t - b) / P) per sample for P =
// 2^(k+1) samples, so its next value before a refresh is t - rem(t - b, P):
// the target t moved toward b to the nearest value that is congruent to b
// modulo P.  Hence b modulo P never changes, and the only other thing the
// next b takes from the old one is which side of t it lies on.  After one
// refresh b lies within P of that refresh's target; targets are distinct
// multiples of 3276 whose seeds differ (two refreshes of one stage are at
// most 1031 draws apart, well inside the 65536-draw cycle), so they are at
// least 6552 apart, more than P.  So a stage's state after a stretch with r
// refreshes follows exactly from its present state and the targets of its
// last min(r, 3) refreshes, replayed as if they came next: the first replay
// puts b within P of the right target, with the right residue, and the
// second and third are then exact.

// Draws taken by the samples from n to n + count - 1: one white draw each,
// and one per stage refresh (stage k refreshes where the low k + 1 bits of
// the counter are all 1).
inline uint64_t draws_between(uint32_t n, uint64_t count) {
  uint64_t draws = count;
  for (int k = 0; k < PINK_STAGES; k++) {
    uint64_t period_mask = (uint64_t{2} << k) - 1;
    draws += ((n & period_mask) + count) >> (k + 1);
  }
  return draws;
}

// Moves p forward by count samples without producing them.
void pink_jump(PinkNoise& p, uint64_t count) {
  if (count == 0) return;
  const uint32_t n = p.counter;
  for (int k = 0; k < PINK_STAGES; k++) {
    const int shift = k + 1;
    const uint64_t period = uint64_t{1} << shift;
    const uint64_t phase = n & (period - 1);
    const uint64_t refreshes = (phase + count) >> shift;
    for (uint64_t q = refreshes > 3 ? refreshes - 2 : 1; q <= refreshes; q++) {
      // The q-th refresh in the stretch is at this offset from n; its target
      // is the draw after the white one and those of stages 0 to k - 1.
      uint64_t at = q * period - 1 - phase;
      uint64_t draw = p.draw_index + draws_between(n, at) + 1 + k;
      int32_t inc_sum = 0;
      refresh_stage(p, k, kDraws[draw & (DRAW_CYCLE - 1)], inc_sum);
    }
  }
  p.draw_index =
      static_cast<uint32_t>((p.draw_index + draws_between(n, count)) & (DRAW_CYCLE - 1));
  p.counter = static_cast<uint32_t>(n + count);
  // Stage k has stepped (counter mod P) + 1 times since its latest refresh
  // (a stage never refreshed has all zero, so the count does not matter).
  uint32_t value_sum = 0, inc_sum = 0;
  for (int k = 0; k < PINK_STAGES; k++) {
    uint32_t steps = (p.counter & ((2u << k) - 1)) + 1;
    value_sum += static_cast<uint32_t>(p.base[k]) + static_cast<uint32_t>(p.inc[k]) * steps;
    inc_sum += static_cast<uint32_t>(p.inc[k]);
  }
  p.value_sum = static_cast<int32_t>(value_sum);
  p.inc_sum = static_cast<int32_t>(inc_sum);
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
  int32_t last0, last1;  // the latest targets of stages 0 and 1
  int32_t value_sum, inc_sum;
  uint32_t counter, draw_index;
};

// Every draw is a multiple of 3276 = 4 x 819, so of 2 and 4, the periods of
// stages 0 and 1.  From 0 such a stage walks exactly onto its target in its
// period, and its next walk starts there: the value before a refresh is the
// previous target, and the step (target - previous) / 2^(k+1) divides
// without remainder.  Written so, a refresh depends on two draws and not on
// the refresh before, which took the generator off its serial chain of
// four dependent refreshes per group (the slower stages do leave a remainder
// and keep the general form).
static_assert(3276 % 4 == 0);

template <int K>
inline void refresh_exact(int32_t& base, int32_t& inc, int32_t& last,
                          int32_t target, int32_t& inc_sum) {
  static_assert(K < 2);
  int32_t next = (target - last) >> (K + 1);
  base = last;
  inc_sum += next - inc;
  inc = next;
  last = target;
}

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
  // The increment sum changes only after samples 1, 3, 5 and 7, by the
  // refreshes there; each change is found on its own, in d1 to d7.
  int32_t d1 = 0, d3 = 0, d5 = 0, d7 = 0;
  refresh_exact<0>(g.base0, g.inc0, g.last0, d[2], d1);
  refresh_exact<0>(g.base0, g.inc0, g.last0, d[5], d3);
  refresh_exact<1>(g.base1, g.inc1, g.last1, d[6], d3);
  refresh_exact<0>(g.base0, g.inc0, g.last0, d[9], d5);
  refresh_exact<0>(g.base0, g.inc0, g.last0, d[12], d7);
  refresh_exact<1>(g.base1, g.inc1, g.last1, d[13], d7);
  refresh_fast<2>(g.base2, g.inc2, d[14], d7);
  int extra = std::min(std::countr_one(g.counter >> 3), PINK_STAGES - 3);
  for (int k = 0; k < extra; k++) refresh_stage(p, 3 + k, d[15 + k], d7);
  // Sample t's stage sum is the group's start plus the increment sums of
  // samples 0 to t.  Summed as a tree, in wrapping arithmetic (the sums
  // themselves stay in range), only the two totals carry on to the next
  // group, instead of a chain of eight additions.
  const uint32_t v = static_cast<uint32_t>(g.value_sum);
  const uint32_t i0 = static_cast<uint32_t>(g.inc_sum);
  const uint32_t i1 = i0 + static_cast<uint32_t>(d1);
  const uint32_t i3 = i1 + static_cast<uint32_t>(d3);
  const uint32_t i5 = i3 + static_cast<uint32_t>(d5);
  const uint32_t i7 = i5 + static_cast<uint32_t>(d7);
  const uint32_t v0 = v + i0;
  const uint32_t v2 = v0 + 2 * i1;
  const uint32_t v4 = v2 + 2 * i3;
  const uint32_t v6 = v4 + 2 * i5;
  auto emit = [&](int at, int32_t white, uint32_t sum) {
    out[at] = static_cast<int32_t>(static_cast<uint32_t>(white) + sum) >> 12;
  };
  emit(0, d[0], v0);
  emit(1, d[1], v0 + i1);
  emit(2, d[3], v2);
  emit(3, d[4], v2 + i3);
  emit(4, d[7], v4);
  emit(5, d[8], v4 + i5);
  emit(6, d[10], v6);
  emit(7, d[11], v6 + i7);
  g.counter += 8;
  g.draw_index = (g.draw_index + 15 + extra) & (DRAW_CYCLE - 1);
  g.value_sum = static_cast<int32_t>(v6 + i7);
  g.inc_sum = static_cast<int32_t>(i7);
}

// Runs `groups` eight-sample groups from p's state into out.
void pink_groups(PinkNoise& p, int32_t* out, int groups) {
  // The latest target is where the latest walk ends.
  const int32_t last0 = static_cast<int32_t>(static_cast<uint32_t>(p.base[0]) +
                                             (static_cast<uint32_t>(p.inc[0]) << 1));
  const int32_t last1 = static_cast<int32_t>(static_cast<uint32_t>(p.base[1]) +
                                             (static_cast<uint32_t>(p.inc[1]) << 2));
  GroupState g{p.base[0], p.inc[0],    p.base[1], p.inc[1],
               p.base[2], p.inc[2],    last0,     last1,
               p.value_sum, p.inc_sum, p.counter, p.draw_index};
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

// count samples into dest and the history, from the caught-up state.
void fill_samples(int32_t* dest, int count) {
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

}  // namespace

void pink_catch_up() {
  uint64_t skipped = pink.skipped;
  if (skipped == 0) return;
  pink.skipped = 0;
  // Of the stretch only its last 256 samples can still be in the history.
  int drawn = static_cast<int>(std::min<uint64_t>(skipped, NOISE_HISTORY_LEN));
  pink_jump(pink, skipped - drawn);
  noise_history_index = static_cast<uint8_t>(noise_history_index + (skipped - drawn));
  int32_t tail[NOISE_HISTORY_LEN];
  fill_samples(tail, drawn);
}

void pink_skip(int64_t count) {
  if (count > 0) pink.skipped += static_cast<uint64_t>(count);
}

int32_t pink_next() {
  pink_catch_up();
  int32_t sample = pink_step(pink);
  noise_history[noise_history_index++] = sample;
  return sample;
}

void pink_fill(int32_t* dest, int count) {
  pink_catch_up();
  fill_samples(dest, count);
}

void reset_pink_noise() {
  pink = PinkNoise{};
  std::fill(std::begin(noise_history), std::end(noise_history), 0);
  noise_history_index = 0;
}
