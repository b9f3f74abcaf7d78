// The status line, the period display and the two formatters behind them.
#include "display/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "options/settings.h"
#include "sequence/model.h"
#include "support/test_support.h"

namespace {

// Takes the amplitude in percent, as the display prints it, and scales it to the stored unit,
// where 4096 is 100 %. An amp_percent of 20 is therefore stored as 819.2 and reads back as
// "20.00".
Voice voice(int type, double carr, double res, double amp_percent) {
  return Voice{type, amp_percent * AMP_PER_PERCENT, carr, res};
}

// Formats into a 64-byte buffer and checks in passing that the returned count equals the length of
// the text, so each table case below tests the return value too. With other left null there is
// nothing to compare against and the voice is written in full.
std::string voice_text(const Voice& v, const Voice* other = nullptr) {
  char buf[64];
  int n = format_voice(buf, v, other);
  EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
  return buf;
}

// The hour wraps at 24, so 86400000 ms reads as 00:00:00 and -1000 ms as the last second of the
// day. Fractions of a second are dropped: 999 ms is still 00:00:00.
TEST(FormatHms, WritesTimeOfDayAndReturnsEight) {
  struct Case {
    int32_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},
      {43230000, "12:00:30"},
      {86399999, "23:59:59"},
      {86400000, "00:00:00"},  // the run loop lets the clock reach a full day
      {999, "00:00:00"},
      {-1000, "23:59:59"},  // wrapped, never a longer "-0:-0:-1" text
  };
  for (const Case& c : cases) {
    // Eight characters and the terminator, with no room to spare: a longer text would overrun it.
    char buf[9];
    EXPECT_EQ(format_hms(buf, c.ms), 8) << c.ms;
    EXPECT_STREQ(buf, c.text) << c.ms;
  }
}

// Negative types are waveforms, numbered from -1 downwards, so type -8 prints as wave07 and -100
// as wave99, the last valid one. The sign between carrier and beat comes from the value itself:
// -4.5 gives "200.00-4.50", with no plus sign added.
TEST(FormatVoice, WritesEachVoiceType) {
  struct Case {
    Voice v;
    const char* text;
  } cases[] = {
      {voice(VOICE_OFF, 0, 0, 0), " -"},
      {voice(VOICE_BINAURAL, 200, 10, 20), " 200.00+10.00/20.00"},
      {voice(VOICE_BINAURAL, 200, -4.5, 20), " 200.00-4.50/20.00"},
      {voice(VOICE_PINK, 0, 0, 30), " pink/30.00"},
      {voice(VOICE_BELL, 440, 0, 25), " bell+440.00/25.00"},
      {voice(VOICE_SPIN, 300, -1.25, 10), " spin:300.00-1.25/10.00"},
      {voice(VOICE_MIX, 0, 0, 60), " mix/60.00"},
      {voice(-8, 100, 2, 5), " wave07:100.00+2.00/5.00"},
      {voice(-100, 100, 0, 5), " wave99:100.00+0.00/5.00"},
      // The palette's voices read as their tone-specs; the beat or pulse
      // rate keeps the sign it was written with.
      {voice(VOICE_ISOCHRONIC, 200, 10, 20), " iso200.00+10.00/20.00"},
      {voice(VOICE_ISOCHRONIC, 150.5, -7.25, 33), " iso150.50-7.25/33.00"},
      {voice(VOICE_MONAURAL, 200, 10, 20), " mono200.00+10.00/20.00"},
      {voice(VOICE_WHITE, 0, 0, 20), " white/20.00"},
      {voice(VOICE_BROWN, 0, 0, 12.5), " brown/12.50"},
      // The first code past the known ones, and below the waveforms.
      {voice(10, 1, 1, 1), " ERROR"},
      {voice(-101, 1, 1, 1), " ERROR"},
      {Voice{VOICE_PINK, 4096, 0, 0}, " pink/100.00"},
  };
  for (const Case& c : cases) EXPECT_EQ(voice_text(c.v), c.text);
}

