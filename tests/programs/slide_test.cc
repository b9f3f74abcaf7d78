// The slide session: argument reading, the summary and the generated lines.
#include <string>
#include <vector>

#include "programs/programs_fixture.h"

namespace {

// The error cases compare the message with this text in full, so any change to the program's usage
// wording or line breaks has to be repeated here.
const char* const SLIDE_USAGE =
    "Bad arguments: expecting -p slide [<time-spec>] <slide-spec> "
    "[<tone-specs...>]\n"
    "<slide-spec> is just like a tone-spec: <carrier><sign><beat>/<amp>\n"
    "The optional <time-spec> is t<slide-time>, giving length of session in\n"
    "  minutes (the default is equivalent to 't30').\n"
    "The optional <tone-specs...> let you mix other stuff with the drop\n"
    "  sequence like pink noise or a mix soundtrack, e.g 'pink/20' or "
    "'mix/60'";

using SlideTest = ProgramsTest;

// No time-spec is given, so the default of 30 minutes puts ts1 at 00:30:00. The carrier ends at
// half the beat, 10 / 2 = 5, and off follows ten seconds after the slide's end.
TEST_F(SlideTest, WorkedExample) {
  RunEnd end = run_words("slide 200+10/20 pink/30");
  ASSERT_FALSE(end.exited) << end.message;
  // The order counts as well as the text: each name is defined before the first time line that
  // uses it. A blank follows the slide-spec even without extras, which is why pink/30 stands after
  // two blanks here and the next test's definitions end in one.
  std::vector<FedLine> expected = {
      def("off: -"),
      at("23:59:55 == off ->"),
      def("ts0: 200+10/20  pink/30"),
      at("00:00:00 == ts0 ->"),
      def("ts1: 5+10/20  pink/30"),
      at("00:30:00 == ts1 ->"),
      at("00:30:10 == off"),
  };
  EXPECT_EQ(fed(), expected);
  EXPECT_EQ(sink.lines(),
            (std::vector<std::string>{
                "SLIDE summary:\r\n",
                " Sliding carrier from 200Hz to 5Hz over 30 minutes\r\n",
                " Holding beat constant at 10Hz\r\n",
            }));
}

// Half a minute is 30 seconds, so ts1 comes at 00:00:30 and off at 00:00:40. The final carrier
// keeps the beat's sign: -10 / 2 = -5, written as "-5-10/20".
TEST_F(SlideTest, NegativeBeatKeepsItsSignAndFractionalMinutesCount) {
  RunEnd end = run_words("slide t0.5 200-10/20");
  ASSERT_FALSE(end.exited) << end.message;
  std::vector<FedLine> expected = {
      def("off: -"),          at("23:59:55 == off ->"),
      def("ts0: 200-10/20 "), at("00:00:00 == ts0 ->"),
      def("ts1: -5-10/20 "),  at("00:00:30 == ts1 ->"),
      at("00:00:40 == off"),
  };
  EXPECT_EQ(fed(), expected);
  EXPECT_EQ(sink.lines(),
            (std::vector<std::string>{
                "SLIDE summary:\r\n",
                " Sliding carrier from 200Hz to -5Hz over 0.5 minutes\r\n",
                " Holding beat constant at -10Hz\r\n",
            }));
}

TEST_F(SlideTest, UsageErrors) {
  const std::string long_word(300, 'x');
  struct Case {
    std::string words;
    std::string message;
  } cases[] = {
      {"slide", SLIDE_USAGE},
      {"slide t 200+10/20", SLIDE_USAGE},
      {"slide t30x 200+10/20", SLIDE_USAGE},
      {"slide t30", SLIDE_USAGE},
      {"slide t-5 200+10/20", SLIDE_USAGE},
      {"slide tinf 200+10/20", SLIDE_USAGE},
      {"slide 200+10", SLIDE_USAGE},
      {"slide 200+10/20x", SLIDE_USAGE},
      {"slide nan+10/20", SLIDE_USAGE},
      {"slide pink/20", SLIDE_USAGE},
      // The slide-spec is read before the extras.
      {"slide 200+10 " + long_word, SLIDE_USAGE},
      {"slide 200+10/20 " + long_word,
       "Too many extra tone-specs after -p slide"},
  };
  // Each refusal must come before any output: status 1, the message with its prompt on stderr, and
  // neither a sequence line fed nor a summary line printed.
  for (const Case& c : cases) {
    RunEnd end = run_words(c.words);
    ASSERT_TRUE(end.exited) << c.words;
    EXPECT_EQ(end.status, 1) << c.words;
    EXPECT_EQ(end.message, c.message) << c.words;
    EXPECT_EQ(end.stderr_text, c.message + "\nPress <RETURN> to continue: ")
        << c.words;
    EXPECT_TRUE(fed().empty()) << c.words;
    EXPECT_TRUE(sink.lines().empty()) << c.words;
  }
}

}  // namespace
