// Block synthesis: silence, dither, saturation instead of wrap-around, each
// voice type's sample loop against values worked out by hand, the 8-bit
// form, and the byte budget of synth_block.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/fixed_point.h"
#include "engine_fixture.h"
#include "output/output.h"
#include "support/test_support.h"

namespace {

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SynthTest : public EngineTest {
 protected:
  std::vector<int16_t> render(int frames, const int32_t* mix = nullptr,
                              int64_t mix_peak = -1) {
    std::vector<int16_t> out(2 * frames);
    synth_frames(out.data(), frames, mix, mix_peak);
    return out;
  }
  // The dither values of the next `frames` frames, from the current state.
  static std::vector<int32_t> dither_values(int frames) {
    std::vector<int32_t> values;
    uint32_t state = dither_state;
    for (int i = 0; i < frames; i++) {
      values.push_back(static_cast<int32_t>(state));
      state = (state * 26125 - 3233) & 0xffff;
    }
    return values;
  }
  // The pink-noise sequence from the initial state.
  static std::vector<int32_t> noise_sequence(int count) {
    std::vector<int32_t> noise(count);
    reset_pink_noise();
    pink_fill(noise.data(), count);
    reset_pink_noise();
    return noise;
  }
};

TEST_F(SynthTest, AllChannelsOffGiveExactSilence) {
  std::vector<int16_t> out = render(3000);  // several chunks
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(SynthTest, DitherRunsItsSequenceOncePerFrame) {
  std::vector<int32_t> seen;
  for (int i = 0; i < 6; i++) {
    seen.push_back(dither_state);
    render(1);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 62303, 10546, 63209, 21300, 58627}));
  // A sum just under one step rounds up exactly when the dither is non-zero.
  channels[0] = Channel{};
  set_channel(0, VOICE_MIX);
  channels[0].amp1 = 1;
  mix_voice_used = 1;
  dither_state = 0;
  const int32_t mix[8] = {65535, -1, 65535, -1, 65535, -1, 65535, -1};
  std::vector<int16_t> out = render(4, mix);
  EXPECT_EQ(out, (std::vector<int16_t>{0, -1, 1, 0, 1, 0, 1, 0}));
}

// Sums past the 32-bit range clip at full scale; a sum that is back in
// range is exact even when the voices before it went past the limit.
TEST_F(SynthTest, LoudSumsSaturateInsteadOfWrapping) {
  mix_voice_used = 1;
  for (int i = 0; i < 3; i++) {
    set_channel(i, VOICE_MIX);
    channels[i].amp1 = 1;
  }
  struct Case {
    int32_t left, right;  // mix input of the frame
    int amp3;             // amplitude of the third voice
    int16_t out_left, out_right;
  };
  const Case cases[] = {
      {1 << 30, -(1 << 30), 1, 32767, -32768},  // 3 x 2^30 each way
      {1 << 30, 1 << 29, -1, 16384, 8192},      // back in range: exact
  };
  for (const Case& c : cases) {
    channels[2].amp1 = c.amp3;
    dither_state = 0;
    const int32_t mix[2] = {c.left, c.right};
    std::vector<int16_t> out = render(1, mix);
    EXPECT_EQ(out[0], c.out_left) << c.left;
    EXPECT_EQ(out[1], c.out_right) << c.right;
  }
}

TEST_F(SynthTest, BinauralVoicesPeakAtFullScaleAndClipWhenSummedPastIt) {
  for (int voices : {1, 3}) {
    std::memset(channels, 0, sizeof channels);
    for (int i = 0; i < voices; i++) {
      set_channel(i, VOICE_BINAURAL);
      channels[i].amp1 = channels[i].amp2 = 4096;
      channels[i].inc1 = channels[i].inc2 = 1 << 16;  // one table step a frame
    }
    std::vector<int16_t> out = render(SINE_TABLE_LEN);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 32767) << voices;
    EXPECT_LE(*std::min_element(out.begin(), out.end()), -32767) << voices;
    // The left ear at frame f plays entry f + 1; clipping keeps the sign.
    for (int f = 0; f < SINE_TABLE_LEN - 1; f++) {
      int32_t entry = sine_table[f + 1];
      ASSERT_EQ(out[2 * f] > 0, entry > 0) << voices << " voices, frame " << f;
    }
  }
}

