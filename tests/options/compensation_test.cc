/*
 * Checks the table of frequency and amplitude points behind the -c option: parsing, sorting,
 * lookup and limits. A test feeds a text to parse_comp_spec, then reads the global table directly
 * or asks comp_amplitude for a value. Parsing adds to the points already there, so the table must
 * be reset before a case that expects its own points alone.
 */
#include "engine/compensation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine_entry.h"
#include "options/option_parser.h"
#include "support/test_support.h"

namespace {

class CompensationTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_compensation(); }

  // A refused text ends the run through a fatal error; run_capturing turns that into a RunEnd, so
  // the test can go on and look at the table.
  RunEnd parse(const std::string& text) {
    return run_capturing([&] { parse_comp_spec(text.c_str()); });
  }

  std::vector<std::pair<double, double>> table() const {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < comp_point_count; ++i)
      points.emplace_back(comp_points[i].freq, comp_points[i].amp);
    return points;
  }

  CaptureSink sink_;
};

using Points = std::vector<std::pair<double, double>>;

// With an empty table the lookup gives a factor of exactly 1, for zero and negative frequencies
// too.
TEST_F(CompensationTest, NoPointsLeavesEveryFrequencyUnchanged) {
  EXPECT_EQ(comp_point_count, 0);
  for (double f : {0.0, 20.0, 1000.0, -5.0}) EXPECT_EQ(comp_amplitude(f), 1.0);
}

// No reset is needed between these texts: a point added by one of them would still be counted in
// the next round.
TEST_F(CompensationTest, TextsThatAddNoPoint) {
  for (const char* text : {"", ",", " , ,, ", "\t"}) {
    SCOPED_TRACE(text);
    RunEnd end = parse(text);
    EXPECT_FALSE(end.exited) << end.message;
    EXPECT_EQ(comp_point_count, 0);
  }
}

TEST_F(CompensationTest, PointsAreParsedAndSortedByFrequency) {
  struct Case {
    const char* text;
    Points points;
  };
  const std::vector<Case> cases = {
      {"100=2", {{100, 2}}},
      {"200=1,50=3", {{50, 3}, {200, 1}}},
      {"50=3,100=2,200=1", {{50, 3}, {100, 2}, {200, 1}}},
      {",,1e2=0.5,", {{100, 0.5}}},
      {"100= 2,  40=-1.5", {{40, -1.5}, {100, 2}}},
      {"+30=1.25e0,-10=+4", {{-10, 4}, {30, 1.25}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reset_compensation();
    RunEnd end = parse(c.text);
    ASSERT_FALSE(end.exited) << end.message;
    EXPECT_EQ(table(), c.points);
  }
}

TEST_F(CompensationTest, LookupIsFlatBeyondTheEndsAndLinearBetween) {
  ASSERT_FALSE(parse("200=1,50=3").exited);
  // 125 is halfway from 50 to 200, so the result is halfway from 3 to 1, which is 2.
  EXPECT_DOUBLE_EQ(comp_amplitude(125), 2.0);
  EXPECT_EQ(comp_amplitude(40), 3.0);
  EXPECT_EQ(comp_amplitude(50), 3.0);
  EXPECT_EQ(comp_amplitude(200), 1.0);
  EXPECT_EQ(comp_amplitude(300), 1.0);

  reset_compensation();
  ASSERT_FALSE(parse("50=3,100=2,200=1").exited);
  // Exactly on an inner point: interpolated from that point onwards.
  EXPECT_EQ(comp_amplitude(100), 2.0);
  // Two different segments: 150 lies midway between 2 and 1, and 75 midway between 3 and 2.
  EXPECT_EQ(comp_amplitude(150), 1.5);
  EXPECT_EQ(comp_amplitude(75), 2.5);

  reset_compensation();
  ASSERT_FALSE(parse("100=2").exited);
  for (double f : {1.0, 100.0, 10000.0}) EXPECT_EQ(comp_amplitude(f), 2.0);
}

TEST_F(CompensationTest, EqualFrequenciesKeepTheOrderTheSortLeavesThem) {
  // The pairwise swap puts the later 5 Hz point first, so the curve climbs
  // to 2 just below 5 Hz and continues from 1 above it.
  ASSERT_FALSE(parse("5=1,5=2,3=0,7=4").exited);
  EXPECT_EQ(table(), (Points{{3, 0}, {5, 2}, {5, 1}, {7, 4}}));
  // 4 is midway on the climb from 0 at 3 Hz to 2 at 5 Hz, giving 1. At 5 Hz the second of the
  // equal points counts, and 6 is midway from its 1 to 4, giving 2.5.
  EXPECT_EQ(comp_amplitude(4), 1.0);
  EXPECT_EQ(comp_amplitude(5), 1.0);
  EXPECT_EQ(comp_amplitude(6), 2.5);
}

// White space is refused before the "=" though accepted after it. Infinite and NaN values are
// refused as well, including 1e999, which is too large for a double.
TEST_F(CompensationTest, BadTextsAreRefusedWithTheWholeText) {
  for (const char* text :
       {"100 =2", "100=", "100:2", "=2", "100", "100=2x", "100=2;50=1", "x",
        "100=2,,=", "inf=1", "100=nan", "1e999=1"}) {
    SCOPED_TRACE(text);
    reset_compensation();
    RunEnd end = parse(text);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message,
              "Bad -c option spec; expecting <freq>=<amp>[,<freq>=<amp>]...:"
              "\n  " + std::string(text));
  }
}

// Points are stored as they are read, so a fatal error does not roll back the two before the "x".
TEST_F(CompensationTest, PointsBeforeAnErrorStayStored) {
  RunEnd end = parse("80=2,40=3,x");
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(comp_point_count, 2);
}

std::string ten_points(int first) {
  std::string text;
  for (int i = 0; i < 10; ++i)
    text += (i ? "," : "") + std::to_string(first + i) + "=1";
  return text;
}

// The second call continues the same table: six of its ten points fill places 11 to 16, and the
// seventh is refused while the 16 stored ones stay.
TEST_F(CompensationTest, SeventeenthPointIsRefused) {
  ASSERT_FALSE(parse(ten_points(100)).exited);
  RunEnd end = parse(ten_points(200));
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.message, "Too many -c option frequencies; maxmimum is 16");
  EXPECT_EQ(comp_point_count, 16);
}

// Two runs of nine points make 18, more than the 16 that fit, so the second run would fail if the
// reset left the first run's points in place.
TEST_F(CompensationTest, EachRunStartsWithAnEmptyTable) {
  // A file whose option line gives nine points, played twice in one process.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunEnd end = run_capturing([] {
      engine_reset_run_state();
      parse_option_line("-c 10=1,20=2,30=3,40=4,50=5,60=6,70=7,80=8,90=9");
    });
    ASSERT_FALSE(end.exited) << end.message;
    EXPECT_EQ(comp_point_count, 9);
    EXPECT_EQ(comp_amplitude(55), 5.5);
  }
}

}  // namespace
