// Speed of the per-frame work: synth_block for each voice type (written to
// /dev/null through the real file writer) and the pink-noise source.
// Binaural and waveform blocks hear no noise and skip its generator; the
// "EveryOther" cases switch noise on and off block by block, so that every
// noisy block first brings the generator forward over the block before.  The
// "x_realtime" counter is frames per second over 44100: how many times
// faster than real time 16-bit 44.1 kHz audio is produced.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/channels.h"
#include "engine/colour_noise.h"
#include "engine/sources.h"
#include "engine/synth.h"
#include "engine/synth_path.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "output/output.h"
#include "sequence/model.h"

namespace {

Voice voice(int type, double amp_percent, double carr = 0, double res = 0) {
  return Voice{type, amp_percent * AMP_PER_PERCENT, carr, res};
}

// One period over the whole day holding the voices; channels set up from it
// and the output opened on /dev/null.
void prepare(const std::vector<Voice>& voices) {
  if (!sine_table) build_sine_table();
  reset_settings();
  reset_sequence_model();
  std::memset(channels, 0, sizeof channels);
  settings.quiet = 1;
  settings.out_file = "/dev/null";
  settings.output_bytes = 0;
  auto* p = static_cast<Period*>(alloc_zeroed(sizeof(Period)));
  p->next = p->prev = p;
  for (size_t i = 0; i < voices.size(); i++)
    p->start.voice[i] = p->end.voice[i] = voices[i];
  cur_period = p;
  if (!wave_tables[0]) {
    auto* table = static_cast<WaveTable*>(alloc_zeroed(sizeof(WaveTable)));
    for (int i = 0; i < WAVE_TABLE_LEN; i++) table->sample[i] = sine_table[i];
    wave_tables[0] = table;
  }
  spin_limit_us = 127000000.0 / settings.rate;
  now_ms = 0;
  open_output();
  setup_channels(/*show_changes=*/false);
}

void run_blocks(benchmark::State& state, const std::vector<Voice>& voices) {
  prepare(voices);
  int frames = output_state.block_samples / 2;
  for (auto _ : state) {
    setup_channels(/*show_changes=*/true);
    synth_block();
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames / 44100.0,
      benchmark::Counter::kIsRate);
  close_output(false);
  wave_tables[0] = nullptr;  // freed with the model below
  reset_sequence_model();
}

void BM_SynthBlock_Off(benchmark::State& s) { run_blocks(s, {}); }
void BM_SynthBlock_Binaural(benchmark::State& s) {
  run_blocks(s, {voice(VOICE_BINAURAL, 50, 200, 10)});
}
void BM_SynthBlock_Pink(benchmark::State& s) { run_blocks(s, {voice(VOICE_PINK, 50)}); }
void BM_SynthBlock_Bell(benchmark::State& s) {
  prepare({voice(VOICE_BELL, 50, 440)});
  // Keep the bell ringing: strike it again before every block.
  int frames = output_state.block_samples / 2;
  for (auto _ : s) {
    channels[0].off2 = 2048;
    channels[0].inc2 = 2205;
    synth_block();
  }
  s.SetItemsProcessed(s.iterations() * frames);
  s.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(s.iterations()) * frames / 44100.0, benchmark::Counter::kIsRate);
  close_output(false);
  reset_sequence_model();
}
void BM_SynthBlock_Spin(benchmark::State& s) {
  run_blocks(s, {voice(VOICE_SPIN, 50, 1000, 0.2)});
}
void BM_SynthBlock_Waveform(benchmark::State& s) {
  run_blocks(s, {voice(-1, 50, 200, 10)});
}
void BM_SynthBlock_BinauralAndPink(benchmark::State& s) {
  run_blocks(s, {voice(VOICE_BINAURAL, 50, 200, 10), voice(VOICE_PINK, 10)});
}
void BM_SynthBlock_16Binaural(benchmark::State& s) {
  std::vector<Voice> voices;
  for (int i = 0; i < VOICE_COUNT; i++)
    voices.push_back(voice(VOICE_BINAURAL, 6, 100 + 25 * i, 4 + i));
  run_blocks(s, voices);
}

