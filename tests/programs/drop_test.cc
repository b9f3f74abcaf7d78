// The drop session: argument reading, the step arithmetic, the summary and
// every generated line.
#include <string>
#include <vector>

#include "options/settings.h"
#include "programs/programs_fixture.h"

namespace {

// The full text UsageErrors expects for each malformed command line, compared byte for byte. It
// ends without a newline because the captured stderr adds its own before the prompt.
const char* const DROP_USAGE =
    "Bad arguments: expecting -p drop [<time-spec>] <drop-spec> "
    "[<tone-specs...>]\n"
    "<drop-spec> is <digit><digit>[.<digit>...]<a-l>[s|k][+][^][/<amp>]\n"
    "The optional <time-spec> is t<drop-time>,<hold-time>,<wake-time>, all "
    "times\n"
    "  in minutes (the default is equivalent to 't30,30,3').\n"
    "The optional <tone-specs...> let you mix other stuff with the drop\n"
    "  sequence like pink noise or a mix soundtrack, e.g 'pink/20' or "
    "'mix/60'";

using DropTest = ProgramsTest;

// Thirty lowers the carrier target to 200 - 2*30 = 140, and the drop starts 5 Hz above it. Six
// minutes make two 3-minute steps, so the carrier falls 2.5 Hz a step and the first step already
// sits at 142.5. The beat is spread differently: the first step has the full 10 Hz and the last
// has the target. Each step is held for 2:50, then slides over 10 s into the next one or into off.
TEST_F(DropTest, SteppedWorkedExample) {
  RunEnd end = run_words("drop t6,0,0 30c/2 pink/10");
  ASSERT_FALSE(end.exited) << end.message;
  std::vector<FedLine> expected = {
      def("off: -"),
      at("23:59:55 == off ->"),
      def("ts00: 142.5+10/2  pink/10"),
      at("00:00:00 == ts00 ->"),
      at("00:02:50 == ts00 ->"),
      def("ts01: 140+3.1/2  pink/10"),
      at("00:03:00 == ts01 ->"),
      at("00:05:50 == ts01 ->"),
      at("00:06:00 == off"),
  };
  EXPECT_EQ(fed(), expected);
  EXPECT_EQ(sink.lines(),
            (std::vector<std::string>{
                "DROP summary:\r\n",
                " Carrier steps from 145Hz to 140Hz over 6 minutes\r\n",
                " Beat frequency steps from 10Hz to 3.1Hz over 6 minutes:\r\n",
            }));
  // The beat of each step goes to stderr with two decimals, while the summary goes to the sink.
  EXPECT_EQ(end.stderr_text, "    10.00 3.10\n");
}

// Without extras a definition ends in the single blank after the amplitude. Extras bring a leading
// blank of their own, which is why the other tables show two blanks before pink. A slide needs one
// time line per definition, as nothing is held between points, and the fade to off takes the 10 s
// after the last point.
TEST_F(DropTest, SlideWorkedExampleEndsDefinitionsInOneBlank) {
  RunEnd end = run_words("drop t2,0,0 00as");
  ASSERT_FALSE(end.exited) << end.message;
  std::vector<FedLine> expected = {
      def("off: -"),          at("23:59:55 == off ->"),
      def("ts00: 205+10/1 "), at("00:00:00 == ts00 ->"),
      def("ts01: 200+4.4/1 "), at("00:02:00 == ts01 ->"),
      at("00:02:10 == off"),
  };
  EXPECT_EQ(fed(), expected);
  EXPECT_EQ(sink.lines(),
            (std::vector<std::string>{
                "DROP summary:\r\n",
                " Carrier slides from 205Hz to 200Hz over 2 minutes\r\n",
                " Beat frequency slides from 10Hz to 4.4Hz over 2 minutes\r\n",
            }));
  EXPECT_EQ(end.stderr_text, "");  // no step list when sliding
}

// The settings can be checked after the run because run_words resets the state before it
// dispatches, not afterwards; TearDown does the final reset.
TEST_F(DropTest, TurnsOnStartAndEnd) {
  RunEnd end = run_words("drop t2,0,0 00as");
  ASSERT_FALSE(end.exited) << end.message;
  EXPECT_EQ(settings.from_start, 1);
  EXPECT_EQ(settings.run_to_end, 1);
  EXPECT_EQ(settings.fast_mult, 1);
  // 86395 s is 23:59:55, the time of the opening off line, so the start includes the 5 s fade-in
  // before midnight.
  EXPECT_EQ(settings.first_time_ms, 86395000);  // where -S starts
}

// Six minutes of drop and six of hold make four steps, and the carrier's 5 Hz is shared over all
// of them: 1.25 Hz each, from 143.75 to 140. The beat reaches 3.1 at the second step, the last of
// the drop proper, and stays there.
TEST_F(DropTest, HoldKeepsTheTargetBeatWhileTheCarrierFalls) {
  RunEnd end = run_words("drop t6,6,0 30c+");
  ASSERT_FALSE(end.exited) << end.message;
  std::vector<FedLine> expected = {
      def("off: -"),
      at("23:59:55 == off ->"),
      def("ts00: 143.75+10/1 "),
      at("00:00:00 == ts00 ->"),
      at("00:02:50 == ts00 ->"),
      def("ts01: 142.5+3.1/1 "),
      at("00:03:00 == ts01 ->"),
      at("00:05:50 == ts01 ->"),
      def("ts02: 141.25+3.1/1 "),
      at("00:06:00 == ts02 ->"),
      at("00:08:50 == ts02 ->"),
      def("ts03: 140+3.1/1 "),
      at("00:09:00 == ts03 ->"),
      at("00:11:50 == ts03 ->"),
      at("00:12:00 == off"),
  };
  EXPECT_EQ(fed(), expected);
  EXPECT_EQ(sink.lines()[1],
            " Carrier steps from 145Hz to 140Hz over 12 minutes\r\n");
  // The beat line counts the drop time alone, whereas the carrier line above includes the hold.
  EXPECT_EQ(sink.lines()[2],
            " Beat frequency steps from 10Hz to 3.1Hz over 6 minutes:\r\n");
}

TEST_F(DropTest, SlideHoldAndWakeReturnToTheStart) {
  // Minutes are truncated: 2.9 is 2.
  RunEnd end = run_words("drop t2,2.9,3 00as+^/5 pink/20");
  ASSERT_FALSE(end.exited) << end.message;
  std::vector<FedLine> expected = {
      def("off: -"),
      at("23:59:55 == off ->"),
      def("ts00: 205+10/5  pink/20"),
      at("00:00:00 == ts00 ->"),
      def("ts01: 202.5+4.4/5  pink/20"),
      at("00:02:00 == ts01 ->"),
      def("tsend: 200+4.4/5  pink/20"),
      at("00:04:00 == tsend ->"),
      def("tswake: 205+10/5  pink/20"),
      at("00:07:00 == tswake ->"),
      at("00:07:10 == off"),
  };
  EXPECT_EQ(fed(), expected);
  ASSERT_EQ(sink.lines().size(), 4u);
  EXPECT_EQ(sink.lines()[1],
            " Carrier slides from 205Hz to 200Hz over 4 minutes\r\n");
  EXPECT_EQ(sink.lines()[3],
            " Final wake-up of 3 minutes, to return to initial "
            "frequencies\r\n");
}

TEST_F(DropTest, SteppedWakeStartsAfterTheLastGap) {
  RunEnd end = run_words("drop t2,0,3 00ak^");
  ASSERT_FALSE(end.exited) << end.message;
  // Both iterators come from the same recorded vector, since fed() returns a reference. The last
  // four lines cover the end of the final step, the wake-up and the fade.
  std::vector<FedLine> tail(fed().end() - 4, fed().end());
  std::vector<FedLine> expected = {
      at("00:01:55 == ts01 ->"),  // 60 s steps slide over a 5 s gap
      def("tswake: 205+10/1 "),
      at("00:04:55 == tswake ->"),
      at("00:05:05 == off"),
  };
  EXPECT_EQ(tail, expected);
}

TEST_F(DropTest, StepCountsFollowTheTimeSpec) {
  struct Case {
    const char* words;
    const char* carrier_line;
    int beats_listed;
  } cases[] = {
      {"drop 25d", " Carrier steps from 155Hz to 150Hz over 30 minutes\r\n",
       10},
      {"drop 25d+", " Carrier steps from 155Hz to 150Hz over 60 minutes\r\n",
       10},
      // 31 minutes round up to 11 steps of 3 minutes.
      {"drop t31,30,3 25d",
       " Carrier steps from 155Hz to 150Hz over 33 minutes\r\n", 11},
      // A hold of 0 still lasts one step.
      {"drop t6,0,0 25d+",
       " Carrier steps from 155Hz to 150Hz over 9 minutes\r\n", 2},
      {"drop t30,0,0 25dk",
       " Carrier steps from 155Hz to 150Hz over 30 minutes\r\n", 30},
  };
  for (const Case& c : cases) {
    RunEnd end = run_words(c.words);
    ASSERT_FALSE(end.exited) << c.words << ": " << end.message;
    ASSERT_GE(sink.lines().size(), 2u) << c.words;
    EXPECT_EQ(sink.lines()[1], c.carrier_line) << c.words;
    // Each listed beat is printed with one decimal point, so counting the points counts the beats.
    // Hold steps are not listed: 25d+ runs 20 steps but lists 10.
    int listed = 0;
    for (char ch : end.stderr_text) listed += ch == '.';
    EXPECT_EQ(listed, c.beats_listed) << c.words;
  }
}

TEST_F(DropTest, LettersPickTheTargetBeatInEitherCase) {
  const char* letters = "abcdefghijkl";
  const char* beats[] = {"4.4", "3.7", "3.1", "2.5", "2", "1.5",
                         "1.2", "0.9", "0.7", "0.5", "0.4", "0.3"};
  for (int i = 0; i < 12; ++i) {
    // Subtracting 32 turns an ASCII lower-case letter into its capital. This leniency covers the
    // beat letter only; UsageErrors expects a capital S after it to be rejected.
    for (char letter : {letters[i], static_cast<char>(letters[i] - 32)}) {
      std::string words = std::string("drop t2,0,0 00") + letter + "s";
      RunEnd end = run_words(words);
      ASSERT_FALSE(end.exited) << words << ": " << end.message;
      // Index 4 is the second step's definition, after two lines for off and two for ts00. With a
      // two-minute slide that is the end point, so it carries the target beat.
      EXPECT_EQ(fed()[4].text, "ts01: 200+" + std::string(beats[i]) + "/1 ")
          << words;
    }
  }
}

// One hundred is the highest depth accepted: 200 - 2*100 = 0. UsageErrors expects 101, which would
// make the carrier negative, to be refused.
TEST_F(DropTest, CarrierOfZeroIsAccepted) {
  RunEnd end = run_words("drop t2,0,0 100as");
  ASSERT_FALSE(end.exited) << end.message;
  EXPECT_EQ(fed()[4].text, "ts01: 0+4.4/1 ");
}

// A drop no longer than one step: no division by zero, the beat goes
// straight to the target, and the carrier still moves as the summary says.
TEST_F(DropTest, SingleStepGoesStraightToTheTarget) {
  RunEnd stepped = run_words("drop t3,0,0 30c");
  ASSERT_FALSE(stepped.exited) << stepped.message;
  EXPECT_EQ(fed(), (std::vector<FedLine>{
                       def("off: -"),
                       at("23:59:55 == off ->"),
                       def("ts00: 140+3.1/1 "),
                       at("00:00:00 == ts00 ->"),
                       at("00:02:50 == ts00 ->"),
                       at("00:03:00 == off"),
                   }));
  EXPECT_EQ(sink.lines()[2],
            " Beat frequency steps from 3.1Hz to 3.1Hz over 3 minutes:\r\n");
  EXPECT_EQ(stepped.stderr_text, "    3.10\n");

  // A drop time of 0 still lasts one minute when sliding. The beat is at its target from the
  // start, while the carrier needs a second point, tsend, to travel from 145 to 140.
  RunEnd slide = run_words("drop t0,0,0 30cs");
  ASSERT_FALSE(slide.exited) << slide.message;
  EXPECT_EQ(fed(), (std::vector<FedLine>{
                       def("off: -"),
                       at("23:59:55 == off ->"),
                       def("ts00: 145+3.1/1 "),
                       at("00:00:00 == ts00 ->"),
                       def("tsend: 140+3.1/1 "),
                       at("00:01:00 == tsend ->"),
                       at("00:01:10 == off"),
                   }));
}

// The beat table is sized to the steps: 50 steps, all of them fed.
TEST_F(DropTest, MoreThanFortySteps) {
  RunEnd end = run_words("drop t150,0,0 30c");
  ASSERT_FALSE(end.exited) << end.message;
  std::string list = end.stderr_text;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(list.rfind("    10.00 ", 0), 0u) << list;
  EXPECT_EQ(list.substr(list.size() - 6), " 3.10\n");
  int listed = 0;
  for (char ch : list) listed += ch == '.';
  EXPECT_EQ(listed, 50);
  // The closing four lines are the last step's definition, its two time lines and off. Steps count
  // from 00, so the fiftieth is ts49.
  EXPECT_EQ(fed()[fed().size() - 4], def("ts49: 140+3.1/1 "));
  EXPECT_EQ(fed().back(), at("02:30:00 == off"));
}

// The bad word is not checked while arguments are read. It surfaces when the first definition
// carrying the extras is parsed, so the message quotes that generated line, and its line number is
// 0.
TEST_F(DropTest, BadExtraToneSpecIsReportedOnTheGeneratedLine) {
  RunEnd end = run_words("drop 25d bogus/10");
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message,
            "Bad sequence file content at line: 0\n"
            "  ts00: 154.5+10/1  bogus/10");
}

