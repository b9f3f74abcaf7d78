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
