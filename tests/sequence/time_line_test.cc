#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wall_clock.h"
#include "sequence/time_line.h"
#include "sequence_fixture.h"

namespace {

TEST(ParseClockTime, ReadsTheFieldsAsTwoDigitScans) {
  struct Case {
    const char* text;
    int used;
    int32_t ms;
  };
  const Case cases[] = {
      {"08:00", 5, hms(8, 0)},
      {"7:5", 3, hms(7, 5)},
      {"12:00:30", 8, hms(12, 0, 30)},
      {"23:59:59", 8, hms(23, 59, 59)},
      {"00:00", 5, 0},
      {"12:30:", 5, hms(12, 30)},     // falls back; the colon is left over
      {"12:30+01:00", 5, hms(12, 30)},
      {"12:0030", 5, hms(12, 0)},     // "%2d" stops after two characters
      {"+1:+5", 5, hms(1, 5)},        // a sign is part of a "%2d" field
      {"24:00", 0, -1},
      {"12:60", 0, -1},
      {"12:30:60", 0, -1},            // no fallback once three fields scan
      {"-1:00", 0, -1},
      {"123:00", 0, -1},
      {"12", 0, -1},
      {"", 0, -1},
      {"ab:cd", 0, -1},
  };
  for (const Case& c : cases) {
    int32_t ms = -1;
    EXPECT_EQ(parse_clock_time(c.text, &ms), c.used) << c.text;
    EXPECT_EQ(ms, c.ms) << c.text;  // nothing stored on failure
  }
}

// The scans alone, as clock times were first read: the reading of the usual
// two-digit forms without them must give the same for every text.
int scanned_clock_time(const char* text, int32_t* result_ms) {
  int hh = 0, mm = 0, ss = 0, used = 0;
  if (std::sscanf(text, "%2d:%2d:%2d%n", &hh, &mm, &ss, &used) < 3) {
    ss = 0;
    used = 0;
    if (std::sscanf(text, "%2d:%2d%n", &hh, &mm, &used) < 2) return 0;
  }
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return 0;
  *result_ms = ((hh * 60 + mm) * 60 + ss) * 1000;
  return used;
}

TEST(ParseClockTime, AgreesWithTheScansOnEveryShortText) {
  // Every text of up to nine characters that looks more or less like
  // "hh:mm:ss" and what may follow it: digits in range and out, colons where
  // digits belong and the other way round, cut short anywhere.
  const char* digit = "\0" "19:";
  const char* colon = "\0:7";
  const char* after = "\0" "5:";
  const char* places[] = {digit, digit, colon, digit, digit, colon, digit, digit, after};
  const int sizes[] = {4, 4, 3, 4, 4, 3, 4, 4, 3};
  int index[9] = {};
  int compared = 0;
  for (;;) {
    char text[10] = {};
    for (int i = 0; i < 9; ++i) text[i] = places[i][index[i]];
    int32_t fast = -1, scanned = -1;
    ASSERT_EQ(parse_clock_time(text, &fast), scanned_clock_time(text, &scanned)) << text;
    ASSERT_EQ(fast, scanned) << text;
    ++compared;
    int i = 0;
    while (i < 9 && ++index[i] == sizes[i]) index[i++] = 0;
    if (i == 9) break;
  }
  EXPECT_EQ(compared, 4 * 4 * 3 * 4 * 4 * 3 * 4 * 4 * 3);
}

class TimeLineTest : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    define("alpha: 200+10/20");
    define("beta: pink/30");
  }
};

