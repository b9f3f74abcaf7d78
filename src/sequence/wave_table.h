// The waveform table builder: the samples of a waveform definition become
// one band-limited cycle of WAVE_TABLE_LEN entries.
#ifndef TRELVO_SEQUENCE_WAVE_TABLE_H_
#define TRELVO_SEQUENCE_WAVE_TABLE_H_

#include "sequence/model.h"

/// The peak of every built table: its entries lie in -WAVE_PEAK..WAVE_PEAK.
constexpr int32_t WAVE_PEAK = 524287;

/// Turns count (>= 2) samples in 0..1 (the first half-cycle) into the table.
/// The same samples give the same table bit for bit on every build.
void build_wave_table(const double* samples, int count, WaveTable* table);

#endif  // TRELVO_SEQUENCE_WAVE_TABLE_H_
