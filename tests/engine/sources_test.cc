// The raw signals: the sine table's exact entries, the pink-noise generator
// against a straightforward model of its nine stages, and the mix ring's
// read side.
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>

#include "engine_fixture.h"

namespace {

using SourcesTest = EngineTest;

TEST_F(SourcesTest, SineTableEntries) {
  struct Case {
    int index;
    int32_t value;
  };
  // 16383 is -201, not -202: the product is truncated toward zero.
  for (Case c : {Case{0, 0}, {1, 201}, {2, 402}, {4096, 524287}, {8192, 0},
                 {12288, -524287}, {16383, -201}})
    EXPECT_EQ(sine_table[c.index], c.value) << "entry " << c.index;
}

TEST_F(SourcesTest, SineTableFollowsItsFormulaEverywhere) {
  for (int i = 0; i < SINE_TABLE_LEN; i++) {
    double x = (i * 6.283185307179586) * (1.0 / 16384);
    ASSERT_EQ(sine_table[i], static_cast<int32_t>(std::sin(x) * 524287.0))
        << "entry " << i;
  }
}

TEST_F(SourcesTest, FirstPinkSamplesFromTheInitialState) {
  const int32_t expected[] = {-52296, -46709, 23848,  -51581,
                              -85656, -41592, -58353, 10496};
  for (int32_t e : expected) EXPECT_EQ(pink_next(), e);
}

// Millions of samples cover every stage's refresh many times over (stage 8
// every 512 samples) and the whole 65536-draw cycle of the seed, drawn both
// one at a time and in blocks of every size.
TEST_F(SourcesTest, PinkNoiseMatchesTheStraightforwardGenerator) {
  ReferencePink ref;
  std::mt19937 rng(7);
  std::vector<int32_t> block(5000);
  int64_t drawn = 0;
  while (drawn < 6000000) {
    if (rng() % 8 == 0) {
      int32_t expected = ref.next();
      ASSERT_EQ(pink_next(), expected) << "sample " << drawn;
      drawn++;
      continue;
    }
    int count = static_cast<int>(rng() % block.size());
    pink_fill(block.data(), count);
    for (int i = 0; i < count; i++) {
      int32_t expected = ref.next();
      ASSERT_EQ(block[i], expected) << "sample " << drawn + i;
    }
    drawn += count;
  }
}

TEST_F(SourcesTest, NoiseHistoryHoldsTheLast256SamplesAndWraps) {
  ReferencePink ref;
  std::vector<int32_t> samples;
  std::vector<int32_t> block(300);
  pink_fill(block.data(), 300);  // past one wrap of the index
  pink_next();
  for (int i = 0; i < 301; i++) samples.push_back(ref.next());
  EXPECT_EQ(noise_history_index, 301 % 256);
  // The entry at the index is the oldest; the one before it the newest.
  for (int age = 0; age < NOISE_HISTORY_LEN; age++)
    EXPECT_EQ(noise_history[(noise_history_index - 1 - age) & 255],
              samples[300 - age])
        << "age " << age;
}

/// The straightforward generator with its own 256-entry history, which
/// stretches that are skipped on the other side are stepped through.
struct ReferenceNoise {
  ReferencePink pink;
  int32_t history[NOISE_HISTORY_LEN] = {};
  uint8_t index = 0;
  int32_t next() {
    int32_t sample = pink.next();
    history[index++] = sample;
    return sample;
  }
  void step(int64_t count) {
    for (int64_t i = 0; i < count; i++) next();
  }
};

void expect_same_history(const ReferenceNoise& ref, const std::string& where) {
  ASSERT_EQ(noise_history_index, ref.index) << where;
  for (int i = 0; i < NOISE_HISTORY_LEN; i++)
    ASSERT_EQ(noise_history[i], ref.history[i]) << where << ", entry " << i;
}

// A skipped stretch must leave the generator where drawing it would have:
// stretches of the lengths where the stages' refreshes line up (the 2, 4,
// ..., 512-sample periods, and one more refresh than the three a jump
// replays), around the history's 256 entries, past the 65536-draw cycle,
// from the very first sample, several in a row, and at random.
TEST_F(SourcesTest, SkippedStretchesLeaveTheNoiseAndItsHistoryAsDrawn) {
  ReferenceNoise ref;
  std::mt19937 rng(11);
  std::vector<int64_t> skips = {2049, 1,   3,   2,   4,    6,    7,    8,    9,   15,
                                16,  31,  255, 256,  257,  511,  512,  513, 1023,
                                1024, 1536, 1537, 2047, 2048, 2049, 65535, 65536,
                                65537, 200003, 1 << 20};
  for (int i = 0; i < 40; i++) skips.push_back(rng() % 20000);
  for (int i = 0; i < 4; i++) skips.push_back(rng() % 3000000);
  std::vector<int32_t> block(1000);
  int round = 0;
  for (int64_t skip : skips) {
    std::string where = "skip of " + std::to_string(skip) + " in round " + std::to_string(round);
    pink_skip(skip);
    ref.step(skip);
    switch (round++ % 4) {
      case 0: {  // straight on to the next samples
        int count = 1 + static_cast<int>(rng() % block.size());
        pink_fill(block.data(), count);
        for (int i = 0; i < count; i++)
          ASSERT_EQ(block[i], ref.next()) << where << ", sample " << i;
        expect_same_history(ref, where);
        break;
      }
      case 1:  // one sample at a time
        for (int i = 0; i < 20; i++) ASSERT_EQ(pink_next(), ref.next()) << where;
        break;
      case 2:  // the history read before any new sample; catching up twice is once
        pink_catch_up();
        expect_same_history(ref, where);
        pink_catch_up();
        expect_same_history(ref, where);
        break;
      case 3: {  // a second stretch straight after the first
        int64_t more = rng() % 700;
        pink_skip(more);
        ref.step(more);
        ASSERT_EQ(pink_next(), ref.next()) << where << " and " << more;
        expect_same_history(ref, where);
        break;
      }
    }
  }
}

// The counter is 32 bits wide and wraps every 2^32 samples (27 hours at
// 44.1 kHz).  Once its first refreshes are past, the generator repeats every
// 2^25 samples: 65536 rounds of 512 samples, each round taking 1023 draws,
// bring the counter's low bits and the place in the draw cycle back
// together.  A skip of 2^32 more samples therefore changes nothing.
TEST_F(SourcesTest, SkipsPastTheCounterWrapComeBackToTheSameNoise) {
  ReferencePink ref;
  for (int i = 0; i < 5000; i++) ref.next();
  pink_skip((int64_t{1} << 32) + 5000);
  for (int i = 0; i < 3000; i++) ASSERT_EQ(pink_next(), ref.next()) << "sample " << i;
}

class MixReadTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int i = 0; i < 8; i++) storage_[i] = 100 + i;
    mix_ring.buffer = storage_;
    mix_ring.size = 8;
    mix_ring.read_index = 0;
    mix_ring.write_index = 0;
    mix_ring.end_of_stream = false;
    mix_ring.poll_ms = MIX_POLL_MS;
  }
  void TearDown() override {
    mix_ring.buffer = nullptr;
    mix_ring.size = 0;
    EngineTest::TearDown();
  }
  int32_t storage_[8];
};

