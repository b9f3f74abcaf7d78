// Reading a sequence is paid before the first block plays: long schedules
// (finalisation walks the whole ring) and waveform definitions (each sample
// adds a pulse over the whole table).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/engine_entry.h"
#include "messages/messages.h"
#include "sequence/reader.h"

namespace {

void drop_line(const char*) {}

std::string write_file(const std::string& text) {
  char path[] = "/tmp/trelvo-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
  return path;
}

void read_file(const std::string& path) {
  engine_reset_run_state();
  const char* paths[1] = {path.c_str()};
  read_sequence_files(1, paths);
}

// n time lines alternating between two tone-sets, four seconds apart.
void BM_FinaliseLongSchedule(benchmark::State& state) {
  set_text_sink(drop_line);
  std::string text = "a: 200/10\nb: 300/10\n";
  char line[64];
  for (int i = 0; i < state.range(0); i++) {
    int t = i * 4;
    std::snprintf(line, sizeof line, "%02d:%02d:%02d %c\n", t / 3600,
                  (t / 60) % 60, t % 60, i % 2 ? 'b' : 'a');
    text += line;
  }
  std::string path = write_file(text);
  for (auto _ : state) read_file(path);
  unlink(path.c_str());
  state.SetComplexityN(state.range(0));
  set_text_sink(nullptr);
}
BENCHMARK(BM_FinaliseLongSchedule)->RangeMultiplier(4)->Range(256, 16384)
    ->Complexity();

// One waveform definition of n samples.
void BM_WaveformDefinition(benchmark::State& state) {
  std::string text = "wave00:";
  for (int i = 0; i < state.range(0); i++) text += i % 3 ? " 0.5" : " 1";
  text += "\nw: wave00:200+4/20\n00:00 w\n";
  std::string path = write_file(text);
  for (auto _ : state) read_file(path);
  unlink(path.c_str());
}
BENCHMARK(BM_WaveformDefinition)->Arg(2)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
