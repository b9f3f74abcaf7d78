// The dither of the 16-bit output, shared by the chunked loops and the
// one-pass loop, which must make the same values: d := d * DITHER_MUL -
// DITHER_ADD (mod 2^16), one step a frame, added below the sample's 16 bits.
#ifndef TRELVO_ENGINE_DITHER_H_
#define TRELVO_ENGINE_DITHER_H_

#include <cstdint>

constexpr uint32_t DITHER_MUL = 26125;
constexpr uint32_t DITHER_ADD = 3233;

/// The dither one frame after d.
constexpr uint16_t dither_next(uint32_t d) {
  return static_cast<uint16_t>(d * DITHER_MUL - DITHER_ADD);
}

/// A(f) and C(f) of a jump of f frames: the dither f frames after d is
/// A(f) x d + C(f) (mod 2^16), so a group of frames takes its values in one
/// multiply and add each rather than along a serial chain.
struct DitherJump {
  uint16_t mul, add;
};

/// The jump of one frame more than j.
constexpr DitherJump dither_jump_on(DitherJump j) {
  return DitherJump{static_cast<uint16_t>(uint32_t{j.mul} * DITHER_MUL),
                    dither_next(j.add)};
}

/// The jump of `frames` frames.
constexpr DitherJump dither_jump(int frames) {
  DitherJump j{1, 0};
  for (int f = 0; f < frames; f++) j = dither_jump_on(j);
  return j;
}

/// A 32-bit sum with its dither, cut to 16 bits.  Above 0x7fff0000 the
/// dither is skipped, so that adding it cannot overflow.
inline int16_t dithered(int32_t v, int32_t d) {
  if (v <= 0x7fff0000) v += d;
  return static_cast<int16_t>(v >> 16);
}

#endif  // TRELVO_ENGINE_DITHER_H_
