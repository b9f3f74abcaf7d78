/*
 * Checks how reports, fatal errors and status lines become text, both for an installed sink and
 * for standard error. The fixture puts in a sink that collects lines in a vector and a key wait
 * that returns at once, while the terminal tests take the sink out and capture standard error. The
 * sink, the wait and the in-place flag are process-wide, so changes to them are undone when a test
 * ends. Fatal errors and exits arrive as a ProgramExit exception that carries status and message.
 */
#include "messages/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Kept at namespace scope because capture is a plain function with no object to store into.
std::vector<std::string> lines;
void capture(const char* line) { lines.push_back(line); }
void no_wait() {}

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lines.clear();
    set_text_sink(capture);
    set_fatal_wait_for_key(no_wait);
  }
  // Null takes both hooks out again, so later tests in the process do not write into this vector.
  void TearDown() override {
    set_text_sink(nullptr);
    set_fatal_wait_for_key(nullptr);
  }
};

// A text with nothing left after its line ends are removed yields no line at all. In "a\r\nb\nc"
// the inner line ends go and one "\r\n" is added, giving "abc\r\n".
TEST_F(MessagesTest, SinkDropsLineEndsAndEmptyText) {
  text_sink_write("\r\n");
  text_sink_write("\r");
  text_sink_write("");
  EXPECT_TRUE(lines.empty());
  text_sink_write("a\r\nb\nc");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "abc\r\n");
}

// The inner line feed goes without a space in its place, so "are" and "out" run together as
// "areout".
TEST_F(MessagesTest, ReportYieldsOneLineWithEmbeddedLineFeedsRemoved) {
  report("Total time is greater than 24 hours.  Probably two times are\n"
         "out of order.  Suspicious intervals are:\n");
  report("\nEnd of mix input audio stream");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Total time is greater than 24 hours.  Probably two times are"
            "out of order.  Suspicious intervals are:\r\n");
  EXPECT_EQ(lines[1], "End of mix input audio stream\r\n");
}

TEST_F(MessagesTest, LongLinesAreNeverCut) {
  std::string big(1000, 'x');
  report("%s", big.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], big + "\r\n");
}

TEST_F(MessagesTest, FatalErrorWritesMessageAndPromptAndEndsWithStatus1) {
  testing::internal::CaptureStderr();
  try {
    fatal_error("Can't open sequence file: %s", "x.trv");
    // Reached if no exception came; without it, a fatal_error that returned would skip the
    // handler's checks unnoticed.
    FAIL() << "fatal_error returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.message, "Can't open sequence file: x.trv");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't open sequence file: x.trv\nPress <RETURN> to continue: ");
}

TEST_F(MessagesTest, ExitProgramCarriesStatus) {
  try {
    exit_program(0);
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.message.empty());
  }
}

TEST_F(MessagesTest, AllocZeroedIsZeroFilled) {
  auto* p = static_cast<unsigned char*>(alloc_zeroed(64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  free(p);
  char* s = dup_string("abc");
  EXPECT_STREQ(s, "abc");
  free(s);
}

}  // namespace

namespace {

// What the terminal receives for a status line rewritten twice, then a
// report, then a two-line period display, in either form.
std::string terminal_text(bool in_place) {
  set_text_sink(nullptr);
  set_terminal_in_place(in_place);
  testing::internal::CaptureStderr();
  text_sink_write("  00:00:01 -");
  text_sink_write("\r");
  text_sink_write("  00:00:03 -");
  text_sink_write("\r");
  report("done");
  text_sink_write("* 00:00:00 -\r\n  00:00:00 -");
  // The last text has no line end of its own; this call supplies the final "\n" of the expected
  // output.
  terminal_finish_line();
  std::string out = testing::internal::GetCapturedStderr();
  set_terminal_in_place(false);
  return out;
}

TEST(TerminalTest, FileOrPipeGetsOneLineEachWithPeriodDisplayOnTwo) {
  EXPECT_EQ(terminal_text(false),
            "  00:00:01 -\n  00:00:03 -\ndone\n* 00:00:00 -\n  00:00:00 -\n");
}

// The "\r" passes through, and the next text starts with another "\r" and the erase sequence, so a
// shorter text leaves no rest of a longer one.
TEST(TerminalTest, TerminalRewritesTheStatusLineInPlace) {
  EXPECT_EQ(terminal_text(true),
            "  00:00:01 -\r\r\033[K  00:00:03 -\r\r\033[Kdone\n"
            "* 00:00:00 -\n  00:00:00 -\n");
}

// Unlike a report, the error does not erase the pending status line: a "\n" after its "\r" keeps
// it readable above the message.
TEST(TerminalTest, FatalErrorStartsOnALineOfItsOwn) {
  set_text_sink(nullptr);
  set_terminal_in_place(true);
  set_fatal_wait_for_key(no_wait);
  testing::internal::CaptureStderr();
  text_sink_write("  00:00:01 -");
  text_sink_write("\r");
  EXPECT_THROW(fatal_error("Output error"), ProgramExit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "  00:00:01 -\r\nOutput error\nPress <RETURN> to continue: ");
  set_terminal_in_place(false);
  set_fatal_wait_for_key(nullptr);
}

}  // namespace
