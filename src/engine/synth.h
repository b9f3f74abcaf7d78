// Block synthesis: the per-frame mix of the 16 channels with dither, the
// sample formats, and the byte budget.
#ifndef TRELVO_ENGINE_SYNTH_H_
#define TRELVO_ENGINE_SYNTH_H_

#include <cstdint>

// The dither generator, d := d * 26125 - 3233 (mod 2^16), stepped once a
// frame by synth_frames.  0 when the process starts and carried on across
// blocks and runs; only tests set it.
extern uint16_t dither_state;

// The isochronic gate over one pulse of ISO_GATE_LEN steps (the gate's
// phase >> 16, like the sine table's index): a raised-cosine rise over the
// first ISO_GATE_EDGE steps, full level to the half, a raised-cosine fall
// over the next ISO_GATE_EDGE, then silence.  Half the pulse is on (the
// half-level points are half a pulse apart), and each edge takes an eighth
// of it: 12.5 ms at 10 Hz, still 3 ms at 40 Hz, long enough not to click.
constexpr int ISO_GATE_LEN = 16384;
constexpr int ISO_GATE_EDGE = ISO_GATE_LEN / 8;
constexpr int ISO_GATE_SHIFT = 15;
constexpr int32_t ISO_GATE_PEAK = 1 << ISO_GATE_SHIFT;

/// The gate's level at step index (0 to ISO_GATE_LEN - 1), 0 to
/// ISO_GATE_PEAK: int(32768 x 0.5 x (1 -+ cos(pi x step / ISO_GATE_EDGE))).
int32_t iso_gate(int index);

/// Mixes `frames` stereo frames from the channels into dest (2 x frames
/// signed 16-bit values, left first), drawing one pink-noise sample and one
/// dither value per frame and carrying the channels' phases and bells on.
/// mix holds 2 x frames mix-input values, or is null for silence; mix_peak
/// bounds their magnitudes, or is negative when nothing bounds them (the
/// sums are then 64-bit).
void synth_frames(int16_t* dest, int frames, const int32_t* mix,
                  int64_t mix_peak = -1);

/// Turns count 16-bit values into unsigned 8-bit samples (high byte + 128),
/// packed into the first count bytes of the same buffer.
void pack_8bit(int16_t* samples, int count);

/// Mixes one block from the channels, converts it and writes it; ends the run
/// (exit_program(0)) when the byte budget is used up.
void synth_block();

#endif  // TRELVO_ENGINE_SYNTH_H_
