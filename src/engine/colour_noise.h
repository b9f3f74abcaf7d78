// White and brown noise: two more integer noise sources on the scale of the
// pink generator (peaks about +-524287), each with its own state, so that
// neither moves the pink sequence or the other.
#ifndef TRELVO_ENGINE_COLOUR_NOISE_H_
#define TRELVO_ENGINE_COLOUR_NOISE_H_

#include <cstdint>

// The leak of brown noise: the level loses 2^-8 of itself every sample, a
// first-order low-pass at rate / (2 pi 256), 27 Hz at 44100 Hz.
constexpr int BROWN_LEAK_SHIFT = 8;
// The level never leaves +-BROWN_LEVEL_BOUND (steps of at most 2^15 settle
// below 2^15 x 2^8), which also bounds the catch-up of skipped stretches.
constexpr int32_t BROWN_LEVEL_BOUND = (32768 + 1) << BROWN_LEAK_SHIFT;

/// One colour's generator: a 32-bit linear congruential draw, and for brown
/// noise the leaky sum of the draws.  skipped counts the samples passed over
/// and not yet caught up.
struct ColourNoise {
  uint32_t draw;   // x := x * 1664525 + 1013904223 (mod 2^32), per sample
  int32_t level;   // brown only: the leaky sum of the draws' top 16 bits
  uint64_t skipped;
};

/// The next count white-noise samples, (int32_t) x >> 12 of each draw, as if
/// every frame since process start had drawn one (skips included).
void white_fill(int32_t* dest, int count);

/// The next count brown-noise samples: level := level - (level >> 8) +
/// ((int32_t) x >> 16), which stays within +-BROWN_LEVEL_BOUND, and the
/// sample is (3 x level) >> 3, clamped to +-524287 (the RMS of pink noise).
void brown_fill(int32_t* dest, int count);

/// Passes over count samples of one colour; costs nothing until the next
/// fill, which then comes out exactly as if they had been drawn.
void white_skip(int64_t count);
void brown_skip(int64_t count);

/// Tests and benchmarks: both generators back to their state at process
/// start.
void reset_colour_noise();

/// Tests: the generators themselves, to compare with a sample-by-sample
/// reference.
const ColourNoise& white_state();
const ColourNoise& brown_state();

#endif  // TRELVO_ENGINE_COLOUR_NOISE_H_