// A voice equal to its counterpart collapses to "  ::", but only the fields its type prints take
// part. Pink at 30 % over a mix at 30 % collapses although the types and other fields differ,
// while waveform -3 against -4 is written out. When the two differ, the text is that of v, not of
// other.
TEST(FormatVoice, ColonsOnlyWhenTheShownValuesMatch) {
  Voice bin = voice(VOICE_BINAURAL, 200, 10, 20);
  Voice wave = voice(-3, 200, 10, 20);
  struct Case {
    const char* what;
    Voice v;
    Voice other;
    const char* text;
  } cases[] = {
      {"same binaural", bin, bin, "  ::"},
      {"binaural, amp differs", bin, voice(VOICE_BINAURAL, 200, 10, 21),
       " 200.00+10.00/20.00"},
      {"binaural, beat sign differs", bin,
       voice(VOICE_BINAURAL, 200, -10, 20), " 200.00+10.00/20.00"},
      // Types 1 to 9 never look at the type of the other voice.
      {"pink over mix of same amp", voice(VOICE_PINK, 0, 0, 30),
       voice(VOICE_MIX, 7, 7, 30), "  ::"},
      {"bell ignores res", voice(VOICE_BELL, 440, 1, 25),
       voice(VOICE_BELL, 440, 2, 25), "  ::"},
      {"spin, width differs", voice(VOICE_SPIN, 300, 1, 10),
       voice(VOICE_SPIN, 301, 1, 10), " spin:300.00+1.00/10.00"},
      // A waveform must be the same waveform.
      {"same waveform", wave, wave, "  ::"},
      {"other waveform", wave, voice(-4, 200, 10, 20),
       " wave02:200.00+10.00/20.00"},
      {"off is always written", voice(VOICE_OFF, 0, 0, 0),
       voice(VOICE_OFF, 0, 0, 0), " -"},
      {"iso, rate sign differs", voice(VOICE_ISOCHRONIC, 200, 10, 20),
       voice(VOICE_ISOCHRONIC, 200, -10, 20), " iso200.00+10.00/20.00"},
      {"same mono", voice(VOICE_MONAURAL, 200, 4, 20),
       voice(VOICE_MONAURAL, 200, 4, 20), "  ::"},
      {"mono, carrier differs", voice(VOICE_MONAURAL, 200, 4, 20),
       voice(VOICE_MONAURAL, 201, 4, 20), " mono200.00+4.00/20.00"},
      {"white ignores the rest", voice(VOICE_WHITE, 1, 2, 20),
       voice(VOICE_WHITE, 3, 4, 20), "  ::"},
      {"brown, amp differs", voice(VOICE_BROWN, 0, 0, 20),
       voice(VOICE_BROWN, 0, 0, 21), " brown/20.00"},
      {"unknown is always written", voice(10, 0, 0, 0), voice(10, 0, 0, 0),
       " ERROR"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(voice_text(c.v, &c.other), c.text) << c.what;
}

TEST(FormatVoice, AbsurdValuesStayInsideTheBuffer) {
  // Eight guard bytes follow the 64 that the formatter may use, so a write past the end shows up
  // as a changed guard.
  char buf[64 + 8];
  std::string guard(8, 'G');
  std::memcpy(buf + 64, guard.data(), 8);
  int n = format_voice(buf, voice(-1, 1e300, -1e300, 1e300), nullptr);
  // The carrier alone has some 300 digits, so the text is cut to 63 characters plus the
  // terminator, and the count returned is that of the cut text, not of the full one.
  EXPECT_EQ(n, 63);
  EXPECT_EQ(buf[63], '\0');
  EXPECT_EQ(std::string(buf, 9), " wave00:1");
  EXPECT_EQ(std::string(buf + 64, 8), guard);
}

// The displays read their input from globals, so the fixture resets these before each test; a
// status length left by an earlier test would otherwise add padding to the first line.
class DisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    settings.quiet = 0;
    prev_status_len = 0;
    now_ms = 3723000;  // 01:02:03
  }
  void TearDown() override {
    // The ring is a local of the test body and is already gone here, so the global pointer to it
    // must not outlive the test.
    cur_period = nullptr;
  }
  CaptureSink sink;
  Voice voices[VOICE_COUNT] = {};  // what the status line shows
};

TEST_F(DisplayTest, StatusWithEveryChannelOffShowsOneVoice) {
  show_status(voices, nullptr);
  ASSERT_EQ(sink.lines().size(), 1u);  // the lone "\r" adds no line
  EXPECT_EQ(sink.lines()[0], "  01:02:03 -\r\n");
  EXPECT_EQ(prev_status_len, 12);
}

// Channel 1 is off but lies below the last sounding one, so it keeps its place as " -"; the
// channels after 2 are left out. The extra text follows after one space.
TEST_F(DisplayTest, StatusShowsUpToTheHighestSoundingChannel) {
  voices[0] = voice(VOICE_BINAURAL, 200, 10, 20);
  voices[2] = voice(VOICE_PINK, 0, 0, 30);
  show_status(voices, "(-12)");
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0],
            "  01:02:03 200.00+10.00/20.00 - pink/30.00 (-12)\r\n");
}

