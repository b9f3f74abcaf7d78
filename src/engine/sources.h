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

extern int32_t* sine_table;  // null until build_sine_table
extern int32_t noise_history[NOISE_HISTORY_LEN];
extern uint8_t noise_history_index;  // the oldest entry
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

extern MixRing mix_ring;

/// Copies up to count values of the mix ring to dest; returns how many.
/// Waits in short naps while the ring is empty; stops early at the end of the
/// stream; more than 10 s without data is fatal.
int read_mix(int32_t* dest, int count);

#endif  // TRELVO_ENGINE_SOURCES_H_
