// The two line feeders the generators share.
#include <cstring>
#include <string>

#include "programs/programs_fixture.h"
#include "sequence/reader.h"

namespace {

using FeedTest = ProgramsTest;

TEST_F(FeedTest, TimeLinesStartWithTheClockOfTheirSecond) {
  struct Case {
    int s;
    const char* text;
  } cases[] = {
      {0, "00:00:00 == x"},
      {59, "00:00:59 == x"},
      {3661, "01:01:01 == x"},
      {86395, "23:59:55 == x"},
      {86400, "24:00:00 == x"},  // left to the parser to refuse
  };
  for (const Case& c : cases) {
    fed_lines().clear();
    RunEnd end = run_capturing([&] { emit_time_line(c.s, "== %s", "x"); });
    ASSERT_EQ(fed().size(), 1u) << c.s;
    EXPECT_EQ(fed()[0], at(c.text));
    EXPECT_STREQ(line_copy, c.text);  // what the parser's messages quote
  }
}

TEST_F(FeedTest, OverlongLinesAreRefusedWhole) {
  std::string body(LINE_BUF_SIZE, 'a');
  std::strcpy(line_buf, "untouched");
  line_no = 0;
  RunEnd end = run_capturing([&] { emit_definition_line("%s", body.c_str()); });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message,
            "Generated sequence line too long, line 0:\n  " + body);
  EXPECT_TRUE(fed().empty());
  EXPECT_STREQ(line_buf, "untouched");

  // 4095 characters still fit, with the clock in front of a time line too.
  end = run_capturing(
      [&] { emit_time_line(0, "%s", body.substr(0, LINE_BUF_SIZE - 10).c_str()); });
  ASSERT_EQ(fed().size(), 1u);
  EXPECT_EQ(fed()[0].text.size(), static_cast<std::size_t>(LINE_BUF_SIZE - 1));
  end = run_capturing(
      [&] { emit_time_line(0, "%s", body.substr(0, LINE_BUF_SIZE - 9).c_str()); });
  EXPECT_EQ(end.message.rfind("Generated sequence line too long, line 0:", 0),
            0u);
  EXPECT_EQ(fed().size(), 1u);
}

}  // namespace
