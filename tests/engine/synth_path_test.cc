// Every build of the sample loop this CPU can run against the scalar one:
// the same samples, phases, bell states, dither and noise positions after
// runs of blocks of awkward sizes, for each kind of voice and the mixes of
// them that choose between the one-pass loop and the chunked passes.
#include <string>
#include <vector>

#include "engine/synth_path.h"
#include "engine_fixture.h"

namespace {

/// A channel as a case sets it: slot, type, the integers set-up leaves.
struct ChannelSpec {
  int slot, type;
  // For a bell, off2 is its running amplitude (0 means already silent) and inc2 the frames left
  // before the next decay step; for spinning noise inc2 sets the swing. Tone voices use inc1 and
  // inc2 as phase steps for the left and right ear, and a negative one runs backwards.
  int32_t amp1, amp2, inc1, inc2, off2;
};

/// One mix of voices; mix_peak > 0 feeds a mix input of that peak.
struct PathCase {
  const char* what;
  std::vector<ChannelSpec> channels;
  int32_t mix_peak = 0;
  // When false, a mix input is added at full level instead of through a VOICE_MIX channel.
  bool mix_voice = false;
};

/// Everything a run leaves behind that the next block would hear.
struct RunResult {
  std::vector<int16_t> samples;
  std::vector<int32_t> state;  // phases, bells, dither, next noise
};

// Type -3 plays wave_tables[2], which run() fills; a case with another waveform type needs its
// table set up there too.
std::vector<PathCase> path_cases() {
  const int32_t a = 300, b = 280;
  return {
      {"off", {}},
      {"one binaural voice", {{0, VOICE_BINAURAL, 2000, 1900, 4991466, 4748000, 0}}},
      {"a binaural voice at full scale, past the dither's limit",
       {{3, VOICE_BINAURAL, 4096, 4096, 1 << 20, (1 << 20) + 7, 0}}},
      {"two binaural voices and a waveform",
       {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
        {4, -3, 400, 0, 3000000, -3100000, 0},
        {9, VOICE_BINAURAL, 100, 90, -2000000, 7000001, 0}}},
      {"sixteen binaural voices",
       [] {
         std::vector<ChannelSpec> v;
         // The amplitudes sum to 3960 on the left and 3880 on the right, just under the 4096 at
         // which one voice reaches full scale. Each increment differs, so voices swapped between
         // slots would show.
         for (int i = 0; i < VOICE_COUNT; i++)
           v.push_back({i, VOICE_BINAURAL, 240 + i, 250 - i, 1000000 * (i + 1) + 17 * i,
                        1000000 * (i + 1) - 977 * i, 0});
         return v;
       }()},
      {"binaural and pink", {{0, VOICE_BINAURAL, 2000, 2000, 4991466, 4748000, 0},
                             {1, VOICE_PINK, 400, 0, 0, 0, 0},
                             {7, VOICE_PINK, 30, 0, 0, 0, 0}}},
      {"three tones and pink", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
                                {3, VOICE_BINAURAL, 300, 280, 3000000, 3100000, 0},
                                {4, -3, 400, 0, 3000000, -3100000, 0},
                                {8, VOICE_PINK, 600, 0, 0, 0, 0}}},
      {"pink alone", {{5, VOICE_PINK, 4096, 0, 0, 0, 0}}},
      {"binaural and white", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
                              {2, VOICE_WHITE, 500, 0, 0, 0, 0}}},
      {"binaural and brown", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
                              {2, VOICE_BROWN, 500, 0, 0, 0, 0}}},
      {"pink, white and brown", {{0, VOICE_PINK, 300, 0, 0, 0, 0},
                                 {1, VOICE_WHITE, 300, 0, 0, 0, 0},
                                 {2, VOICE_BROWN, 300, 0, 0, 0, 0}}},
      {"unheard noise of every colour beside a tone",
       {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
        {1, VOICE_PINK, 0, 0, 0, 0, 0},
        {2, VOICE_WHITE, 0, 0, 0, 0, 0},
        {3, VOICE_BROWN, 0, 0, 0, 0, 0}}},
      {"iso and mono", {{0, VOICE_ISOCHRONIC, 900, 0, 4991466, 240000, 0},
                        {1, VOICE_MONAURAL, 700, 0, 4991466, 4748000, 0}}},
      {"a ringing bell", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
                          {5, VOICE_BELL, 400, 0, 11000000, 37, 3000}}},
      {"a silent bell", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
                         {5, VOICE_BELL, 400, 0, 11000000, 37, 0}}},
      {"spinning noise", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
                          {6, VOICE_SPIN, 900, 0, 24000, 3000, 0}}},
      {"too loud for 32-bit sums", {{0, VOICE_BINAURAL, 9000, 9000, 4991466, 4748000, 0},
                                    {1, VOICE_PINK, 2000, 0, 0, 0, 0}}},
      {"a mix input at full level", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0}}, 300000},
      {"a mix voice", {{0, VOICE_BINAURAL, a, b, 4991466, 4748000, 0},
                       {2, VOICE_MIX, 1200, 0, 0, 0, 0}}, 524288, true},
  };
}

