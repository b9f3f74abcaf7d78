/*
 * Settles on one sample-loop build and keeps it in an atomic that later calls read back. The
 * choice starts from the widest supported build, which a matching environment name may replace; a
 * path stored by set_synth_path bypasses both steps.
 */
#include "engine/synth_path.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// -1 until the first call of synth_path.  Atomic because a plot may
// synthesise on another thread than a run; two first calls choose alike.
std::atomic<int> chosen{-1};

// Relies on the enumerators running from narrowest to widest without gaps; 0 is left out of the
// loop because SCALAR needs no check.
SynthPath widest_supported() {
  for (int p = SYNTH_PATH_COUNT - 1; p > 0; p--)
    if (synth_path_supported(static_cast<SynthPath>(p))) return static_cast<SynthPath>(p);
  return SynthPath::SCALAR;
}

}  // namespace

const char* synth_path_name(SynthPath path) {
  switch (path) {
    case SynthPath::SCALAR: return "scalar";
    case SynthPath::SSE2: return "sse2";
    case SynthPath::AVX2: return "avx2";
    case SynthPath::AVX512: return "avx512";
  }
  return "?";
}

bool synth_path_supported(SynthPath path) {
  switch (path) {
    case SynthPath::SCALAR:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case SynthPath::SSE2:
#ifdef __SSE2__
      // Settled by the compiler's target flags, unlike the wider paths, which ask the CPU at run
      // time.
      return true;
#else
      return false;
#endif
    case SynthPath::AVX2:
      return __builtin_cpu_supports("avx2");
    case SynthPath::AVX512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    default:
      return false;
  }
}

SynthPath synth_path() {
  int known = chosen.load(std::memory_order_relaxed);
  if (known >= 0) return static_cast<SynthPath>(known);
  SynthPath path = widest_supported();
  if (const char* want = std::getenv(SYNTH_PATH_ENV)) {
    for (int p = 0; p < SYNTH_PATH_COUNT; p++) {
      auto candidate = static_cast<SynthPath>(p);
      // The match is exact and case-sensitive: "avx2" selects p = 2, while "AVX2" leaves the
      // widest path in place.
      if (std::strcmp(want, synth_path_name(candidate)) == 0 &&
          synth_path_supported(candidate))
        path = candidate;
    }
  }
  chosen.store(static_cast<int>(path), std::memory_order_relaxed);
  return path;
}

void set_synth_path(SynthPath path) {
  chosen.store(static_cast<int>(path), std::memory_order_relaxed);
}