TEST_F(TimeLineTest, EachLineAddsAToneSetEntryAndATransitionEntry) {
  time_line("08:00 alpha");
  time_line("09:00 <> beta ->");
  std::vector<Period*> r = ring();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]->time, hms(8, 0));
  EXPECT_EQ(r[0]->fade_in, 1);
  EXPECT_EQ(r[0]->fade_out, 1);
  EXPECT_TRUE(toneset_equal(r[0]->start, find_def("alpha")->tone_set));
  EXPECT_TRUE(toneset_equal(r[0]->end, find_def("alpha")->tone_set));
  EXPECT_EQ(r[1]->fade_in, TRANSITION_PENDING);
  EXPECT_EQ(r[1]->time, 0);
  EXPECT_EQ(r[1]->fade_out, 0);
  EXPECT_TRUE(toneset_equal(r[1]->start, ToneSet{}));
  EXPECT_EQ(r[2]->time, hms(9, 0));
  EXPECT_EQ(r[2]->fade_in, 0);
  EXPECT_EQ(r[2]->fade_out, 0);
  EXPECT_EQ(r[3]->fade_in, TRANSITION_SLIDE);
  EXPECT_EQ(r[3]->time, hms(9, 0));
  EXPECT_EQ(r[3]->prev, r[2]);
  EXPECT_EQ(r[0]->prev, r[3]);  // the ring closes
}

TEST_F(TimeLineTest, TheNineMarkers) {
  const char* markers[] = {"<>", "<-", "<=", "->", "--", "-=", "=>", "=-", "=="};
  for (int i = 0; i < 9; ++i) {
    time_line(std::string("08:00 ") + markers[i] + " alpha");
    const Period* entry = cur_period->prev->prev;
    EXPECT_EQ(entry->fade_in, i / 3) << markers[i];
    EXPECT_EQ(entry->fade_out, i % 3) << markers[i];
    EXPECT_EQ(cur_period->prev->fade_in, TRANSITION_PENDING) << markers[i];
  }
}

TEST_F(TimeLineTest, TimeWords) {
  struct Case {
    const char* line;
    int32_t time;
  };
  set_clock_source([] { return int32_t{hms(14, 15, 16) + 17}; });
  now_ms = clock_ms_of_day();
  set_clock_source(nullptr);
  const Case cases[] = {
      {"12:00 alpha", hms(12, 0)},
      {"+00:10 alpha", hms(12, 10)},   // relative to the last absolute time,
      {"+00:20 alpha", hms(12, 20)},   // not to the previous line
      {"12:00+00:30 alpha", hms(12, 30)},
      {"+01:00+00:05 alpha", hms(13, 5)},
      {"23:30+01:00 alpha", hms(0, 30)},
      {"+01:00 alpha", hms(0, 30)},    // 23:30 is now the base
      {"NOW alpha", hms(14, 15, 16) + 17},
      {"NOW+01:00 alpha", hms(15, 15, 16) + 17},
      {"+00:01 alpha", hms(14, 16, 16) + 17},
  };
  for (const Case& c : cases) {
    time_line(c.line);
    EXPECT_EQ(cur_period->prev->prev->time, c.time) << c.line;
    EXPECT_EQ(settings.last_time_ms, c.time) << c.line;
  }
  EXPECT_EQ(settings.first_time_ms, hms(12, 0));
}

TEST_F(TimeLineTest, LineErrors) {
  struct Case {
    const char* line;
    std::string message;
  };
  const Case cases[] = {
      {"24:00 alpha", "Badly constructed time \"24:00\", line 4:\n  24:00 alpha"},
      {"12:60 alpha", "Badly constructed time \"12:60\", line 4:\n  12:60 alpha"},
      {"12:0030 alpha", "Badly constructed time \"12:0030\", line 4:\n  12:0030 alpha"},
      {"12:30: alpha", "Badly constructed time \"12:30:\", line 4:\n  12:30: alpha"},
      {"NOW12:00 alpha", "Badly constructed time \"NOW12:00\", line 4:\n  NOW12:00 alpha"},
      {"12:00+ alpha", "Badly constructed time \"12:00+\", line 4:\n  12:00+ alpha"},
      {"12:00", "Bad sequence file content at line: 4\n  12:00"},
      {"12:00 <", "Bad sequence file content at line: 4\n  12:00 <"},
      {"12:00 <<", "Bad sequence file content at line: 4\n  12:00 <<"},
      {"12:00 >- alpha", "Bad sequence file content at line: 4\n  12:00 >- alpha"},
      {"12:00 -<- alpha", "Bad sequence file content at line: 4\n  12:00 -<- alpha"},
      {"12:00 --", "Bad sequence file content at line: 4\n  12:00 --"},
      {"12:00 alpha beta", "Bad sequence file content at line: 4\n  12:00 alpha beta"},
      {"12:00 gamma", "Name \"gamma\" not defined, line 4:\n  12:00 gamma"},
      {"12:00 Alpha", "Name \"Alpha\" not defined, line 4:\n  12:00 Alpha"},
  };
  for (const Case& c : cases) expect_fatal([&] { time_line(c.line, 4); }, c.message);
}

