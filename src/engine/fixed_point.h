// Conversions from the doubles of channel set-up to the integers of the
// sample loop: amplitudes, phase increments, and the 30-bit phase itself.
#ifndef TRELVO_ENGINE_FIXED_POINT_H_
#define TRELVO_ENGINE_FIXED_POINT_H_

#include <cmath>
#include <cstdint>

constexpr double PHASE_CYCLE = 1073741824.0;  // 2^30, one cycle
constexpr uint32_t PHASE_MASK = 0x3fffffff;
constexpr int PHASE_INDEX_SHIFT = 16;  // phase >> 16 is the table index

/// Truncates toward zero; values beyond the 32-bit range saturate and NaN
/// gives 0, where a plain conversion would be undefined.
inline int32_t trunc_saturate(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

/// Truncates a phase increment toward zero.  An increment beyond the 32-bit
/// range (a frequency of twice the rate or more) is reduced modulo 2^30,
/// which steps the masked phase exactly as the full value would; NaN and
/// infinities give 0.
inline int32_t trunc_increment(double x) {
  if (x >= -2147483648.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  if (!std::isfinite(x)) return 0;
  return static_cast<int32_t>(std::fmod(std::trunc(x), PHASE_CYCLE));
}

/// -x in 32-bit two's complement, defined also for INT32_MIN (which is a
/// whole number of cycles, so the phase does not care).
inline int32_t negate_wrapping(int32_t x) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(x));
}

// The sample loops carry a phase as phase x 4 in 32 bits: the wrap of the
// 30-bit phase then comes free with unsigned overflow (no mask per step),
// and the table index is the top 14 bits.  The same values, scaled.
constexpr int WIDE_INDEX_SHIFT = PHASE_INDEX_SHIFT + 2;

/// A channel's 30-bit phase (or increment) in the loops' scaled form.
inline uint32_t widen_phase(int32_t phase) {
  return static_cast<uint32_t>(phase) << 2;
}

/// Back to the 30-bit phase, 0 to 2^30 - 1.
inline int32_t narrow_phase(uint32_t wide) {
  return static_cast<int32_t>(wide >> 2);
}

#endif  // TRELVO_ENGINE_FIXED_POINT_H_
