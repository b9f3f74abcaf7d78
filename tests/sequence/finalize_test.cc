#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/finalize.h"
#include "sequence_fixture.h"

namespace {

class FinalizeTest : public SequenceTest {};

// The -D listing of the sequence, one period a line, without the line ends.
std::vector<std::string> listing(const std::string& content) {
  CaptureSink sink;
  RunEnd end = read_sequence_text("-D\n" + content);
  EXPECT_TRUE(end.exited) << end.message;
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.stdout_text, "\n");
  std::vector<std::string> lines;
  for (const std::string& l : sink.lines()) {
    EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
    lines.push_back(l.substr(0, l.size() - 2));
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST_F(FinalizeTest, ASingleLineHoldsItsToneSetAllDay) {
  CaptureSink sink;
  RunEnd end = read_sequence_text("a: 200+10/20 pink/30\n08:00 a\n");
  ASSERT_FALSE(end.exited) << end.message;
  std::vector<Period*> r = ring();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(toneset_equal(r[0]->start, find_def("a")->tone_set));
  EXPECT_TRUE(toneset_equal(r[0]->end, find_def("a")->tone_set));
  EXPECT_TRUE(sink.lines().empty());  // no 24-hour report for one entry
}

TEST_F(FinalizeTest, WithoutFadeTimeToneSetsSwitchAtOnce) {
  EXPECT_EQ(listing("-F 0\na: 200/10\nb: 300/10\n08:00 a\n12:00 b\n"),
            (Lines{"* 08:00:00 200.00+0.00/10.00  12:00:00  ::              ",
                   "* 12:00:00 300.00+0.00/10.00  08:00:00  ::              "}));
}

TEST_F(FinalizeTest, ACrossFadeTakesAtMostTheWholeShortNeighbour) {
  // 60 s of fade around 09:00, but b lasts only 10 s: the fade runs from
  // 08:59:30 to 09:00:10 and b's own entry vanishes.
  EXPECT_EQ(listing("a: 200/10\nb: 300/10\nc: 400/10\n08:00 a\n09:00 b\n09:00:10 c\n"),
            (Lines{"* 07:59:30 400.00+0.00/10.00  08:00:00 400.00+0.00/0.00 ",
                   "* 08:00:00 200.00+0.00/0.00   08:00:30 200.00+0.00/10.00",
                   "* 08:00:30 200.00+0.00/10.00  08:59:30  ::              ",
                   "* 08:59:30 200.00+0.00/10.00  08:59:50 200.00+0.00/0.00 ",
                   "* 08:59:50 300.00+0.00/0.00   09:00:10 300.00+0.00/10.00",
                   "* 09:00:10 300.00+0.00/10.00  09:00:25 300.00+0.00/0.00 ",
                   "* 09:00:25 400.00+0.00/0.00   09:00:40 400.00+0.00/10.00",
                   "* 09:00:40 400.00+0.00/10.00  07:59:30  ::              "}));
}

TEST_F(FinalizeTest, EqualNeighboursMergeUnlessAFadeCodeForbidsIt) {
  const std::string defs = "a: 200/10 pink/20\nb: 200/10 pink/20\nc: 300/10\n";
  // b carries a on: one entry from 08:00 (after the fade from c) to 16:00.
  EXPECT_EQ(listing(defs + "08:00 a\n12:00 b\n16:00 c\n"),
            (Lines{"* 07:59:30 300.00+0.00/10.00  08:00:00 300.00+0.00/0.00 ",
                   "* 08:00:00 200.00+0.00/0.00  pink/0.00   08:00:30 200.00+0.00/10.00 pink/20.00",
                   "* 08:00:30 200.00+0.00/10.00 pink/20.00  15:59:30  ::                ::       ",
                   "* 15:59:30 200.00+0.00/10.00 pink/20.00  16:00:00 200.00+0.00/0.00  pink/0.00 ",
                   "* 16:00:00 300.00+0.00/0.00   16:00:30 300.00+0.00/10.00",
                   "* 16:00:30 300.00+0.00/10.00  07:59:30  ::              "}));
  // With ">" on a the voices go through silence at 12:00: both entries stay.
  Lines split = listing(defs + "08:00 -> a\n12:00 b\n16:00 c\n");
  ASSERT_EQ(split.size(), 9u);
  EXPECT_EQ(split[3], "* 11:59:30 200.00+0.00/10.00 pink/20.00  12:00:00 200.00+0.00/0.00  pink/0.00 ");
  EXPECT_EQ(split[4], "* 12:00:00 200.00+0.00/0.00  pink/0.00   12:00:30 200.00+0.00/10.00 pink/20.00");
  // "<" on b has the same effect from the other side.
  EXPECT_EQ(listing(defs + "08:00 a\n12:00 <- b\n16:00 c\n"), split);
}

TEST_F(FinalizeTest, DifferentBeatsFadeThroughSilenceUnlessBothCodesAreEquals) {
  const std::string defs = "a: 200+4/10\nb: 200+6/30\nc: pink/10\n";
  Lines faded = listing(defs + "08:00 a\n12:00 b\n16:00 c\n");
  ASSERT_EQ(faded.size(), 9u);
  EXPECT_EQ(faded[3], "* 11:59:30 200.00+4.00/10.00  12:00:00 200.00+4.00/0.00 ");
  EXPECT_EQ(faded[4], "* 12:00:00 200.00+6.00/0.00   12:00:30 200.00+6.00/30.00");
  // "=" on both sides of the boundary: one entry moves straight from a to b.
  Lines carried = listing(defs + "08:00 -= a\n12:00 =- b\n16:00 c\n");
  ASSERT_EQ(carried.size(), 8u);
  EXPECT_EQ(carried[3], "* 11:59:30 200.00+4.00/10.00  12:00:30 200.00+6.00/30.00");
  EXPECT_EQ(carried[4], "* 12:00:30 200.00+6.00/30.00  15:59:30  ::              ");
}

// Isochronic and monaural voices carry across as binaural ones do (same
// values, or "=" on both sides), white and brown noise as pink does (any
// amplitude); anything else fades through silence at the boundary.
TEST_F(FinalizeTest, ThePalettesVoicesCarryAcrossByTheRulesOfTheirKin) {
  struct Case {
    const char* a;
    const char* b;
    const char* marks;  // the two markers of a's and b's lines
    bool carried;
  } cases[] = {
      {"iso200+10/20", "iso200+10/40", "--", true},
      {"iso200+10/20", "iso200+8/20", "--", false},
      {"iso200+10/20", "iso250+8/20", "==", true},
      {"iso200+10/20", "iso200-10/20", "--", false},  // the sign is a value
      {"iso200+10/20", "200+10/20", "==", false},     // another kind
      {"mono200+4/20", "mono200+4/30", "--", true},
      {"mono200+4/20", "mono210+4/20", "--", false},
      {"mono200+4/20", "mono210+6/20", "==", true},
      {"mono200+4/20", "iso200+4/20", "==", false},
      {"white/20", "white/40", "--", true},
      {"brown/20", "brown/5", "--", true},
      {"brown/20", "brown/5", ">-", false},
      {"white/20", "brown/20", "--", false},
      {"pink/20", "brown/20", "--", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.marks + " " + c.b);
    std::string text = std::string("a: ") + c.a + "\nb: " + c.b +
                       "\n08:00 -" + c.marks[0] + " a\n12:00 " + c.marks[1] +
                       "- b\n";
    // A voice that fades through silence needs the midpoint entry, which
    // starts at the boundary itself, halfway through the minute's fade.
    bool midpoint = false;
    for (const std::string& line : listing(text))
      midpoint |= line.rfind("* 12:00:00", 0) == 0;
    EXPECT_EQ(midpoint, !c.carried);
  }
  // A carried voice moves straight to the mean of the two at the boundary,
  // carrier and rate included.
  Lines carried = listing("a: iso200+10/20\nb: iso300+6/40\n"
                          "08:00 -= a\n12:00 =- b\n");
  ASSERT_EQ(carried.size(), 5u);
  EXPECT_EQ(carried[3], "* 11:59:30 iso200.00+10.00/20.00  12:00:30 iso300.00+6.00/40.00 ");
}

TEST_F(FinalizeTest, ABellAfterACrossFadeStrikesAtItsMidpoint) {
  EXPECT_EQ(listing("a: 200/10\nb: 300/10 bell500/40\n08:00 a\n12:00 b\n"),
            (Lines{"* 07:59:30 300.00+0.00/10.00  08:00:00 300.00+0.00/0.00 ",
                   "* 08:00:00 200.00+0.00/0.00   08:00:30 200.00+0.00/10.00",
                   "* 08:00:30 200.00+0.00/10.00  11:59:30  ::              ",
                   "* 11:59:30 200.00+0.00/10.00  12:00:00 200.00+0.00/0.00 ",
                   "* 12:00:00 300.00+0.00/0.00  bell+500.00/40.00  "
                   "12:00:30 300.00+0.00/10.00  ::              ",
                   "* 12:00:30 300.00+0.00/10.00  07:59:30  ::              "}));
}

TEST_F(FinalizeTest, ASlideFadesADroppedVoiceAtItsOwnFrequency) {
  EXPECT_EQ(listing("a: 200+4/10 pink/20\nb: 300+2/30\n08:00 a ->\n12:00 b\n"),
            (Lines{"* 07:59:30 300.00+2.00/30.00  07:59:45 300.00+2.00/0.00 ",
                   "* 07:59:45 200.00+4.00/0.00  pink/0.00   08:00:00 200.00+4.00/10.00 pink/20.00",
                   "* 08:00:00 200.00+4.00/10.00 pink/20.00  12:00:00 300.00+2.00/30.00 pink/0.00 ",
                   "* 12:00:00 300.00+2.00/30.00  07:59:30  ::              "}));
  // The model itself: the slide starts at its line's time and the pink
  // voice keeps its slot with amplitude 0 at the end.
  std::vector<Period*> r = ring();
  const Period* slide = nullptr;
  for (const Period* p : r)
    if (p->fade_in == TRANSITION_SLIDE) slide = p;
  ASSERT_NE(slide, nullptr);
  EXPECT_EQ(slide->time, hms(8, 0));
  EXPECT_EQ(slide->end.voice[1].type, VOICE_PINK);
  EXPECT_EQ(slide->end.voice[1].amp, 0.0);
}

TEST_F(FinalizeTest, TheListingStartsAfterMidnight) {
  Lines lines = listing("a: 200/10\nb: 300/10\n22:00 a\n02:00 b\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].substr(0, 10), "* 01:59:30");
  EXPECT_EQ(lines[5].substr(0, 10), "* 22:00:30");
  // A cross-fade that spans midnight starts the listing at its second half.
  lines = listing("a: 200/10\nb: 300/10\n00:00 a\n12:00 b\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].substr(0, 10), "* 00:00:00");
  EXPECT_EQ(lines[5].substr(0, 10), "* 23:59:30");
}

TEST_F(FinalizeTest, QuietListingIsEmpty) {
  EXPECT_TRUE(listing("-Q\na: 200/10\nb: 300/10\n22:00 a\n02:00 b\n").empty());
}

TEST_F(FinalizeTest, TimesOutOfOrderAreReportedAndRefused) {
  CaptureSink sink;
  RunEnd end = read_sequence_text("a: 200/10\nb: 300/10\nc: 400/10\n08:00 a\n10:00 b\n09:00 c\n");
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "\nCheck the sequence around these times and try again");
  EXPECT_EQ(sink.lines(),
            (Lines{"Total time is greater than 24 hours.  Probably two times areout of "
                   "order.  Suspicious intervals are:\r\n",
                   "  10:00:30 -> 08:59:30\r\n", "  09:00:30 -> 07:59:30\r\n"}));
}

TEST_F(FinalizeTest, AFinalRingIsLeftAsItIs) {
  define("a: 200/10");
  define("b: 300/10");
  time_line("08:00 a");
  time_line("12:00 b ->");
  finalize_sequence();
  ASSERT_TRUE(sequence_finalized);
  std::vector<Period*> before = ring();
  std::vector<int32_t> times;
  for (const Period* p : before) times.push_back(p->time);
  finalize_sequence();
  std::vector<Period*> after = ring();
  ASSERT_EQ(after, before);
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]->time, times[i]);
}

TEST_F(FinalizeTest, AnEmptyRingIsRefused) {
  expect_fatal([] { finalize_sequence(); },
               "No time lines in the sequence: there is nothing to play");
  EXPECT_FALSE(sequence_finalized);
}

}  // namespace