TEST_F(TimeLineTest, RelativeTimeNeedsAnEarlierAbsoluteOne) {
  expect_fatal([] { time_line("+00:10 alpha", 2); },
               "Relative time without previous absolute time, line 2:\n  +00:10 alpha");
}

TEST_F(TimeLineTest, WordsAfterTheSlideAreNotRead) {
  time_line("12:00 alpha -> extra");
  EXPECT_EQ(cur_period->prev->fade_in, TRANSITION_SLIDE);
}

TEST_F(TimeLineTest, AFailingLineHasAlreadyAppendedItsEntries) {
  expect_fatal([] { time_line("08:00 alpha beta"); },
               "Bad sequence file content at line: 1\n  08:00 alpha beta");
  EXPECT_EQ(ring().size(), 2u);  // and reset frees them (LeakSanitizer)
}

TEST_F(TimeLineTest, TheNewestDefinitionOfANameIsUsed) {
  time_line("08:00 alpha");
  define("alpha: bell400/50");
  time_line("09:00 alpha");
  std::vector<Period*> r = ring();
  EXPECT_EQ(r[0]->start.voice[0].type, VOICE_BINAURAL);
  EXPECT_EQ(r[2]->start.voice[0].type, VOICE_BELL);
}

// Names are compared whole and case-sensitively, whatever the lookup.
TEST_F(TimeLineTest, OnlyTheExactNameIsFound) {
  define("alphabet: bell400/50");
  for (const char* other : {"Alpha", "alph", "alpha_", "ALPHA"}) {
    SCOPED_TRACE(other);
    std::string line = std::string("08:00 ") + other;
    expect_fatal([&] { time_line(line); },
                 std::string("Name \"") + other + "\" not defined, line 1:\n  " +
                     line);
  }
  time_line("08:00 alphabet");
  time_line("09:00 alpha");
  std::vector<Period*> r = ring();
  EXPECT_EQ(r[0]->start.voice[0].type, VOICE_BELL);
  EXPECT_EQ(r[2]->start.voice[0].type, VOICE_BINAURAL);
}

// Block definitions need next_line, so they come from a file; the reading
// ends with a finalisation, whose ring is dropped again so that each test
// starts its time lines on an empty, raw ring.
class BlockTest : public SequenceTest {
 protected:
  // Reads the definitions (which must define "dummy"), then feeds each time
  // line as line 100.
  void load(const std::string& definitions, const std::vector<std::string>& lines) {
    CaptureSink sink;
    RunEnd end = read_sequence_text(definitions + "00:00 dummy\n");
    ASSERT_FALSE(end.exited) << end.message;
    cur_period->prev->next = nullptr;
    while (cur_period) {
      Period* next = cur_period->next;
      std::free(cur_period);
      cur_period = next;
    }
    sequence_finalized = false;
    last_abs_time = -1;
    settings.first_time_ms = settings.last_time_ms = -1;
    for (const std::string& line : lines) time_line(line, 100);
  }
};

TEST_F(BlockTest, ABlockExpandsIntoItsLinesWithTheReferringTimeInFront) {
  load("dummy: -\nx: 200/10\ny: 300/10\nb: {\n  +00:00 x\n  +00:30 y ->\n}\n",
       {"10:00 b"});
  std::vector<Period*> r = ring();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]->time, hms(10, 0));
  EXPECT_EQ(r[0]->start.voice[0].carr, 200);
  EXPECT_EQ(r[2]->time, hms(10, 30));
  EXPECT_EQ(r[2]->start.voice[0].carr, 300);
  EXPECT_EQ(r[3]->fade_in, TRANSITION_SLIDE);
  EXPECT_EQ(settings.first_time_ms, hms(10, 0));
  EXPECT_EQ(settings.last_time_ms, hms(10, 30));
}