// The palette: an isochronic or monaural voice against one binaural voice,
// white and brown noise against pink, and a binaural voice beside noise of
// every colour at amplitude 0, which must cost what the voice alone does.
void BM_SynthBlock_Isochronic(benchmark::State& s) {
  run_blocks(s, {voice(VOICE_ISOCHRONIC, 50, 200, 10)});
}
void BM_SynthBlock_Monaural(benchmark::State& s) {
  run_blocks(s, {voice(VOICE_MONAURAL, 50, 200, 10)});
}
void BM_SynthBlock_White(benchmark::State& s) { run_blocks(s, {voice(VOICE_WHITE, 50)}); }
void BM_SynthBlock_Brown(benchmark::State& s) { run_blocks(s, {voice(VOICE_BROWN, 50)}); }
void BM_SynthBlock_BinauralAndUnheardNoise(benchmark::State& s) {
  run_blocks(s, {voice(VOICE_BINAURAL, 50, 200, 10), voice(VOICE_PINK, 0),
                 voice(VOICE_WHITE, 0), voice(VOICE_BROWN, 0)});
}

// Blocks alternate between the binaural voice alone and the binaural voice
// with a noise voice of the given type in channel 1.
void run_alternating(benchmark::State& s, int noise_type, const Voice& noise) {
  prepare({voice(VOICE_BINAURAL, 50, 200, 10), noise});
  int frames = output_state.block_samples / 2;
  bool heard = false;
  for (auto _ : s) {
    heard = !heard;
    channels[1].type = channels[1].voice.type = heard ? noise_type : VOICE_OFF;
    synth_block();
  }
  s.SetItemsProcessed(s.iterations() * frames);
  s.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(s.iterations()) * frames / 44100.0, benchmark::Counter::kIsRate);
  close_output(false);
  reset_sequence_model();
}
void BM_SynthBlock_PinkEveryOther(benchmark::State& s) {
  run_alternating(s, VOICE_PINK, voice(VOICE_PINK, 10));
}
void BM_SynthBlock_SpinEveryOther(benchmark::State& s) {
  run_alternating(s, VOICE_SPIN, voice(VOICE_SPIN, 10, 1000, 0.2));
}

void BM_SynthBlock_WhiteEveryOther(benchmark::State& s) {
  run_alternating(s, VOICE_WHITE, voice(VOICE_WHITE, 10));
}
void BM_SynthBlock_BrownEveryOther(benchmark::State& s) {
  run_alternating(s, VOICE_BROWN, voice(VOICE_BROWN, 10));
}

// The tone and noise blocks on each build of the sample loop (the argument
// is the path: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512), for the ratios between
// them; the cases above run the path the CPU chooses.
void run_on_path(benchmark::State& s, const std::vector<Voice>& voices) {
  const auto path = static_cast<SynthPath>(s.range(0));
  if (!synth_path_supported(path)) {
    s.SkipWithError("this CPU cannot run the path");
    return;
  }
  const SynthPath saved = synth_path();
  set_synth_path(path);
  s.SetLabel(synth_path_name(path));
  run_blocks(s, voices);
  set_synth_path(saved);
}
void BM_Path_Binaural(benchmark::State& s) {
  run_on_path(s, {voice(VOICE_BINAURAL, 50, 200, 10)});
}
void BM_Path_BinauralAndPink(benchmark::State& s) {
  run_on_path(s, {voice(VOICE_BINAURAL, 50, 200, 10), voice(VOICE_PINK, 10)});
}
void BM_Path_16Binaural(benchmark::State& s) {
  std::vector<Voice> voices;
  for (int i = 0; i < VOICE_COUNT; i++)
    voices.push_back(voice(VOICE_BINAURAL, 6, 100 + 25 * i, 4 + i));
  run_on_path(s, voices);
}