TEST_F(SynthTest, BellDecaysByATwelfthEveryRateOver20PlusOneSamples) {
  set_channel(0, VOICE_BELL);
  channels[0].amp1 = channels[0].off2 = 4096;
  channels[0].inc2 = 44100 / 20;
  channels[0].inc1 = 1 << 20;
  const int32_t expected[] = {3754, 3441, 3154, 2891, 2650};
  for (int32_t amp : expected) {
    render(2206);
    EXPECT_EQ(channels[0].off2, amp);
  }
  int steps = 5;
  while (channels[0].off2 != 0 && steps < 100) {
    render(2206);
    steps++;
  }
  EXPECT_EQ(steps, 73);  // about 3.65 s at 44.1 kHz
  std::vector<int16_t> out = render(1000);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(SynthTest, ANegativeBellFallsSilentToo) {
  set_channel(0, VOICE_BELL);
  channels[0].amp1 = channels[0].off2 = -1228;  // bell440/-30
  channels[0].inc2 = 44100 / 20;
  channels[0].inc1 = 1 << 20;
  render(2206);
  EXPECT_EQ(channels[0].off2, -1228 + 102 + 1);  // a twelfth and one
  for (int i = 0; i < 100 && channels[0].off2 != 0; i++) render(2206);
  EXPECT_EQ(channels[0].off2, 0);
}

// Spinning noise reads the noise history around the sample drawn 127 frames
// earlier: with swing s the left ear hears the sample of frame f - 127 + s,
// the right ear that of f - 127 - s.  Two blocks of odd sizes cross chunk
// and block boundaries.
TEST_F(SynthTest, SpinningNoiseDisplacesTheNoiseBetweenTheEars) {
  struct Case {
    int32_t swing_factor;
    int swing;
  };
  for (Case c : {Case{0, 0}, {320, 9}, {-4064, -127}}) {
    start_round();
    const int frames = 1500;
    std::vector<int32_t> noise = noise_sequence(frames);
    std::vector<int32_t> dither = dither_values(frames);
    set_channel(0, VOICE_SPIN);
    channels[0].amp1 = 4096;
    channels[0].off1 = 4096 << 16;  // the sine's peak, held (no rotation)
    channels[0].inc2 = c.swing_factor;
    std::vector<int16_t> out = render(700);
    std::vector<int16_t> rest = render(frames - 700);
    out.insert(out.end(), rest.begin(), rest.end());
    auto heard = [&](int f, int shift) -> int16_t {
      int at = f - 127 + shift;
      int64_t sum = at < 0 ? 0 : int64_t{noise[at]} * 4096;
      return static_cast<int16_t>((sum + dither[f]) >> 16);
    };
    for (int f = 0; f < frames; f++) {
      ASSERT_EQ(out[2 * f], heard(f, c.swing)) << "swing " << c.swing << " frame " << f;
      ASSERT_EQ(out[2 * f + 1], heard(f, -c.swing)) << "swing " << c.swing << " frame " << f;
    }
  }
}

// The mixer frame by frame exactly as defined: every channel in order, 64-bit
// sums saturated to 32 bits, the 256-entry noise ring, the dither chain.
// The block mixer (chunks, tones in pairs, 32-bit sums, the noise term added
// at the end) must give the same samples.
struct ReferenceMixer {
  Channel ch[VOICE_COUNT];
  ReferencePink pink;
  int32_t history[256] = {};
  uint8_t index = 0;
  uint32_t dither = 0;

  int16_t finish(int64_t sum, int32_t d) {
    int64_t v = std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX);
    if (v <= 0x7fff0000) v += d;
    return static_cast<int16_t>(v >> 16);
  }
  static uint32_t step(int32_t& phase, int32_t inc) {
    phase = static_cast<int32_t>((static_cast<uint32_t>(phase) + static_cast<uint32_t>(inc)) &
                                 0x3fffffff);
    return static_cast<uint32_t>(phase) >> 16;
  }
  // mix: the frame's two mix input values, heard through the mix voices, or
  // at full level (x 4096) when mix_voices is clear.
  void frame(int16_t* out, const int32_t* mix = nullptr, bool mix_voices = true) {
    int32_t noise = pink.next();
    history[index++] = noise;
    int h = index;
    int64_t left = 0, right = 0;
    if (mix && !mix_voices) {
      left += int64_t{mix[0]} * 4096;
      right += int64_t{mix[1]} * 4096;
    }
    for (Channel& c : ch) {
      switch (c.type) {
        case VOICE_MIX:
          if (mix) {
            left += int64_t{mix[0]} * c.amp1;
            right += int64_t{mix[1]} * c.amp1;
          }
          break;
        case VOICE_BINAURAL:
          left += int64_t{sine_table[step(c.off1, c.inc1)]} * c.amp1;
          right += int64_t{sine_table[step(c.off2, c.inc2)]} * c.amp2;
          break;
        case VOICE_PINK:
          left += int64_t{noise} * c.amp1;
          right += int64_t{noise} * c.amp1;
          break;
        case VOICE_BELL:
          if (c.off2 != 0) {
            int64_t v = int64_t{sine_table[step(c.off1, c.inc1)]} * c.off2;
            left += v;
            right += v;
            if (--c.inc2 < 0) {
              c.inc2 = 44100 / 20;
              c.off2 = c.off2 - c.off2 / 12 - 1;
            }
          }
          break;
        case VOICE_SPIN: {
          int64_t s = (int64_t{sine_table[step(c.off1, c.inc1)]} * c.inc2) >> 24;
          left += int64_t{history[(h + 128 + s) & 255]} * c.amp1;
          right += int64_t{history[(h + 128 - s) & 255]} * c.amp1;
          break;
        }
        case VOICE_OFF:
          break;
        default: {
          const int32_t* t = wave_tables[-1 - c.type]->sample;
          left += int64_t{t[step(c.off1, c.inc1)]} * c.amp1;
          right += int64_t{t[step(c.off2, c.inc2)]} * c.amp1;
        }
      }
    }
    int32_t d = static_cast<int32_t>(dither);
    dither = (dither * 26125 - 3233) & 0xffff;
    out[0] = finish(left, d);
    out[1] = finish(right, d);
  }
};

