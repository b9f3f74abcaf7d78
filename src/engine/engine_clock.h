// The engine clock's arithmetic: the 16.16 step of every block, the drift
// correction against the wall clock, and the byte budget of a run.  Kept
// apart from the run loop so that each rule can be checked on its own.
#ifndef TRELVO_ENGINE_ENGINE_CLOCK_H_
#define TRELVO_ENGINE_ENGINE_CLOCK_H_

#include <cstdint>

constexpr int32_t DAY_MS = 86400000;
// Drifts beyond half a day (the wall clock was set) count as none.
constexpr int32_t DRIFT_WINDOW_MS = 43200000;
// From this drift on, the 16.16 correction of one block no longer fits in 32
// bits; such a drift (a suspend, a clock set by minutes) is caught up at once.
constexpr int32_t DRIFT_JUMP_MS = 32768;

/// What every block adds to the engine clock besides its own duration.
struct ClockStep {
  int64_t extra_ms = 0;    // whole ms; (N - 1) x block_ms in fast mode
  int32_t extra_frac = 0;  // 1/65536 ms, 0..65535
  int32_t frac_acc = 0;    // the carried fraction, 0..65535
};

/// The clock after one block of block_ms + block_ms_frac / 65536 ms plus the
/// step's extra.  The result lies in 0..DAY_MS: exactly DAY_MS is kept (it
/// reads as midnight), anything beyond a day or below 0 is wrapped.
int32_t advance_engine_clock(int32_t now, int block_ms, int block_ms_frac,
                             ClockStep* step);

/// What one drift measurement did.
struct DriftResult {
  int32_t drift;  // wall - engine in ms, 0 outside the 12-hour window
  bool jumped;    // caught up at once instead of spread over the interval
};

/// Measures the engine clock *now against wall_ms.  A drift under
/// DRIFT_JUMP_MS is spread over the next `blocks` blocks as a 16.16
/// correction (step's extra); a larger one sets *now to wall_ms at once and
/// clears the extra.
DriftResult correct_drift(int32_t wall_ms, int32_t* now, int blocks,
                          ClockStep* step);

/// The inputs of the byte budget, as the settings and the output hold them.
struct BudgetInputs {
  int32_t length_ms;  // -L, or -1
  bool run_to_end;    // -E
  int32_t last_time_ms;
  int32_t start_ms;
  int rate;
  int frame_bytes;
  int fast_mult;  // 0 in real-time mode
};

/// Bytes the run may write: from -L's length, overridden by -E's span from
/// the start to the last time line (sequence time, so divided by the fast
/// multiplier).  Counted in 64 bits, so no length overflows.  Without -L and
/// -E it is 0, which then means no limit; with either, 0 is a length that
/// works out to nothing (-L 00:00, an -E span of 0, a span cut below one
/// frame by a large -q), see budget_is_limited.
uint64_t compute_byte_budget(const BudgetInputs& in);

/// True when -L or -E asked for a length: a budget of 0 then means nothing
/// to write, never "forever".
bool budget_is_limited(const BudgetInputs& in);

#endif  // TRELVO_ENGINE_ENGINE_CLOCK_H_
