#include "engine/engine_clock.h"

#include <cmath>
#include <cstdlib>

int32_t advance_engine_clock(int32_t now, int block_ms, int block_ms_frac,
                             ClockStep* step) {
  int64_t ms = block_ms + step->extra_ms;
  int32_t acc = step->frac_acc + block_ms_frac + step->extra_frac;
  if (acc >= 65536) {
    ms += acc >> 16;
    acc &= 0xffff;
  }
  step->frac_acc = acc;
  int64_t t = now + ms;
  // A single step never reaches two days except in fast mode with a huge
  // multiplier, and never goes below 0 except when a large drift is being
  // taken back; both wrap like any other clock.
  if (t > DAY_MS) t = (t - 1) % DAY_MS + 1;
  if (t < 0) t = (t % DAY_MS + DAY_MS) % DAY_MS;
  return static_cast<int32_t>(t);
}

DriftResult correct_drift(int32_t wall_ms, int32_t* now, int blocks,
                          ClockStep* step) {
  int64_t drift = static_cast<int64_t>(wall_ms) - *now;
  if (std::llabs(drift) > DRIFT_WINDOW_MS) drift = 0;
  if (std::llabs(drift) >= DRIFT_JUMP_MS) {
    // Spreading minutes or hours over two seconds would race through the
    // sequence audibly; one clean jump puts the sound where the day is.
    *now = wall_ms;
    step->extra_ms = 0;
    step->extra_frac = 0;
    return {static_cast<int32_t>(drift), true};
  }
  // drift x 65536 / blocks, truncated toward zero, as a 16.16 value: the
  // whole part rounds toward minus infinity, the fraction is its low bits.
  int64_t corr = drift * 65536 / blocks;
  step->extra_ms = corr >> 16;
  step->extra_frac = static_cast<int32_t>(corr & 0xffff);
  return {static_cast<int32_t>(drift), false};
}

namespace {

// A double count converted by truncation; negative values give 0.
uint64_t count_of(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

}  // namespace

bool budget_is_limited(const BudgetInputs& in) {
  return in.length_ms != -1 || in.run_to_end;
}

uint64_t compute_byte_budget(const BudgetInputs& in) {
  uint64_t bytes = 0;
  const uint64_t frame_bytes = static_cast<uint64_t>(in.frame_bytes);
  if (in.length_ms != -1) {
    // -L 00:00 asks for nothing, not for the 32-bit all-ones a run starts
    // with: a length of 0 writes no audio.
    double frames = static_cast<double>(in.length_ms) * in.rate * 0.001;
    bytes = frame_bytes * count_of(frames);
  }
  if (in.run_to_end) {
    int32_t span = in.last_time_ms - in.start_ms;
    if (span < 0) span += DAY_MS;
    int divisor = in.fast_mult ? in.fast_mult : 1;
    double frames = static_cast<double>(span) * in.rate * 0.001 / divisor;
    bytes = frame_bytes * count_of(frames);
  }
  return bytes;
}
