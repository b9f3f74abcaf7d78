// The raw signals: the sine table, pink noise with its history, and the read
// side of the mix-input ring.
#ifndef TRELVO_ENGINE_SOURCES_H_
#define TRELVO_ENGINE_SOURCES_H_

#include <cstdint>

constexpr int SINE_TABLE_LEN = 16384;
constexpr int NOISE_HISTORY_LEN = 256;

extern int32_t* sine_table;  // null until build_sine_table
extern int32_t noise_history[NOISE_HISTORY_LEN];
extern uint8_t noise_history_index;  // the oldest entry
extern int mix_input_active;         // never set: no mix producer exists

/// Allocates and fills the sine table (peaks +-524287).
void build_sine_table();

/// The next pink-noise sample; also appends it to the noise history.
int32_t pink_next();

/// Copies up to count values of the mix ring to dest; returns how many.
int read_mix(int32_t* dest, int count);

#endif  // TRELVO_ENGINE_SOURCES_H_