TEST_F(SynthTest, BlockMixerMatchesTheFrameByFrameDefinition) {
  // Quiet enough for 32-bit sums, then loud enough to need 64-bit sums and
  // to clip.
  for (double level : {1.0, 9.0}) {
    start_round();
    auto* table = static_cast<WaveTable*>(alloc_zeroed(sizeof(WaveTable)));
    for (int i = 0; i < WAVE_TABLE_LEN; i++)
      table->sample[i] = (i % 5000) * 100 - 250000;
    wave_tables[4] = table;
    auto at_level = [&](int amp) { return static_cast<int32_t>(amp * level); };
    // Three binaural voices (a pair and a single), two noise voices, a bell
    // that decays across chunks, spinning noise and two waveform voices.
    set_channel(0, VOICE_BINAURAL, at_level(300), at_level(280), 4991466, 4748000);
    set_channel(2, VOICE_PINK, at_level(200));
    set_channel(3, VOICE_BINAURAL, at_level(250), at_level(260), -2000000, 7000001);
    set_channel(5, VOICE_BELL, at_level(400), 0, 11000000, 37).off2 = at_level(400);
    set_channel(6, VOICE_SPIN, at_level(300), 0, 24000, 3000);
    set_channel(8, -5, at_level(200), 0, 3000000, -3100000);
    set_channel(9, VOICE_BINAURAL, at_level(100), at_level(90), 1 << 26, 123456);
    set_channel(11, VOICE_PINK, at_level(150));
    set_channel(15, -5, at_level(120), 0, -77777, 888888);

    ReferenceMixer ref;
    std::memcpy(ref.ch, channels, sizeof channels);
    for (int block : {3001, 512, 1, 4096, 777, 2206, 5000}) {
      std::vector<int16_t> out = render(block);
      std::vector<int16_t> expected(2 * block);
      for (int f = 0; f < block; f++) ref.frame(&expected[2 * f]);
      for (int k = 0; k < 2 * block; k++)
        ASSERT_EQ(out[k], expected[k]) << "level " << level << ", block of " << block
                                        << ", value " << k;
      for (int i = 0; i < VOICE_COUNT; i++) {
        ASSERT_EQ(channels[i].off1, ref.ch[i].off1) << "channel " << i;
        ASSERT_EQ(channels[i].off2, ref.ch[i].off2) << "channel " << i;
        ASSERT_EQ(channels[i].inc2, ref.ch[i].inc2) << "channel " << i;
      }
    }
  }
}