TEST_F(MixReadTest, EmptyRingAtEndOfStreamReturnsAtOnce) {
  mix_ring.end_of_stream = true;
  int32_t dest[4] = {};
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(read_mix(dest, 4), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  EXPECT_EQ(read_mix(dest, 0), 0);
}

TEST_F(MixReadTest, CopiesAcrossTheEndOfTheBufferInTwoRuns) {
  mix_ring.read_index = 6;
  mix_ring.write_index = 3;  // 6, 7, 0, 1, 2 are waiting
  int32_t dest[5] = {};
  EXPECT_EQ(read_mix(dest, 5), 5);
  EXPECT_EQ(dest[0], 106);
  EXPECT_EQ(dest[1], 107);
  EXPECT_EQ(dest[2], 100);
  EXPECT_EQ(dest[4], 102);
  EXPECT_EQ(mix_ring.read_index, 3);
}

TEST_F(MixReadTest, DeliversWhatIsLeftAtTheEndOfTheStream) {
  mix_ring.write_index = 2;
  mix_ring.end_of_stream = true;
  int32_t dest[6] = {};
  EXPECT_EQ(read_mix(dest, 6), 2);
  EXPECT_EQ(dest[1], 101);
}

TEST_F(MixReadTest, WaitsForAProducerThatIsLate) {
  std::thread producer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    mix_ring.write_index.store(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    mix_ring.end_of_stream = true;
  });
  int32_t dest[6] = {};
  int got = read_mix(dest, 6);
  producer.join();
  EXPECT_EQ(got, 4);
  EXPECT_EQ(dest[3], 103);
}

}  // namespace
