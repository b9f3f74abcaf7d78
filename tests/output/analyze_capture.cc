// Measures a captured stereo tone for the real-device test: where the sound
// starts and ends, each ear's frequency from its rising zero crossings, and
// each ear's RMS level over the sounding span.
//   output_analyze_capture FILE RATE [REFERENCE]
// (raw signed 16-bit little-endian).  Prints
// "seconds LEFT_HZ RIGHT_HZ LEFT_RMS RIGHT_RMS GAP", GAP the longest run of
// silent frames in the first 100 ms of the sound (an underrun at the start),
// and with REFERENCE (the exact frames that were played) " MATCHED TOTAL":
// how many of the reference's frames from 20 ms into the sound on the
// capture holds, in place, once the two are lined up.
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

// A sink's monitor may lose the first milliseconds of a stream that starts
// while the sink runs: the server rewinds the sink to play the new stream at
// once, and what the monitor had handed on already is not handed on again
// (a listener hears it; a recording of the monitor does not).
constexpr int kMonitorStartLossMs = 20;

// Lines the reference up with the capture on 64 frames from skip frames past
// its first sounding frame, then counts the frames from there on that agree
// exactly; *total is how many there are.
size_t matched_frames(const std::vector<int16_t>& capture,
                      const std::vector<int16_t>& reference, size_t skip,
                      size_t* total) {
  const size_t key = 64;
  size_t ref_frames = reference.size() / 2, cap_frames = capture.size() / 2;
  size_t start = 0;
  while (start < ref_frames && reference[2 * start] == 0 &&
         reference[2 * start + 1] == 0)
    ++start;
  start += skip;
  *total = ref_frames > start ? ref_frames - start : 0;
  if (start + key > ref_frames) return 0;
  for (size_t at = start; at + key <= cap_frames; ++at) {
    if (!std::equal(reference.begin() + 2 * start,
                    reference.begin() + 2 * (start + key),
                    capture.begin() + 2 * at))
      continue;
    size_t base = at - start, same = 0;
    for (size_t f = start; f < ref_frames && base + f < cap_frames; ++f)
      if (capture[2 * (base + f)] == reference[2 * f] &&
          capture[2 * (base + f) + 1] == reference[2 * f + 1])
        ++same;
    return same;
  }
  return 0;
}

// The longest run of frames silent in both ears within [first, first + n).
size_t longest_silence(const std::vector<int16_t>& pcm, size_t first,
                       size_t n) {
  size_t frames = pcm.size() / 2, run = 0, longest = 0;
  for (size_t f = first; f < first + n && f < frames; ++f) {
    run = pcm[2 * f] == 0 && pcm[2 * f + 1] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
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
    std::printf("0 0 0 0 0 0");
  } else {
    EarMeasure left = measure(pcm, 0, first, last, rate);
    EarMeasure right = measure(pcm, 1, first, last, rate);
    std::printf("%.3f %.2f %.2f %.0f %.0f",
                static_cast<double>(last - first + 1) / rate, left.hz,
                right.hz, left.rms, right.rms);
    std::printf(" %zu", longest_silence(pcm, first, static_cast<size_t>(rate) / 10));
  }
  if (argc == 4) {
    std::vector<int16_t> reference = read_pcm(argv[3]);
    size_t total = 0;
    size_t skip = static_cast<size_t>(rate) * kMonitorStartLossMs / 1000;
    size_t same = matched_frames(pcm, reference, skip, &total);
    std::printf(" %zu %zu", same, total);
  }
  std::printf("\n");
  return 0;
}
