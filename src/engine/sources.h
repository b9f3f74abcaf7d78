// The raw signals: the sine table, pink noise with its history, and the read
// side of the mix-input ring.
#ifndef TRELVO_ENGINE_SOURCES_H_
#define TRELVO_ENGINE_SOURCES_H_

#include <atomic>
#include <cstdint>

constexpr int SINE_TABLE_LEN = 16384;
constexpr int NOISE_HISTORY_LEN = 256;
constexpr int PINK_STAGES = 9;
constexpr int MIX_POLL_MS = 100;

// One cycle, peaks +-524287, indexed like the waveform tables; null until
// build_sine_table, which the first engine_reset_run_state calls.
extern int32_t* sine_table;
// The last NOISE_HISTORY_LEN pink-noise samples, a ring the generator writes
// at noise_history_index (which then points at the oldest entry); spinning
// noise reads it at its lags.  Carried across blocks and runs.
// The history is current after pink_next, pink_fill and pink_catch_up; after
// pink_skip it lags until one of them runs.
extern int32_t noise_history[NOISE_HISTORY_LEN];
extern uint8_t noise_history_index;
// Set by start_mix_input (mix_input.h) before the first block of a run with
// a mix input, cleared by close_mix_input; synthesis reads the ring while set.
extern int mix_input_active;

/// Allocates and fills the sine table (peaks +-524287).
void build_sine_table();

/// The next pink-noise sample; also appends it to the noise history.
int32_t pink_next();

/// Fills dest with the next count pink-noise samples, exactly as count calls
/// of pink_next would (history included), without the per-call overhead.
void pink_fill(int32_t* dest, int count);

/// Passes over the next count samples as if they had been drawn and thrown
/// away; costs nothing until the next draw or pink_catch_up.
void pink_skip(int64_t count);

/// Brings the generator and the history up to the samples skipped: a jump
/// of a few steps per stage, then the last (up to) 256 of them drawn.
void pink_catch_up();

/// Tests and benchmarks: puts the pink-noise generator and its history back
/// to the state they have when the process starts.
void reset_pink_noise();

/// The shared ring a mix-input producer fills.  The producer stores values
/// before it advances write_index and never lets write_index catch up with
/// read_index (equal indexes mean empty, so at most size - 1 values wait).
struct MixRing {
  int32_t* buffer = nullptr;
  int size = 0;  // a power of two
  std::atomic<int> write_index{0};
  std::atomic<int> read_index{0};
  std::atomic<bool> end_of_stream{false};
  int poll_ms = MIX_POLL_MS;
};

// The one mix-input ring: its producer writes it, synth_block reads it
// through read_mix while mix_input_active is set.
extern MixRing mix_ring;

/// Copies up to count values of the mix ring to dest; returns how many.
/// Waits in short naps while the ring is empty; stops early at the end of the
/// stream; more than 10 s without data is fatal.
int read_mix(int32_t* dest, int count);

#endif  // TRELVO_ENGINE_SOURCES_H_