// The padding wipes what a longer line left on the terminal: 35 - 12 = 23 spaces. The stored
// length leaves the padding out, otherwise each later line would stay 35 wide.
TEST_F(DisplayTest, StatusPadsToThePreviousLengthButStoresItsOwn) {
  voices[0] = voice(VOICE_BINAURAL, 200, 10, 20);
  show_status(voices, "(100)");  // "  01:02:03 200.00+10.00/20.00 (100)": 35
  EXPECT_EQ(prev_status_len, 35);
  voices[0] = voice(VOICE_OFF, 0, 0, 0);
  show_status(voices, nullptr);  // 12 characters, padded to 35
  show_status(voices, nullptr);  // not padded again
  ASSERT_EQ(sink.lines().size(), 3u);
  EXPECT_EQ(sink.lines()[1], "  01:02:03 -" + std::string(23, ' ') + "\r\n");
  EXPECT_EQ(sink.lines()[2], "  01:02:03 -\r\n");
  EXPECT_EQ(prev_status_len, 12);
}

// The line comes to 10 + 16 x 19 + 301 = 615 characters, so neither many voices nor a long extra
// text may run into a fixed limit.
TEST_F(DisplayTest, StatusOfSixteenVoicesIsNeverCut) {
  for (Voice& v : voices) v = voice(VOICE_BINAURAL, 200, 10, 20);
  std::string extra(300, 'x');
  show_status(voices, extra.c_str());
  std::string expected = "  01:02:03";
  for (int i = 0; i < VOICE_COUNT; ++i) expected += " 200.00+10.00/20.00";
  expected += " " + extra;
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0], expected + "\r\n");
  EXPECT_EQ(prev_status_len, static_cast<int>(expected.size()));
}

// A two-entry ring: period 00:00 -> 00:10 and its successor.
struct TwoPeriods {
  Period a{}, b{};
  // The entries point at each other inside this object, so a copy would still link to the
  // original. Building one also makes a the current period, which show_period() reads.
  TwoPeriods() {
    a.next = a.prev = &b;
    b.next = b.prev = &a;
    a.time = 0;
    b.time = 600000;
    cur_period = &a;
  }
};

// Each column is as wide as the longer of its two texts. In the second, " pink/20.00" takes 11
// characters, so the four of "  ::" are followed by seven spaces.
TEST_F(DisplayTest, PeriodColumnsAlignAndUnchangedVoicesShowColons) {
  TwoPeriods ring;
  ring.a.start.voice[0] = voice(VOICE_BINAURAL, 200, 10, 20);
  ring.a.end.voice[0] = voice(VOICE_BINAURAL, 150, 4, 20);
  ring.a.start.voice[1] = ring.a.end.voice[1] = voice(VOICE_PINK, 0, 0, 20);
  show_period();
  // The sink removes the CR LF between the two lines, so they arrive joined.
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0],
            "* 00:00:00 200.00+10.00/20.00 pink/20.00"
            "  00:10:00 150.00+4.00/20.00   ::       \r\n");
}

// The second column is 17 wide because of the end voice, so the start's 10 characters get seven
// spaces. The start's last sounding voice sets the number of columns, which is why the end's
// channel 3 does not appear.
TEST_F(DisplayTest, PeriodPadsTheFirstLineWhenTheEndIsWider) {
  TwoPeriods ring;
  ring.a.start.voice[1] = voice(VOICE_PINK, 0, 0, 5);
  ring.a.end.voice[1] = voice(VOICE_BINAURAL, 100, 1, 5);
  ring.a.end.voice[3] = voice(VOICE_PINK, 0, 0, 5);  // beyond the start's last
  show_period();
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0],
            "* 00:00:00 - pink/5.00       "
            "  00:10:00 - 100.00+1.00/5.00\r\n");
}

TEST_F(DisplayTest, PeriodOfSixteenVoicesIsNeverCut) {
  TwoPeriods ring;
  for (int i = 0; i < VOICE_COUNT; ++i) {
    ring.a.start.voice[i] = voice(VOICE_BINAURAL, 200, 10, 20);
    // Amplitudes rise from 20 to 35 %, so only channel 0 matches its start and shows colons,
    // padded to the full 19 characters.
    ring.a.end.voice[i] = voice(VOICE_BINAURAL, 200, 10, 20 + i);
  }
  show_period();
  ASSERT_EQ(sink.lines().size(), 1u);
  const std::string& line = sink.lines()[0];
  // Two lines, each a 10-character time and sixteen 19-character columns, plus the final CR LF:
  // 630 in all.
  EXPECT_EQ(line.size(), 2 * (10 + 16 * 19) + 2);
  EXPECT_EQ(line.substr(line.size() - 21), " 200.00+10.00/35.00\r\n");
}

// Quiet also leaves the stored status length alone: it stays at 7, as nothing was written.
TEST_F(DisplayTest, QuietSilencesBothDisplays) {
  TwoPeriods ring;
  settings.quiet = 1;
  prev_status_len = 7;
  show_status(voices, "(1)");
  show_period();
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_EQ(prev_status_len, 7);
}

}  // namespace
