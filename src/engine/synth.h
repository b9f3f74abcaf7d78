#ifndef TRELVO_ENGINE_SYNTH_H_
#define TRELVO_ENGINE_SYNTH_H_

#include <cstdint>

extern uint16_t dither_state;

/// Mixes one block from the channels, converts it and writes it; ends the run
/// (exit_program(0)) when the byte budget is used up.
void synth_block();

#endif  // TRELVO_ENGINE_SYNTH_H_
