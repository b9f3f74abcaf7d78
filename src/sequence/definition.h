#ifndef TRELVO_SEQUENCE_DEFINITION_H_
#define TRELVO_SEQUENCE_DEFINITION_H_

#include "sequence/model.h"

constexpr int WAVE_MAX_SAMPLES = 8192;
constexpr int32_t WAVE_PEAK = 524287;

/// Parses the current line as a tone-set, block or waveform definition.
void parse_definition();

/// Turns count (>= 2) samples in 0..1 (the first half-cycle) into the table.
void build_wave_table(const double* samples, int count, WaveTable* table);

#endif  // TRELVO_SEQUENCE_DEFINITION_H_