// The plot labels its period boundaries with these; a block's lines name
// their own tone-sets at their own times, and a new run starts empty.
TEST_F(BlockTest, EveryTimeLineLeavesItsTimeAndToneSetName) {
  load("dummy: -\nx: 200/10\ny: 300/10\nb: {\n  +00:00 x\n  +00:30 y ->\n}\n",
       {"09:00 <> y", "10:00 b"});
  ASSERT_EQ(time_line_names.size(), 4u);  // "00:00 dummy" of the loading too
  const TimeLineName expected[] = {
      {hms(9, 0), "y"}, {hms(10, 0), "x"}, {hms(10, 30), "y"}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(time_line_names[i + 1].time, expected[i].time) << i;
    EXPECT_EQ(time_line_names[i + 1].name, expected[i].name) << i;
  }
  reset_sequence_model();
  EXPECT_TRUE(time_line_names.empty());
}

TEST_F(BlockTest, NestedBlocksAddTheirOffsets) {
  load("dummy: -\nx: 200/10\ninner: {\n+00:05 x\n}\nouter: {\n+00:00 x\n+00:30 inner\n}\n",
       {"NOW+01:00 == outer", "23:50 outer"});
  std::vector<Period*> r = ring();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[2]->time, (now_ms + hms(1, 35)) % DAY_MS);
  EXPECT_EQ(r[4]->time, hms(23, 50));
  EXPECT_EQ(r[6]->time, hms(0, 25));  // wraps past midnight
  EXPECT_EQ(r[0]->fade_in, 1);        // the marker before a block has no effect
}

// What the time lines left: every entry of the ring, the names the plot
// reads, the counts and the first and last times.
std::string model_snapshot() {
  std::string out;
  char text[160];
  for (const Period* p : ring()) {
    std::snprintf(text, sizeof text, "%d %d %d %d %g|", p->time, p->fade_in,
                  p->fade_out, p->start.voice[0].type, p->start.voice[0].carr);
    out += text;
  }
  for (const TimeLineName& n : time_line_names)
    out += std::to_string(n.time) + " " + n.name + "|";
  return out + std::to_string(time_line_count) + " " +
         std::to_string(settings.first_time_ms) + " " +
         std::to_string(settings.last_time_ms) + " " +
         std::to_string(last_abs_time);
}

// A block named again replays its kept expansion: the entries must be those
// of its lines written out by hand, whatever the time word (absolute, NOW,
// relative, past midnight), and a definition added in between must be seen.
TEST_F(BlockTest, ABlockNamedAgainGivesWhatItsLinesWrittenOutGive) {
  const std::string defs =
      "dummy: -\nx: 200/10\ny: 300/10\n"
      "inner: {\n+00:05 <= x\n+00:06 y ->\n}\n"
      "outer: {\n+00:00 x\n+00:30 inner\n+00:40 -> y\n}\n";
  const std::vector<std::string> flat_lines = {
      "10:00+00:00 x", "10:00+00:30+00:05 <= x", "10:00+00:30+00:06 y ->",
      "10:00+00:40 -> y",
      "23:50+00:00 x", "23:50+00:30+00:05 <= x", "23:50+00:30+00:06 y ->",
      "23:50+00:40 -> y",
      "+01:00+00:00 x", "+01:00+00:30+00:05 <= x", "+01:00+00:30+00:06 y ->",
      "+01:00+00:40 -> y",
      "NOW+00:00 x", "NOW+00:30+00:05 <= x", "NOW+00:30+00:06 y ->",
      "NOW+00:40 -> y",
      "12:00 x"};
  // Each load reads the clock for NOW; both runs must see the same one.
  auto run = [&](const std::vector<std::string>& lines) {
    reset_sequence_model();
    load(defs, {});
    now_ms = hms(19, 0, 7) + 3;
    for (const std::string& line : lines) time_line(line, 100);
    return model_snapshot();
  };
  EXPECT_EQ(run({"10:00 outer", "23:50 outer", "+01:00 == outer", "NOW outer",
                 "12:00 x"}),
            run(flat_lines));

  // x redefined between two uses of the block: the second hears the new x.
  reset_sequence_model();
  load(defs, {"10:00 outer"});
  define("x: 400/10");
  time_line("11:00 outer");
  std::vector<Period*> r = ring();
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(r[0]->start.voice[0].carr, 200);
  EXPECT_EQ(r[8]->start.voice[0].carr, 400);
}

