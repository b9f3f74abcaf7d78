// Helpers of the audio tests: fixture audio made at test time (by hand for
// raw data, by sox for every coded format), reading rendered files back, and
// the arithmetic a mix voice applies.
#ifndef TRELVO_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H_
#define TRELVO_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run_trelvo.h"
#include "support/test_support.h"

/// Runs a shell command; true when it exited with status 0.
inline bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/// count interleaved 16-bit values over the whole range, both extremes
/// included, from a fixed linear congruential generator.
inline std::vector<int16_t> noise_samples(size_t count, uint32_t seed = 1) {
  std::vector<int16_t> v(count);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<int16_t>(seed >> 16);
  }
  if (count >= 2) {
    v[0] = -32768;
    v[1] = 32767;
  }
  return v;
}

inline void write_raw16(const std::string& path,
                        const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  for (int16_t s : samples) {
    out.put(static_cast<char>(s & 0xFF));
    out.put(static_cast<char>((s >> 8) & 0xFF));
  }
}

/// Little-endian 16-bit values of a file from byte offset skip on.
inline std::vector<int16_t> read_raw16(const std::string& path,
                                       size_t skip = 0) {
  std::string bytes = slurp(path);
  std::vector<int16_t> v;
  for (size_t i = skip; i + 1 < bytes.size(); i += 2)
    v.push_back(static_cast<int16_t>(
        static_cast<uint8_t>(bytes[i]) |
        (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return v;
}

inline uint32_t le32_at(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

/// The dither values of the first count frames of a process: 0, 62303,
/// 10546, ...
inline std::vector<uint16_t> dither_values(size_t count) {
  std::vector<uint16_t> d(count);
  uint16_t state = 0;
  for (size_t i = 0; i < count; ++i) {
    d[i] = state;
    state = static_cast<uint16_t>(state * 26125u - 3233u);
  }
  return d;
}

/// What a silent sequence makes of a 16-bit mix sample s in frame f heard at
/// amplitude amp (4096 = 100 %): the sum s x 16 x amp plus the dither, upper
/// 16 bits kept.
inline int16_t mixed_sample(int16_t s, int amp, uint16_t dither) {
  int64_t sum = int64_t{s} * 16 * amp + dither;
  return static_cast<int16_t>(sum >> 16);
}

/// The frequency of the strongest of the given candidates in a mono signal,
/// by the power at each (Goertzel).
inline double strongest_of(const std::vector<double>& signal, double rate,
                           const std::vector<double>& candidates) {
  double best = 0, best_power = -1;
  for (double f : candidates) {
    double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (double x : signal) {
      double s0 = x + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

#endif  // TRELVO_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H_
