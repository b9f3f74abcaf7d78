#include "sequence/wave_table.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Each sample adds a band-limited pulse (a windowed sinc whose zero crossings
// fall on the other samples' positions) to the first half-cycle and the same
// pulse negated to the second half.  The additions are kept in exactly the
// order of the plain double loop over k = 0..16383: the tables must come out
// bit for bit the same on every build, and reordering would move the last
// bits of the doubles and sometimes the truncated integers.
void build_wave_table(const double* samples, int count, WaveTable* table) {
  constexpr int kLen = WAVE_TABLE_LEN;
  constexpr int kHalf = WAVE_TABLE_LEN / 2;
  constexpr int kMask = WAVE_TABLE_LEN - 1;
  constexpr double kPi = 3.14159265358979323846;

  std::vector<double> kernel(kLen);
  kernel[0] = 1.0;
  for (int n = 1; n <= kHalf; ++n) {
    double x = n * (1.0 / 16384.0);
    double t = (2.0 * count) * x * kPi;
    kernel[n] = ((1 - x * x * 4) / t) * std::sin(t);
    kernel[kLen - n] = kernel[n];
  }

  // Iteration k of the plain loop adds K[k]*s at p+k and subtracts it at
  // p+k+8192; iteration k+8192 adds K[k+8192]*s at p+k+8192 and subtracts it
  // at p+k.  Folding each pair into one step touches every entry with the
  // same two operations in the same order, without the modulo.
  std::vector<double> acc(kLen, 0.0);
  for (int i = 0; i < count; ++i) {
    int p = (i * kLen / count) / 2;
    double s = samples[i];
    for (int k = 0; k < kHalf; ++k) {
      double a = kernel[k] * s;
      double b = kernel[k + kHalf] * s;
      double& lo = acc[(p + k) & kMask];
      double& hi = acc[(p + k + kHalf) & kMask];
      lo = (lo + a) - b;
      hi = (hi - a) + b;
    }
  }

  double largest = 0.0, smallest = 0.0;
  for (double v : acc) {
    if (v > largest) largest = v;
    if (v < smallest) smallest = v;
  }
  if (largest == smallest) {
    // Only an all-zero input gets here; silence instead of a division by 0.
    for (int i = 0; i < kLen; ++i) table->sample[i] = 0;
    return;
  }
  double offset = (largest + smallest) * -0.5;
  double scale = WAVE_PEAK / ((largest - smallest) * 0.5);
  for (int i = 0; i < kLen; ++i)
    table->sample[i] = static_cast<int32_t>((acc[i] + offset) * scale);
}