// A kept expansion made under a short time word does not let a longer one
// past the length check it would fail.
TEST_F(BlockTest, ALongerTimeWordIsCheckedAgainstTheLineLength) {
  const std::string name(4000, 'n');
  load("dummy: -\n" + name + ": 200/10\nb: {\n+00:00 " + name + "\n}\n",
       {"10:00 b"});
  std::string longer = "10:00";
  for (int i = 0; i < 20; ++i) longer += "+00:00";
  expect_fatal([&] { time_line(longer + " b", 9); },
               "Line too long after block expansion, line 9:\n  " + longer +
                   " b");
}

TEST_F(BlockTest, ErrorsInsideABlockQuoteTheComposedLine) {
  load("dummy: -\nb: {\n+00:00 dummy\n+00:10 nothing\n}\n", {});
  expect_fatal([] { time_line("12:00 b", 7); },
               "Name \"nothing\" not defined, line 7:\n  12:00+00:10 nothing");
  expect_fatal([] { time_line("12:00 <x b", 7); },
               "Bad sequence file content at line: 7\n  12:00 <x b");
}

TEST_F(BlockTest, ABlockThatNamesItselfIsRefused) {
  load("dummy: -\n"
       "self: {\n+00:00 dummy\n+00:10 self\n}\n"
       "ping: {\n+00:10 pong\n}\n"
       "pong: {\n+00:10 ping\n}\n",
       {});
  expect_fatal([] { time_line("12:00 self", 3); },
               "Block \"self\" names itself, directly or through other blocks, line 3:\n"
               "  12:00+00:10 self");
  expect_fatal([] { time_line("12:00 ping", 4); },
               "Block \"ping\" names itself, directly or through other blocks, line 4:\n"
               "  12:00+00:10+00:10 ping");
  // The failed expansions left nothing behind: the same block may be used
  // twice in a row and inside another.
  load("dummy: -\nb: {\n+00:00 dummy\n}\nc: {\n+00:00 b\n+01:00 b\n}\n", {"01:00 c", "02:00 b"});
  EXPECT_EQ(ring().size(), 6u);
}

TEST_F(BlockTest, ACompositionLongerThanTheLineBufferIsRefused) {
  // Block line of 4000 characters (padding blanks between name and slide
  // are kept, since the reader only trims the ends).
  std::string block_line = "+00:00 dummy" + std::string(3983, ' ') + " ->";
  ASSERT_EQ(block_line.size(), 3998u);
  load("dummy: -\nb: {\n" + block_line + "\n}\n", {});
  // 97 characters of time word fit exactly (4095 in all), 98 do not.
  auto chain = [](int long_parts, int short_parts) {
    std::string word = "00:00";
    for (int i = 0; i < long_parts; ++i) word += "+00:00";
    for (int i = 0; i < short_parts; ++i) word += "+0:00";
    return word;
  };
  std::string fits = chain(2, 16);
  std::string too_long = chain(3, 15);
  ASSERT_EQ(fits.size(), 97u);
  ASSERT_EQ(too_long.size(), 98u);
  time_line(fits + " b", 5);
  EXPECT_EQ(cur_period->prev->fade_in, TRANSITION_SLIDE);
  expect_fatal([&] { time_line(too_long + " b", 6); },
               "Line too long after block expansion, line 6:\n  " + too_long + " b");
}

