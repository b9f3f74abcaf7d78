/*
 * Checks how definition lines become named tone-sets, blocks of stored text or waveform tables,
 * and which fatal message each malformed line ends in. Some tests pass a single line to define(),
 * with a line number for the message to quote, while others read a whole text so that the reader's
 * own checks run first. Results are read from the shared name_defs list and the wave_tables slots,
 * which the parser fills. The last part compares the table builder with a plain reference version,
 * where even the order of floating-point operations matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sequence/definition.h"
#include "sequence/wave_table.h"
#include "sequence_fixture.h"

namespace {

class DefinitionTest : public SequenceTest {};

// Follows the next links from def->lines, so the result is in stored order. A tone-set definition
// has no lines and gives an empty vector.
std::vector<std::string> block_lines(const NameDef* def) {
  std::vector<std::string> out;
  for (const BlockLine* l = def->lines; l; l = l->next) out.push_back(l->text);
  return out;
}

// A new definition goes to the head of the list, so a search from name_defs meets the pink version
// before the binaural one.
TEST_F(DefinitionTest, ToneSetDefinitionAndRedefinition) {
  define("alpha: 200+10/20");
  define("alpha: pink/30");
  ASSERT_NE(name_defs, nullptr);
  EXPECT_STREQ(name_defs->name, "alpha");
  EXPECT_EQ(name_defs->tone_set.voice[0].type, VOICE_PINK);
  ASSERT_NE(name_defs->next, nullptr);  // the older one is hidden, not gone
  EXPECT_EQ(name_defs->next->tone_set.voice[0].type, VOICE_BINAURAL);
  EXPECT_EQ(name_defs->lines, nullptr);
}

TEST_F(DefinitionTest, BlockKeepsItsLinesAsTextInFileOrder) {
  CaptureSink sink;
  RunEnd end = read_sequence_text(
      "a: 200/10\n"
      "b:  {\n"  // two blanks: not a block...
      "}\n");
  // ...so "{" is read as a tone-spec.
  EXPECT_EQ(end.message, "Bad sequence file content at line: 2\n  b:  {");

  // The text is accepted although "a" is defined after the block and "undefined" never is, because
  // the only time line outside the block uses a.
  end = read_sequence_text(
      "blk: {\n"
      "   +00:00 a   # comment dropped\n"
      "\n"
      "+00:30 undefined ->\n"
      "+01:00 blk\n"
      "}\n"
      "a: 200/10\n"
      "00:00 a\n");
  ASSERT_FALSE(end.exited) << end.message;
  const NameDef* blk = find_def("blk");
  ASSERT_NE(blk, nullptr);
  // Stored unparsed: undefined names and the block itself are only looked
  // up once a time line uses the block.
  EXPECT_EQ(block_lines(blk), (std::vector<std::string>{
                                  "+00:00 a", "+00:30 undefined ->", "+01:00 blk"}));
}

TEST_F(DefinitionTest, DefinitionErrors) {
  struct Case {
    const char* what;
    std::string content, message;
  };
  const Case cases[] = {
      {"a name the reader does not take for one", "a.b: 200/10\n",
       "Badly constructed time \"a.b:\", line 1:\n  a.b: 200/10"},
      {"brace not alone", "b: { +00:00 a\n",
       "Bad sequence file content at line: 1\n  b: { +00:00 a"},
      {"brace glued to a word", "b: {x\n", "Bad sequence file content at line: 1\n  b: {x"},
      {"closing line with more", "a: 200/10\nb: {\n+00:00 a\n} x\n",
       "Bad sequence file content at line: 4\n  } x"},
      {"closing brace glued", "a: 200/10\nb: {\n+00:00 a\n}}\n",
       "Bad sequence file content at line: 4\n  }}"},
      {"end of file in block", "b: {\n+00:00 a\n",
       "End-of-file within block definition (missing '}')"},
      {"empty block", "b: {\n## nothing\n}\n", "Empty blocks not permitted, line 3:\n  }"},
      {"absolute time in block", "b: {\n+00:00 a\n01:00 a\n}\n",
       "All lines in the block must have relative time, line 3:\n  01:00 a"},
      {"option line in block", "b: {\n-Q\n}\n",
       "All lines in the block must have relative time, line 2:\n  -Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_file_fatal(c.content, c.message);
  }
  // The reader only calls the parser for names of letters, digits, "_" and
  // "-"; composed lines reach the name check itself.
  expect_fatal([] { define("a.b: 200/10", 9); },
               "Bad name \"a.b\" in definition, line 9:\n  a.b: 200/10");
  // Without a colon there is no name to judge, so the general content error is expected instead of
  // the bad-name one.
  expect_fatal([] { define("nocolon 200/10", 9); },
               "Bad sequence file content at line: 9\n  nocolon 200/10");
}

TEST_F(DefinitionTest, WaveformErrors) {
  struct Case {
    std::string line, message;
  };
  const Case cases[] = {
      {"wave01: 1 2 x",
       "Expecting floating-point numbers on this waveform definition line, line 5:\n  wave01: 1 2 x"},
      {"wave01: 1 2x",
       "Expecting floating-point numbers on this waveform definition line, line 5:\n  wave01: 1 2x"},
      {"wave01: 1 nan",
       "Expecting floating-point numbers on this waveform definition line, line 5:\n  wave01: 1 nan"},
      {"wave01: 1", "Expecting at least two samples in the waveform, line 5:\n  wave01: 1"},
      {"wave01:", "Expecting at least two samples in the waveform, line 5:\n  wave01:"},
      {"wave01: 3 3 3",
       "Expecting at least two different sample values in the waveform, line 5:\n  wave01: 3 3 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 20));
    expect_fatal([&] { define(c.line, 5); }, c.message);
    // A rejected line must leave its slot empty. Otherwise the next case, which also defines
    // wave01, would fail as already defined and not with its own message.
    EXPECT_EQ(wave_tables[1], nullptr);
  }
  // Unlike a tone-set name, a waveform number can't be defined twice, even with the same samples.
  define("wave05: 0 1");
  expect_fatal([] { define("wave05: 0 1", 6); },
               "Waveform 05 already defined, line 6:\n  wave05: 0 1");
}

TEST_F(DefinitionTest, OnlyWaveAndTwoDigitsNameAWaveform) {
  for (const char* name : {"wave7", "wave123", "Wave01", "wave0a"}) {
    SCOPED_TRACE(name);
    // An ordinary tone-set name: its words must be tone-specs.
    std::string line = std::string(name) + ": 0 1";
    // "0 1" would be a valid waveform, so this failure shows that the name was taken for a
    // tone-set's.
    expect_fatal([&] { define(line, 2); },
                 "Bad sequence file content at line: 2\n  " + line);
    define(std::string(name) + ": 200/10");
    EXPECT_STREQ(name_defs->name, name);
  }
  for (const WaveTable* t : wave_tables) EXPECT_EQ(t, nullptr);
}

// The samples are spread over the first half of the cycle and repeated with opposite sign in the
// second. Of two samples, the 1 therefore lands at a quarter of the table, 4096, and its negative
// at 4096 + 8192 = 12288.
TEST_F(DefinitionTest, TwoSamplesGiveASymmetricFullScaleCycle) {
  define("wave00: 0 1");
  const WaveTable* t = wave_tables[0];
  ASSERT_NE(t, nullptr);
  EXPECT_NEAR(t->sample[4096], WAVE_PEAK, 1);
  EXPECT_NEAR(t->sample[12288], -WAVE_PEAK, 1);
  EXPECT_NEAR(t->sample[0], 0, 1);
  int32_t largest = 0, smallest = 0;
  for (int i = 0; i < WAVE_TABLE_LEN; ++i) {
    largest = std::max(largest, t->sample[i]);
    smallest = std::min(smallest, t->sample[i]);
  }
  EXPECT_LE(largest, WAVE_PEAK);
  EXPECT_GE(smallest, -WAVE_PEAK);
  for (int i = 0; i < WAVE_TABLE_LEN / 2; ++i)
    ASSERT_NEAR(t->sample[i + 8192], -t->sample[i], 1) << i;
}

// Shifted and scaled to run from 0 to 1, all three lines become 0, 0.5, 1; for example (4 - 2) /
// (6 - 2) = 0.5. The tables must then agree exactly, not just closely.
TEST_F(DefinitionTest, OnlyTheShapeOfTheValuesCounts) {
  define("wave01: 0 1 2");
  define("wave02: 2 4 6");
  define("wave03: -10 -5 0");
  for (int i = 0; i < WAVE_TABLE_LEN; ++i) {
    ASSERT_EQ(wave_tables[1]->sample[i], wave_tables[2]->sample[i]) << i;
    ASSERT_EQ(wave_tables[1]->sample[i], wave_tables[3]->sample[i]) << i;
  }
}

// The plain difference of these samples, 2e308, is beyond the largest double (about 1.8e308). A
// range computed that way would be infinite and spoil the table.
TEST_F(DefinitionTest, ValuesNearTheEndsOfTheDoubleRangeStillWork) {
  define("wave04: -1e308 1e308");
  define("wave05: 0 1");
  for (int i = 0; i < WAVE_TABLE_LEN; ++i)
    ASSERT_EQ(wave_tables[4]->sample[i], wave_tables[5]->sample[i]) << i;
}

// The builder in its plainest form, loop for loop; the real one reorganises
// the loops and must not change a single bit of the result.
void reference_wave_table(const double* s, int count, int32_t* out) {
  const int N = 16384;
  std::vector<double> K(N), A(N, 0.0);
  // This is the limit of sin(t) / t at zero; the formula in the loop would divide by zero there.
  K[0] = 1.0;
  for (int n = 1; n <= 8192; ++n) {
    // x runs up to 0.5 at n = 8192, where the factor 1 - 4x² reaches 0, so the kernel fades out
    // exactly where its two mirrored halves meet.
    double x = n * std::ldexp(1.0, -14);
    // The sine passes through zero at every multiple of N / (2 * count) entries, which is the
    // spacing of the samples, so a sample hardly disturbs its neighbours' positions. With two
    // samples and n = 4096, t = 4 * 0.25 * pi = pi.
    double t = (2 * count) * x * M_PI;
    K[n] = ((1 - x * x * 4) / t) * std::sin(t);
    K[N - n] = K[n];
  }
  for (int i = 0; i < count; ++i) {
    // Both divisions drop the fraction. With 333 samples, i = 1 gives 16384 / 333 = 49, then 49 /
    // 2 = 24.
    int p = (i * N / count) / 2;
    for (int k = 0; k < N; ++k) {
      // Rounding depends on the order of these additions, so swapping the loops or the two
      // statements could change the last bits of the reference.
      A[(p + k) % N] += K[k] * s[i];
      A[(p + k + 8192) % N] -= K[k] * s[i];
    }
  }
  double largest = 0.0, smallest = 0.0;
  for (double v : A) {
    if (v > largest) largest = v;
    if (v < smallest) smallest = v;
  }
  double offset = (largest + smallest) * -0.5;
  // The half span maps to 524287: extremes of 1.2 and -1.2 give offset 0 and a scale of about
  // 436906. Samples that are all zero would make the span zero, so they must not be passed in.
  double scale = 524287.0 / ((largest - smallest) * 0.5);
  for (int i = 0; i < N; ++i) out[i] = static_cast<int32_t>((A[i] + offset) * scale);
}

TEST(BuildWaveTable, MatchesThePlainLoopBitForBit) {
  std::vector<std::vector<double>> inputs = {
      {0.0, 1.0},
      {0.0, 0.3, 1.0, 0.7, 0.1},
      {1.0, 0.0, 0.0},
  };
  // A count that doesn't divide 16384 exercises the truncated positions. The fixed seed repeats
  // the same values on each run; seed >> 8 leaves 24 bits, so dividing by 2^24 gives values from 0
  // up to but not including 1.
  std::vector<double> noise(333);
  unsigned seed = 12345;
  for (double& v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = (seed >> 8) / 16777216.0;
  }
  inputs.push_back(noise);

  auto table = std::make_unique<WaveTable>();
  std::vector<int32_t> expected(WAVE_TABLE_LEN);
  for (const std::vector<double>& in : inputs) {
    SCOPED_TRACE(in.size());
    build_wave_table(in.data(), static_cast<int>(in.size()), table.get());
    reference_wave_table(in.data(), static_cast<int>(in.size()), expected.data());
    for (int i = 0; i < WAVE_TABLE_LEN; ++i) ASSERT_EQ(table->sample[i], expected[i]) << i;
  }
}

}  // namespace