// Malformed or out-of-range input gets the usage text, while a valid drop-spec with characters
// left over gets a message quoting the leftovers. In 25d+s the s comes after the +, too late for
// the order the usage text gives.
TEST_F(DropTest, UsageErrors) {
  const std::string long_word(300, 'x');
  struct Case {
    std::string words;
    std::string message;
  } cases[] = {
      {"drop", DROP_USAGE},
      {"drop t30,30 25d", DROP_USAGE},
      {"drop t30,30,3x 25d", DROP_USAGE},
      {"drop t30,30,3", DROP_USAGE},
      {"drop t-1,0,0 25d", DROP_USAGE},
      {"drop t30,-5,3 25d", DROP_USAGE},
      {"drop tnan,0,0 25d", DROP_USAGE},
      {"drop t1e9,0,0 25d", DROP_USAGE},
      {"drop 101a", DROP_USAGE},
      {"drop x25d", DROP_USAGE},
      {"drop 25", DROP_USAGE},
      {"drop 25m", DROP_USAGE},
      {"drop 25d/", DROP_USAGE},
      {"drop -infa", DROP_USAGE},
      {"drop 25dq", "Trailing rubbish after -p drop spec: \"q\""},
      {"drop 25d+s", "Trailing rubbish after -p drop spec: \"s\""},
      {"drop 25dS", "Trailing rubbish after -p drop spec: \"S\""},
      {"drop 25ds+^/3x", "Trailing rubbish after -p drop spec: \"x\""},
      // The extras are collected before the drop-spec is read.
      {"drop 101a " + long_word, "Too many extra tone-specs after -p drop"},
  };
  for (const Case& c : cases) {
    RunEnd end = run_words(c.words);
    ASSERT_TRUE(end.exited) << c.words;
    EXPECT_EQ(end.status, 1) << c.words;
    EXPECT_EQ(end.message, c.message) << c.words;
    EXPECT_EQ(end.stderr_text,
              c.message + "\nPress <RETURN> to continue: ")
        << c.words;
    // Refusal must come before any output: neither a generated line nor a summary line may have
    // been produced.
    EXPECT_TRUE(fed().empty()) << c.words;
    EXPECT_TRUE(sink.lines().empty()) << c.words;
  }
}