void BM_PinkNext(benchmark::State& s) {
  reset_pink_noise();
  int32_t sum = 0;
  for (auto _ : s) sum += pink_next();
  benchmark::DoNotOptimize(sum);
  s.SetItemsProcessed(s.iterations());
}

void BM_PinkFill(benchmark::State& s) {
  reset_pink_noise();
  std::vector<int32_t> block(4096);
  for (auto _ : s) {
    pink_fill(block.data(), static_cast<int>(block.size()));
    benchmark::ClobberMemory();
  }
  s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(block.size()));
}

// A 4096-sample stretch passed over and caught up: the jump and the 256
// samples drawn into the history, against drawing the whole stretch above.
void BM_PinkSkip(benchmark::State& s) {
  reset_pink_noise();
  for (auto _ : s) {
    pink_skip(4096);
    pink_catch_up();
    benchmark::ClobberMemory();
  }
  s.SetItemsProcessed(s.iterations() * 4096);
}

void BM_WhiteFill(benchmark::State& s) {
  reset_colour_noise();
  std::vector<int32_t> block(4096);
  for (auto _ : s) {
    white_fill(block.data(), static_cast<int>(block.size()));
    benchmark::ClobberMemory();
  }
  s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(block.size()));
}

void BM_BrownFill(benchmark::State& s) {
  reset_colour_noise();
  std::vector<int32_t> block(4096);
  for (auto _ : s) {
    brown_fill(block.data(), static_cast<int>(block.size()));
    benchmark::ClobberMemory();
  }
  s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(block.size()));
}

// A skipped stretch of brown noise caught up by the first sample after it:
// short stretches are walked, long ones found from two bounding walks.
void BM_BrownSkip(benchmark::State& s) {
  reset_colour_noise();
  const int64_t stretch = s.range(0);
  int32_t sample;
  for (auto _ : s) {
    brown_skip(stretch);
    brown_fill(&sample, 1);
    benchmark::DoNotOptimize(sample);
  }
  s.SetItemsProcessed(s.iterations() * stretch);
}

}  // namespace

BENCHMARK(BM_SynthBlock_Off);
BENCHMARK(BM_SynthBlock_Binaural);
BENCHMARK(BM_SynthBlock_Pink);
BENCHMARK(BM_SynthBlock_Bell);
BENCHMARK(BM_SynthBlock_Spin);
BENCHMARK(BM_SynthBlock_Waveform);
BENCHMARK(BM_SynthBlock_BinauralAndPink);
BENCHMARK(BM_SynthBlock_16Binaural);
BENCHMARK(BM_SynthBlock_PinkEveryOther);
BENCHMARK(BM_SynthBlock_SpinEveryOther);
BENCHMARK(BM_SynthBlock_Isochronic);
BENCHMARK(BM_SynthBlock_Monaural);
BENCHMARK(BM_SynthBlock_White);
BENCHMARK(BM_SynthBlock_Brown);
BENCHMARK(BM_SynthBlock_BinauralAndUnheardNoise);
BENCHMARK(BM_SynthBlock_WhiteEveryOther);
BENCHMARK(BM_SynthBlock_BrownEveryOther);
BENCHMARK(BM_Path_Binaural)->DenseRange(0, SYNTH_PATH_COUNT - 1);
BENCHMARK(BM_Path_BinauralAndPink)->DenseRange(0, SYNTH_PATH_COUNT - 1);
BENCHMARK(BM_Path_16Binaural)->DenseRange(0, SYNTH_PATH_COUNT - 1);
BENCHMARK(BM_WhiteFill);
BENCHMARK(BM_BrownFill);
BENCHMARK(BM_BrownSkip)->Arg(4096)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_PinkNext);
BENCHMARK(BM_PinkFill);
BENCHMARK(BM_PinkSkip);

BENCHMARK_MAIN();
