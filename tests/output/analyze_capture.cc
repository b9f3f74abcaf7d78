// Measures a captured stereo tone for the real-device test: where the sound
// starts and ends, each ear's frequency from its rising zero crossings, and
// each ear's RMS level over the sounding span.
//   output_analyze_capture FILE RATE [REFERENCE]
// (raw signed 16-bit little-endian).  Prints
// "seconds LEFT_HZ RIGHT_HZ LEFT_RMS RIGHT_RMS", and with REFERENCE (the
// exact frames that were played) " MATCHED TOTAL": how many of the
// reference's frames the capture holds, in place, once the two are lined up.
#include <algorithm>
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

std::vector<int16_t> read_pcm(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> pcm(bytes.size() / 4 * 2);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                  static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return pcm;
}

// Lines the reference up with the capture on 64 frames from its first
// sounding frame, then counts the frames that agree exactly.
size_t matched_frames(const std::vector<int16_t>& capture,
                      const std::vector<int16_t>& reference) {
  const size_t key = 64;
  size_t ref_frames = reference.size() / 2, cap_frames = capture.size() / 2;
  size_t start = 0;
  while (start < ref_frames && reference[2 * start] == 0 &&
         reference[2 * start + 1] == 0)
    ++start;
  if (start + key > ref_frames) return 0;
  for (size_t at = start; at + key <= cap_frames; ++at) {
    if (!std::equal(reference.begin() + 2 * start,
                    reference.begin() + 2 * (start + key),
                    capture.begin() + 2 * at))
      continue;
    size_t base = at - start, same = 0;
    for (size_t f = 0; f < ref_frames && base + f < cap_frames; ++f)
      if (capture[2 * (base + f)] == reference[2 * f] &&
          capture[2 * (base + f) + 1] == reference[2 * f + 1])
        ++same;
    return same;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s FILE RATE [REFERENCE]\n", argv[0]);
    return 2;
  }
  std::vector<int16_t> pcm = read_pcm(argv[1]);
  int rate = std::atoi(argv[2]);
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
    std::printf("0 0 0 0 0");
  } else {
    EarMeasure left = measure(pcm, 0, first, last, rate);
    EarMeasure right = measure(pcm, 1, first, last, rate);
    std::printf("%.3f %.2f %.2f %.0f %.0f",
                static_cast<double>(last - first + 1) / rate, left.hz,
                right.hz, left.rms, right.rms);
  }
  if (argc == 4) {
    std::vector<int16_t> reference = read_pcm(argv[3]);
    std::printf(" %zu %zu", matched_frames(pcm, reference),
                reference.size() / 2);
  }
  std::printf("\n");
  return 0;
}