// With a mix input of a known peak the sums stay 32-bit while the
// amplitudes and the peak keep them in range, and the samples must still be
// the definition's, on either side of that line: a full-scale mix value at
// full level alone reaches 2^31, one past the 32-bit range.
TEST_F(SynthTest, MixedBlocksMatchTheFrameByFrameDefinition) {
  struct Case {
    const char* what;
    int mix_amp;   // of the one mix voice; 0 for none, the mix at full level
    int32_t peak;  // the peak of the mix values, reached once each way
    double level;  // of the other voices
  };
  const Case cases[] = {
      {"a mix voice", 1200, 524288, 1.0},
      {"full level under quiet voices", 0, 300000, 0.3},
      {"full level at full scale, clipping", 0, 524288, 1.0},
      {"a mix voice too loud for 32 bits", 9000, 524288, 1.0},
      {"a mix voice of a negative amplitude", -700, 400000, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_round();
    auto at_level = [&](int amp) { return static_cast<int32_t>(amp * c.level); };
    set_channel(0, VOICE_BINAURAL, at_level(300), at_level(280), 4991466, 4748000);
    set_channel(1, VOICE_PINK, at_level(200));
    set_channel(3, VOICE_BELL, at_level(400), 0, 11000000, 37).off2 = at_level(400);
    set_channel(4, VOICE_SPIN, at_level(300), 0, 24000, 3000);
    set_channel(6, VOICE_BINAURAL, at_level(250), at_level(260), -2000000, 7000001);
    mix_voice_used = c.mix_amp != 0;
    if (mix_voice_used) set_channel(5, VOICE_MIX, c.mix_amp);

    ReferenceMixer ref;
    std::memcpy(ref.ch, channels, sizeof channels);
    uint32_t seed = 99;
    for (int block : {3001, 512, 1, 2206}) {
      std::vector<int32_t> mix(2 * block);
      const int32_t half = c.peak / 2;
      for (int32_t& v : mix) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<int32_t>(seed % (2u * half + 1)) - half;
      }
      // The peaks once each, away from the first frame.
      mix[2 * (block > 1 ? (block / 2) | 1 : 0)] = c.peak;
      mix[2 * block - 1] = -c.peak;
      std::vector<int16_t> out = render(block, mix.data(), c.peak);
      std::vector<int16_t> expected(2 * block);
      for (int f = 0; f < block; f++)
        ref.frame(&expected[2 * f], &mix[2 * f], mix_voice_used != 0);
      for (int k = 0; k < 2 * block; k++)
        ASSERT_EQ(out[k], expected[k]) << "block of " << block << ", value " << k;
    }
  }
}

