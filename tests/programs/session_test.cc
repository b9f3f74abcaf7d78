// Generated sessions end to end: from an option line of a sequence file
// through the parsers and finalisation to the -D listing, and the run after.
#include <string>
#include <vector>

#include "options/settings.h"
#include "programs/programs_fixture.h"
#include "sequence/model.h"

namespace {

using SessionTest = ProgramsTest;

TEST_F(SessionTest, SlideListing) {
  RunEnd end = read_sequence_text("-D\n-p slide 200+10/20 pink/30\n");
  ASSERT_TRUE(end.exited) << end.stderr_text;
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.stdout_text, "\n");
  // The sink joins the two lines of each period.
  EXPECT_EQ(sink.lines(),
            (std::vector<std::string>{
                "SLIDE summary:\r\n",
                " Sliding carrier from 200Hz to 5Hz over 30 minutes\r\n",
                " Holding beat constant at 10Hz\r\n",
                "* 00:00:00 200.00+10.00/20.00 pink/30.00"
                "  00:30:00 5.00+10.00/20.00    ::       \r\n",
                "* 00:30:00 5.00+10.00/20.00 pink/30.00"
                "  00:30:10 5.00+10.00/0.00  pink/0.00 \r\n",
                "* 00:30:10 -  23:59:55 -\r\n",
                "* 23:59:55 200.00+10.00/0.00  pink/0.00 "
                "  00:00:00 200.00+10.00/20.00 pink/30.00\r\n",
            }));
}

TEST_F(SessionTest, SteppedDropListing) {
  RunEnd end = read_sequence_text("-D\n-p drop t6,0,0 30c/2 pink/10\n");
  ASSERT_TRUE(end.exited) << end.stderr_text;
  EXPECT_EQ(end.status, 0);
  ASSERT_EQ(sink.lines().size(), 9u);
  std::vector<std::string> periods(sink.lines().begin() + 3,
                                   sink.lines().end());
  EXPECT_EQ(periods,
            (std::vector<std::string>{
                "* 00:00:00 142.50+10.00/2.00 pink/10.00"
                "  00:02:50  ::                ::       \r\n",
                "* 00:02:50 142.50+10.00/2.00 pink/10.00"
                "  00:03:00 140.00+3.10/2.00   ::       \r\n",
                "* 00:03:00 140.00+3.10/2.00 pink/10.00"
                "  00:05:50  ::               ::       \r\n",
                "* 00:05:50 140.00+3.10/2.00 pink/10.00"
                "  00:06:00 140.00+3.10/0.00 pink/0.00 \r\n",
                "* 00:06:00 -  23:59:55 -\r\n",
                "* 23:59:55 142.50+10.00/0.00 pink/0.00 "
                "  00:00:00 142.50+10.00/2.00 pink/10.00\r\n",
            }));
}

// Every session starts at 00:00:00 and closes with 10 s of fading to the
// silence that stands at 23:59:55.  For each shape of session, the longest
// that ends by then and the shortest that does not: the one is generated and
// finalised, the other refused before a line of it is fed.
TEST_F(SessionTest, SessionsMustEndByTheSilenceThatClosesTheDay) {
  struct Case {
    const char* words;
    const char* end;  // where its last line, the fade to silence, ends
    bool fits;
  };
  const Case cases[] = {
      {"slide t1439.75 200+10/20", "23:59:55", true},
      {"slide t1439.77 200+10/20", "23:59:56", false},
      {"slide t1440 200+10/20", "24:00:10", false},
      {"drop t1437,0,0 10a", "23:57:00", true},  // whole steps of 3 minutes
      {"drop t1438,0,0 10a", "24:00:00", false},
      {"drop t1439,0,0 10as", "23:59:10", true},
      {"drop t1440,0,0 10as", "24:00:10", false},
      {"drop t1400,0,38 10a^", "23:59:00", true},  // with the wake-up
      {"drop t1400,0,39 10a^", "24:00:00", false},
      {"drop t700,739,0 10ak+", "23:59:05", true},  // with the hold
      {"drop t700,740,0 10ak+", "24:00:05", false},
      {"drop t1000,1000,1000 25d+^", "50:04:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    RunEnd end = run_words(c.words);
    if (c.fits) {
      ASSERT_FALSE(end.exited) << end.message;
      ASSERT_FALSE(fed().empty());
      EXPECT_EQ(fed().back(), at(std::string(c.end) + " == off"));
      EXPECT_TRUE(sequence_finalized);
    } else {
      EXPECT_EQ(end.status, 1);
      EXPECT_EQ(end.message,
                "Pre-programmed sequence too long for the 24-hour clock: it would run "
                "from 00:00:00 to " + std::string(c.end) + ", but must end by 23:59:55");
      EXPECT_TRUE(fed().empty());
    }
  }
}

TEST_F(SessionTest, PlainFileAfterADropFollowsTheWallClock) {
  RunEnd first = read_sequence_text("-p drop t6,0,0 30c\n");
  ASSERT_FALSE(first.exited) << first.message;
  ASSERT_EQ(settings.run_to_end, 1);
  ASSERT_TRUE(sequence_finalized);

  RunEnd second = read_sequence_text("alpha: 200+10/20\n00:00 alpha\n");
  ASSERT_FALSE(second.exited) << second.message;
  EXPECT_EQ(settings.from_start, 0);
  EXPECT_EQ(settings.run_to_end, 0);
  EXPECT_EQ(settings.fast_mult, 0);
  EXPECT_EQ(settings.output_bytes, OUTPUT_BYTES_INITIAL);
  EXPECT_EQ(settings.first_time_ms, 0);
  // The drop's ring is gone: one period holds alpha for the whole day.
  ASSERT_NE(cur_period, nullptr);
  EXPECT_EQ(cur_period->next, cur_period);
  EXPECT_EQ(cur_period->start.voice[0].carr, 200.0);
}

TEST_F(SessionTest, SameSessionTwiceGivesTheSameListing) {
  const char* file = "-D\n-p drop t9,3,3 20fk+^ pink/5\n";
  RunEnd first = read_sequence_text(file);
  std::vector<std::string> listing = sink.lines();
  sink.clear();
  RunEnd second = read_sequence_text(file);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.stderr_text, first.stderr_text);
  EXPECT_EQ(sink.lines(), listing);
}

}  // namespace