class SynthPathTest : public EngineTest {
 protected:
  void TearDown() override {
    // Restored here rather than at the end of the test, so a failed ASSERT that leaves the body
    // early cannot pass a forced path on to later tests.
    set_synth_path(saved_);
    EngineTest::TearDown();
  }

  // Plays one case from a fixed start on the given path. Both runs of a comparison must get
  // identical input, so the dither and the mix seed are set to constants here.
  RunResult run(SynthPath path, const PathCase& c) {
    start_round();
    set_synth_path(path);
    auto* table = static_cast<WaveTable*>(alloc_zeroed(sizeof(WaveTable)));
    // A sawtooth from -250000 to 249900 that jumps back every 5000 entries.
    for (int i = 0; i < WAVE_TABLE_LEN; i++) table->sample[i] = (i % 5000) * 100 - 250000;
    wave_tables[2] = table;
    for (const ChannelSpec& s : c.channels)
      set_channel(s.slot, s.type, s.amp1, s.amp2, s.inc1, s.inc2).off2 = s.off2;
    mix_voice_used = c.mix_voice;
    dither_state = 12345;
    RunResult r;
    uint32_t seed = 99;
    // Sizes on both sides of 8 and 16 leave odd remainders for wide loops. State carries over from
    // block to block, 25089 frames in all, long enough for the ringing bell to decay several
    // times.
    for (int block : {1, 7, 8, 15, 16, 17, 31, 513, 4096, 3001, 1000, 16384}) {
      std::vector<int32_t> mix;
      if (c.mix_peak > 0) {
        mix.resize(2 * block);
        for (int32_t& v : mix) {
          seed = seed * 1664525u + 1013904223u;
          // Maps the seed to -mix_peak..mix_peak: for 300000, a remainder of 0 to 600000 less
          // 300000. No value may exceed the peak passed to synth_frames, which relies on it to
          // choose the sum width.
          v = static_cast<int32_t>(seed % (2u * c.mix_peak + 1)) - c.mix_peak;
        }
      }
      std::vector<int16_t> out(2 * block);
      synth_frames(out.data(), block, mix.empty() ? nullptr : mix.data(),
                   mix.empty() ? -1 : c.mix_peak);
      r.samples.insert(r.samples.end(), out.begin(), out.end());
    }
    for (const Channel& ch : channels) {
      r.state.push_back(ch.off1);
      r.state.push_back(ch.off2);
      r.state.push_back(ch.inc2);
    }
    r.state.push_back(dither_state);
    // Drawing the next value shows the generator's position, so a path that drew too few or too
    // many in unheard stretches is caught. These draws advance the generators and must follow the
    // last block.
    r.state.push_back(pink_next());
    int32_t colour[2];
    white_fill(colour, 1);
    brown_fill(colour + 1, 1);
    r.state.insert(r.state.end(), colour, colour + 2);
    return r;
  }

  // Read when the fixture is constructed, before run() first changes the path.
  SynthPath saved_ = synth_path();
};

TEST_F(SynthPathTest, EveryPathGivesTheScalarPathsSamples) {
  const std::vector<PathCase> cases = path_cases();
  int wide_paths = 0;
  for (int p = 1; p < SYNTH_PATH_COUNT; p++) {
    const auto path = static_cast<SynthPath>(p);
    if (!synth_path_supported(path)) continue;
    wide_paths++;
    for (const PathCase& c : cases) {
      SCOPED_TRACE(std::string(synth_path_name(path)) + ": " + c.what);
      // The reference is played afresh each time, since a run changes the global channels and
      // generators.
      RunResult want = run(SynthPath::SCALAR, c);
      RunResult got = run(path, c);
      ASSERT_EQ(got.samples.size(), want.samples.size());
      // Value k belongs to frame k / 2 of the whole run, the left ear when k is even.
      for (size_t k = 0; k < want.samples.size(); k++)
        ASSERT_EQ(got.samples[k], want.samples[k]) << "value " << k;
      EXPECT_EQ(got.state, want.state);
    }
  }
  // Reports a skip, not a pass in which nothing was compared.
  if (wide_paths == 0) GTEST_SKIP() << "only the scalar path runs here";
}

}  // namespace
