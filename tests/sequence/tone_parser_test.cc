/*
 * Checks how the words after the name in a definition line become voices. Accepted lines go
 * through define, and the tests then read the voices from name_defs, which must lead to the
 * definition just made. Rejected lines must end in a fatal message that quotes the line and its
 * number.
 */
#include <gtest/gtest.h>

#include <string>

#include "sequence/tone_parser.h"
#include "sequence_fixture.h"

namespace {

class ToneSpecTest : public SequenceTest {};

/// A tone-spec word and the voice it must give.
struct SpecCase {
  const char* word;
  // Fields stand in the order type, amp, carr, res. The expected amp is the number after the slash
  // times 40.96, so /20 gives 819.2 and /-5 gives -204.8.
  Voice voice;
};

TEST_F(ToneSpecTest, EachFormFillsItsVoice) {
  // The waveform cases below need this definition, since naming an undefined waveform is fatal.
  // Both wave07 and wave7 must find it and give type -8.
  define("wave07: 0 1");
  // The sign splits the two numbers and stays with the second: 200-10 gives carr 200 and res -10,
  // while 20010 without a sign is one carrier with res 0.
  const SpecCase cases[] = {
      {"200+10/20", {VOICE_BINAURAL, 819.2, 200, 10}},
      {"200-10/20", {VOICE_BINAURAL, 819.2, 200, -10}},
      {"200/20", {VOICE_BINAURAL, 819.2, 200, 0}},
      {"20010/20", {VOICE_BINAURAL, 819.2, 20010, 0}},
      {"1.5e2+0.5/100", {VOICE_BINAURAL, 4096, 150, 0.5}},
      {"200+10/-5", {VOICE_BINAURAL, -204.8, 200, 10}},
      {"pink/30", {VOICE_PINK, 30 * 40.96, 0, 0}},
      {"bell400/50", {VOICE_BELL, 2048, 400, 0}},
      {"mix/60", {VOICE_MIX, 60 * 40.96, 0, 0}},
      {"spin:300+0.2/40", {VOICE_SPIN, 1638.4, 300, 0.2}},
      {"wave07:200+4/20", {-8, 819.2, 200, 4}},
      {"wave7:200-4/20", {-8, 819.2, 200, -4}},
      {"-", {VOICE_OFF, 0, 0, 0}},
      // The palette: numbers read as in the forms above, the second one
      // with its sign.
      {"iso200+10/20", {VOICE_ISOCHRONIC, 819.2, 200, 10}},
      {"iso200-10/20", {VOICE_ISOCHRONIC, 819.2, 200, -10}},
      {"iso1.5e2+.5/100", {VOICE_ISOCHRONIC, 4096, 150, 0.5}},
      {"mono200+10/20", {VOICE_MONAURAL, 819.2, 200, 10}},
      {"mono300-4/-5", {VOICE_MONAURAL, -204.8, 300, -4}},
      {"white/20", {VOICE_WHITE, 819.2, 0, 0}},
      {"brown/20", {VOICE_BROWN, 819.2, 0, 0}},
      {"brown/2.5e1", {VOICE_BROWN, 1024, 0, 0}},
  };
  for (const SpecCase& c : cases) {
    SCOPED_TRACE(c.word);
    define(std::string("x: ") + c.word);
    const Voice& v = name_defs->tone_set.voice[0];
    EXPECT_EQ(v.type, c.voice.type);
    EXPECT_DOUBLE_EQ(v.amp, c.voice.amp);
    EXPECT_DOUBLE_EQ(v.carr, c.voice.carr);
    EXPECT_DOUBLE_EQ(v.res, c.voice.res);
  }
}

TEST_F(ToneSpecTest, WordsThatAreNoToneSpec) {
  const char* words[] = {
      "pink/30x",  "pnk/30",       "wave05:200/20", "spin:300/40", "200+10",
      "bell400",   "200+10/20/5",  "--",            "nan/10",      "200/inf",
      "1e999/10",  "pink/nan",     "{",
      // Near misses of the palette's words.
      "iso200/20", "iso+10/20",    "iso200+10/20x", "iso200+10",     "iso/20",
      "mono200/20", "mono200+10/", "monaural200+10/20", "white/",    "white",
      "white/20x", "brown/",       "brown/20x",     "brown20",       "iso200+nan/20",
      "white/inf",
  };
  for (const char* word : words) {
    SCOPED_TRACE(word);
    // A valid spec comes first, so the bad word is met in the second slot and a good start must
    // not save the line.
    std::string line = std::string("x: 200/10 ") + word;
    expect_fatal([&] { define(line, 7); },
                 "Bad sequence file content at line: 7\n  " + line);
  }
}

TEST_F(ToneSpecTest, WaveformNumbersMustBeInRangeAndDefined) {
  expect_fatal([] { define("x: wave100:200+4/20", 3); },
               "Only wave00 to wave99 is permitted at line: 3\n  x: wave100:200+4/20");
  expect_fatal([] { define("x: wave-1:200+4/20", 3); },
               "Only wave00 to wave99 is permitted at line: 3\n  x: wave-1:200+4/20");
  // In range but never defined, which is a separate error; its message pads the number to two
  // digits.
  expect_fatal([] { define("x: wave3:200+4/20", 4); },
               "Waveform 03 has not been defined, line: 4\n  x: wave3:200+4/20");
}

TEST_F(ToneSpecTest, SlotsFollowTheWordsAndStopAtSixteen) {
  // Off voices take up slots too, so pink must land in slot 2 and not in slot 0.
  define("x: - - pink/10");
  EXPECT_EQ(name_defs->tone_set.voice[0].type, VOICE_OFF);
  EXPECT_EQ(name_defs->tone_set.voice[1].type, VOICE_OFF);
  EXPECT_EQ(name_defs->tone_set.voice[2].type, VOICE_PINK);

  // Sixteen specs fill every slot; a seventeenth, even a broken one, is
  // never looked at.
  std::string line = "y:";
  // Carriers run from 100 to 115, so each slot's value shows which word filled it.
  for (int i = 0; i < 16; ++i) line += " " + std::to_string(100 + i) + "/1";
  define(line + " garbage");
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(name_defs->tone_set.voice[i].carr, 100 + i) << i;
}

TEST_F(ToneSpecTest, MixVoiceIsNotedEvenWhenNeverPlayed) {
  define("a: 200/10");
  EXPECT_EQ(mix_voice_used, 0);
  // Reading the definition is enough to set the flag; nothing here plays the name.
  define("unused: mix/60");
  EXPECT_EQ(mix_voice_used, 1);
}

}  // namespace