TEST_F(DropTest, ExtrasFillExactlyTheirBuffer) {
  // One blank and the word, plus the terminator: 255 + 1 bytes fit.
  std::string fits(254, 'p');
  RunEnd end = run_words("drop 25d " + fits);
  ASSERT_TRUE(end.exited);  // the tone-spec parser refuses the word itself
  // The refused line is recorded too, because the observer sees a line before the parser rejects
  // it. Off's definition and time line come first, which makes three.
  ASSERT_EQ(fed().size(), 3u);
  EXPECT_EQ(fed()[2], def("ts00: 154.5+10/1  " + fits));

  // One more character needs 257 bytes with the blank and terminator, so collecting the extras
  // fails before anything is generated.
  end = run_words("drop 25d " + fits + "p");
  EXPECT_EQ(end.message, "Too many extra tone-specs after -p drop");
}

TEST_F(DropTest, DispatchMessages) {
  // An empty string splits into no words, so the dispatcher gets a count of 0 and an argv holding
  // just the null terminator.
  RunEnd none = run_words("");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.message,
            "Expecting a pre-programmed sequence description.  Examples:\n"
            "  drop 25ds+ pink/30\n"
            "  drop 25gs+/2 mix/60");
  // Type names are matched with case, unlike the beat letter inside a drop-spec.
  RunEnd unknown = run_words("Drop 25d");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.message, "Unknown pre-programmed sequence type: Drop");
}

}  // namespace
