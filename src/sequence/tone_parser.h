// The tone-spec parser: the words of a tone-set definition become the voices
// of its tone-set.
#ifndef TRELVO_SEQUENCE_TONE_PARSER_H_
#define TRELVO_SEQUENCE_TONE_PARSER_H_

#include "sequence/model.h"

/// Fills the zero-filled tone-set from the remaining words of the current
/// line, at most VOICE_COUNT of them; a word that is no tone-spec is fatal.
void parse_tone_specs(ToneSet& tone_set);

#endif  // TRELVO_SEQUENCE_TONE_PARSER_H_
