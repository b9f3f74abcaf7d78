// The definition parser: a line "name: ..." becomes a named tone-set, the
// head of a block (whose lines it reads on), or a waveform table.
#ifndef TRELVO_SEQUENCE_DEFINITION_H_
#define TRELVO_SEQUENCE_DEFINITION_H_

#include "sequence/model.h"

constexpr int WAVE_MAX_SAMPLES = 8192;

/// Parses the current line as a tone-set, block or waveform definition.
/// A block reads its lines with next_line.  Every error is fatal.
void parse_definition();

#endif  // TRELVO_SEQUENCE_DEFINITION_H_
