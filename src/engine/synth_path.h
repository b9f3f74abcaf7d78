// Which build of the sample loop runs: the widest the CPU offers, unless a
// test or a benchmark asks for another through TRELVO_SYNTH_PATH.  The
// package targets plain x86-64, so the wider loops are compiled for their
// instruction sets alone and chosen here at run time.
#ifndef TRELVO_ENGINE_SYNTH_PATH_H_
#define TRELVO_ENGINE_SYNTH_PATH_H_

/// The builds of the sample loop, narrowest first.  Every one gives the
/// same samples; they differ only in speed.
enum class SynthPath { SCALAR, SSE2, AVX2, AVX512 };

constexpr int SYNTH_PATH_COUNT = 4;

// The one environment variable the engine reads: scalar, sse2, avx2 or
// avx512.  Only tests and benchmarks set it; users have no reason to.
constexpr const char* SYNTH_PATH_ENV = "TRELVO_SYNTH_PATH";

/// The path in use: chosen on the first call from the CPU and
/// TRELVO_SYNTH_PATH (a path the CPU cannot run, or an unknown name, gives
/// the widest it can).
SynthPath synth_path();

/// Whether this CPU (and this build) can run the path.
bool synth_path_supported(SynthPath path);

/// Tests: runs the path from now on (it must be supported).
void set_synth_path(SynthPath path);

/// "scalar", "sse2", "avx2" or "avx512".
const char* synth_path_name(SynthPath path);

#endif  // TRELVO_ENGINE_SYNTH_PATH_H_