// Blocks in which no noise voice sounds skip the noise generator; the noise
// that follows them, and the spinning noise that reads the samples drawn
// before, must come out as if every frame had drawn it.  A day of periods
// set up block by block as the run loop does, with blocks of odd sizes,
// against the frame-by-frame mixer, which draws noise in every frame.
TEST_F(SynthTest, NoiseSkippedWhileUnheardComesBackAsIfDrawn) {
  const Voice tone = voice(VOICE_BINAURAL, 30, 200, 10);
  const Voice loud = voice(VOICE_BINAURAL, 50, 150, 4);
  const Voice spin = voice(VOICE_SPIN, 30, 1000, 0.2);
  const Voice bell = voice(VOICE_BELL, 30, 300);
  struct Step {
    int32_t time_ms;
    ToneSet start, end;
  };
  const Step steps[] = {
      {0, tone_set({tone}), tone_set({tone})},
      // Pink noise fading in from 0: unheard while its amplitude is below 1.
      {1000, tone_set({tone, voice(VOICE_PINK, 0)}), tone_set({tone, voice(VOICE_PINK, 20)})},
      {2000, tone_set({tone}), tone_set({tone})},  // shorter than a block
      {2100, tone_set({voice(VOICE_PINK, 10)}), tone_set({voice(VOICE_PINK, 10)})},
      {2500, {}, {}},  // silence, then spinning noise reads what came before it
      {3500, tone_set({spin}), tone_set({spin})},
      {4500, tone_set({tone, bell}), tone_set({tone, bell})},
      // Spinning noise of amplitude 0 turns unheard, then is heard.
      {5500, tone_set({tone, bell, voice(VOICE_SPIN, 0, 1000, 0.2)}),
       tone_set({tone, bell, voice(VOICE_SPIN, 0, 1000, 0.2)})},
      {6500, tone_set({tone, bell, spin}), tone_set({tone, bell, spin})},
      // Loud enough for the 64-bit sums, with noise and without.
      {7000, tone_set({loud, loud, loud, voice(VOICE_PINK, 40)}),
       tone_set({loud, loud, loud, voice(VOICE_PINK, 40)})},
      {7500, tone_set({loud, loud, loud}), tone_set({loud, loud, loud})},
      // Pink noise fading out to nothing.
      {8500, tone_set({voice(VOICE_PINK, 10)}), {}},
      {9500, tone_set({tone, spin}), tone_set({tone})},
  };
  std::vector<Period*> ring = make_ring({0, 1000, 2000, 2100, 2500, 3500, 4500, 5500, 6500,
                                         7000, 7500, 8500, 9500});
  for (size_t i = 0; i < ring.size(); i++) {
    ring[i]->start = steps[i].start;
    ring[i]->end = steps[i].end;
  }
  ReferenceMixer ref;
  const int blocks[] = {777, 4096, 1, 3001, 64, 2206, 5000, 255, 257, 8192};
  int64_t frames_done = 0;
  int skipped_blocks = 0, noisy_blocks = 0;
  for (int b = 0; frames_done < 11 * 44100; b++) {
    now_ms = static_cast<int32_t>(frames_done * 1000 / 44100);
    setup_channels(false);
    std::memcpy(ref.ch, channels, sizeof channels);
    bool heard = false;
    for (const Channel& ch : channels)
      heard |= (ch.type == VOICE_PINK || ch.type == VOICE_SPIN) && ch.amp1 != 0;
    (heard ? noisy_blocks : skipped_blocks)++;
    int frames = blocks[b % std::size(blocks)];
    std::vector<int16_t> out = render(frames);
    std::vector<int16_t> expected(2 * frames);
    for (int f = 0; f < frames; f++) ref.frame(&expected[2 * f]);
    for (int k = 0; k < 2 * frames; k++)
      ASSERT_EQ(out[k], expected[k]) << "block " << b << " at " << now_ms << " ms, value " << k;
    for (int i = 0; i < VOICE_COUNT; i++) {
      ASSERT_EQ(channels[i].off1, ref.ch[i].off1) << "block " << b << ", channel " << i;
      ASSERT_EQ(channels[i].off2, ref.ch[i].off2) << "block " << b << ", channel " << i;
      ASSERT_EQ(channels[i].inc2, ref.ch[i].inc2) << "block " << b << ", channel " << i;
    }
    frames_done += frames;
  }
  // Both kinds of block really came up, many times over.
  EXPECT_GT(skipped_blocks, 20);
  EXPECT_GT(noisy_blocks, 20);
}

TEST_F(SynthTest, PinkNoiseIsTheSameInBothEars) {
  std::vector<int32_t> noise = noise_sequence(600);
  std::vector<int32_t> dither = dither_values(600);
  set_channel(3, VOICE_PINK);
  channels[3].amp1 = 1000;
  std::vector<int16_t> out = render(600);
  for (int f = 0; f < 600; f++) {
    int16_t expected = static_cast<int16_t>((int64_t{noise[f]} * 1000 + dither[f]) >> 16);
    ASSERT_EQ(out[2 * f], expected) << f;
    ASSERT_EQ(out[2 * f + 1], expected) << f;
  }
}

