// Measures a captured stereo tone for the real-device test: where the sound
// starts and ends, each ear's frequency from its rising zero crossings, and
// each ear's RMS level over the sounding span.
//   output_analyze_capture FILE RATE   (raw signed 16-bit little-endian)
// Prints: "seconds LEFT_HZ RIGHT_HZ LEFT_RMS RIGHT_RMS".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

constexpr int kSoundThreshold = 1000;  // of 32767: clearly not silence

/// One ear's figures over a span of frames.
struct EarMeasure {
  double hz = 0;
  double rms = 0;
};

EarMeasure measure(const std::vector<int16_t>& pcm, int ear, size_t first,
                   size_t last, int rate) {
  EarMeasure m;
  long long first_rise = -1, last_rise = -1, rises = 0;
  double energy = 0;
  for (size_t f = first; f <= last; ++f) {
    int v = pcm[2 * f + ear];
    energy += static_cast<double>(v) * v;
    if (f > first && pcm[2 * (f - 1) + ear] < 0 && v >= 0) {
      if (first_rise < 0) first_rise = static_cast<long long>(f);
      last_rise = static_cast<long long>(f);
      ++rises;
    }
  }
  if (rises > 1)
    m.hz = (rises - 1) * static_cast<double>(rate) / (last_rise - first_rise);
  m.rms = std::sqrt(energy / static_cast<double>(last - first + 1));
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE RATE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  int rate = std::atoi(argv[2]);
  std::vector<int16_t> pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  size_t frames = pcm.size() / 2;
  size_t first = frames, last = 0;
  for (size_t f = 0; f < frames; ++f) {
    if (std::abs(pcm[2 * f]) > kSoundThreshold ||
        std::abs(pcm[2 * f + 1]) > kSoundThreshold) {
      if (first == frames) first = f;
      last = f;
    }
  }
  if (first == frames) {
    std::printf("0 0 0 0 0\n");
    return 0;
  }
  EarMeasure left = measure(pcm, 0, first, last, rate);
  EarMeasure right = measure(pcm, 1, first, last, rate);
  std::printf("%.3f %.2f %.2f %.0f %.0f\n",
              static_cast<double>(last - first + 1) / rate, left.hz, right.hz,
              left.rms, right.rms);
  return 0;
}