// Blocks b01 to b<levels>, each naming the one before it twice (b01 names
// the tone-set "a"), and a time line that names the last: 2^levels time lines
// from a file a few hundred bytes long.
std::string doubling_blocks(int levels) {
  std::string text = "a: 200+10/20\n";
  std::string inner = "a";
  for (int i = 1; i <= levels; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%02d", i);
    text += std::string(name) + ": {\n  +00:00 " + inner + "\n  +00:00 " + inner + "\n}\n";
    inner = name;
  }
  return text + "00:00:00 " + inner + "\n";
}

// Twenty doubling blocks would put a million time lines, two gigabytes of
// ring, behind one line: the line is refused before a single one of them is
// expanded.
TEST_F(BlockTest, ExpansionPastTheTimeLineLimitIsRefusedBeforeItStarts) {
  const std::string twenty = doubling_blocks(20);
  ASSERT_EQ(twenty.size(), 722u);
  const std::string message =
      "Too many time lines once blocks are expanded (maximum 100000), line 82:\n"
      "  00:00:00 b20";
  expect_file_fatal(twenty, message);
  EXPECT_EQ(cur_period, nullptr);  // nothing expanded
  EXPECT_EQ(time_line_count, 0);
  // Forty levels (a trillion lines) are refused as fast, counts saturating.
  expect_file_fatal(doubling_blocks(40),
                    "Too many time lines once blocks are expanded (maximum 100000), "
                    "line 162:\n  00:00:00 b40");
}

// The limit counts every tone-set line in the sequence, the lines of blocks
// and the plain ones alike, and the line that would pass it is the one named.
TEST_F(BlockTest, TheLimitCountsBlockLinesAndPlainLinesAlike) {
  load("dummy: -\nx: 200/10\n"
       "two: {\n+00:00 x\n+00:10 x\n}\n"
       "four: {\n+00:00 two\n+00:30 -> two\n}\n",
       {});
  struct Case {
    int32_t before;  // the time lines already in the sequence
    const char* line;
    bool accepted;
  };
  const Case cases[] = {
      {TIME_LINES_MAX - 4, "12:00 four", true},
      {TIME_LINES_MAX - 3, "12:00 four", false},
      {TIME_LINES_MAX - 2, "12:00 two", true},
      {TIME_LINES_MAX - 1, "12:00 two", false},
      {TIME_LINES_MAX - 1, "12:00 x", true},
      {TIME_LINES_MAX, "12:00 x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " after " + std::to_string(c.before));
    time_line_count = c.before;
    const std::size_t entries = ring().size();
    if (c.accepted) {
      time_line(c.line, 9);
      EXPECT_EQ(time_line_count, TIME_LINES_MAX);
    } else {
      expect_fatal([&] { time_line(c.line, 9); },
                   "Too many time lines once blocks are expanded (maximum 100000), "
                   "line 9:\n  " + std::string(c.line));
      EXPECT_EQ(ring().size(), entries);
      EXPECT_EQ(time_line_count, c.before);
    }
  }
}

// A chain of blocks nested deeper than any composed line can hold: the count
// stops following it, and the expansion fails with its own message.
TEST_F(BlockTest, ChainsDeeperThanALineCanHoldFailInTheExpansion) {
  std::string chain = "dummy: -\nc0: {\n+0:0 dummy\n}\n";
  for (int i = 1; i <= 1500; ++i)
    chain += "c" + std::to_string(i) + ": {\n+0:0 c" + std::to_string(i - 1) + "\n}\n";
  load(chain, {"12:00 c20"});
  ASSERT_EQ(ring().size(), 2u);  // twenty levels fit
  EXPECT_EQ(ring()[0]->time, hms(12, 0));
  RunEnd deep = run_capturing([] { time_line("13:00 c1500", 4); });
  EXPECT_EQ(deep.status, 1);
  EXPECT_EQ(deep.message.rfind("Line too long after block expansion, line 4:\n  13:00+0:0+0:0", 0),
            0u)
      << deep.message.substr(0, 100);
}

}  // namespace