TEST_F(SynthTest, WaveformWithNegatedIncrementPlaysItsTableBackwards) {
  auto* table = static_cast<WaveTable*>(alloc_zeroed(sizeof(WaveTable)));
  for (int i = 0; i < WAVE_TABLE_LEN; i++) table->sample[i] = (i - 8192) * 64;
  wave_tables[2] = table;
  set_channel(0, -3);  // wave02
  channels[0].amp1 = 4096;
  channels[0].inc1 = -(1 << 16);
  channels[0].inc2 = 1 << 16;
  std::vector<int32_t> dither = dither_values(100);
  std::vector<int16_t> out = render(100);
  for (int f = 0; f < 100; f++) {
    int64_t left = int64_t{table->sample[16383 - f]} * 4096;
    int64_t right = int64_t{table->sample[f + 1]} * 4096;
    ASSERT_EQ(out[2 * f], static_cast<int16_t>((left + dither[f]) >> 16)) << f;
    ASSERT_EQ(out[2 * f + 1], static_cast<int16_t>((right + dither[f]) >> 16)) << f;
  }
  // A waveform voice whose table does not exist is silent, not a crash.
  channels[0].type = -50;
  std::vector<int16_t> silent = render(10);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(SynthTest, MixVoiceWithoutAMixSourceAddsNothing) {
  set_channel(0, VOICE_MIX);
  channels[0].amp1 = 4096;
  mix_voice_used = 1;
  std::vector<int16_t> out = render(100);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
}

TEST_F(SynthTest, EightBitSamplesAreTheHighByteOffsetBy128) {
  int16_t samples[] = {-32768, -1, 0, 256, 32767, 255, -256};
  pack_8bit(samples, 7);
  auto* bytes = reinterpret_cast<uint8_t*>(samples);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 7), (std::vector<int>{0, 127, 128, 129, 255, 128, 127}));
}

// synth_block on a file target: the budget is counted down block by block,
// the last block is cut to what is left, and then the run ends with 0.
class SynthBlockTest : public SynthTest {
 protected:
  void TearDown() override {
    close_output(false);
    SynthTest::TearDown();
  }
  std::string open_file() {
    path_ = make_temp_dir() + "/out.raw";
    settings.out_file = path_.c_str();
    open_output();
    return path_;
  }
  long file_size() {
    struct stat st{};
    return stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::string path_;
};

TEST_F(SynthBlockTest, CountsTheBudgetDownAndCutsTheLastBlock) {
  open_file();
  ASSERT_EQ(output_state.block_bytes, 16384);
  settings.output_bytes = 2 * 16384 + 100;
  RunEnd end = run_capturing([] {
    for (int i = 0; i < 5; i++) synth_block();
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(settings.output_bytes, 100u);  // not changed on the last block
  close_output(true);
  EXPECT_EQ(file_size(), 2 * 16384 + 100);
}

TEST_F(SynthBlockTest, ABudgetOfOneBlockWritesItWholeAndEnds) {
  settings.bits16 = 0;
  open_file();
  settings.output_bytes = static_cast<uint64_t>(output_state.block_bytes);
  RunEnd end = run_capturing([] { synth_block(); });
  EXPECT_TRUE(end.exited);
  close_output(true);
  EXPECT_EQ(file_size(), output_state.block_bytes);
}

TEST_F(SynthBlockTest, NoBudgetWritesWholeBlocksForEver) {
  settings.bits16 = 0;  // 8-bit silence is the byte 128
  open_file();
  settings.output_bytes = 0;
  RunEnd end = run_capturing([] {
    for (int i = 0; i < 3; i++) synth_block();
  });
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(settings.output_bytes, 0u);
  close_output(true);
  EXPECT_EQ(file_size(), 3 * output_state.block_bytes);
  std::string bytes = read_file_bytes(path_);
  EXPECT_EQ(bytes, std::string(bytes.size(), static_cast<char>(128)));
}

}  // namespace
