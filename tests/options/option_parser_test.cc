/*
 * Runs option lines and word lists through the parser and compares the global settings, the words
 * left over and the way the run ended. A case is parsed inside run_capturing, which turns a fatal
 * error or exit into a RunEnd; the settings are then compared as text with the initial ones plus
 * the case's expected change. Settings, compensation points and the reader's line number and copy
 * are shared by the whole process, so they must be reset before a case that counts on the initial
 * values. The last test skips the parser and gives finished settings to validate_settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/compensation.h"
#include "engine/engine_entry.h"
#include "options/option_parser.h"
#include "options/settings.h"
#include "sequence/model.h"
#include "sequence/reader.h"
#include "support/test_support.h"

namespace {

// The settings as one comparable text, so a failing case shows every field.
std::string describe(const Settings& s) {
  // Null file names are printed as "(none)", because a null char pointer must not be streamed.
  // fade_out_ms and stop_after_ms are not part of this text, so the tests of those two options
  // compare them directly.
  std::ostringstream out;
  out << "rate=" << s.rate << " bits16=" << s.bits16
      << " recalc=" << s.recalc_rate << " fade=" << s.fade_ms
      << " first=" << s.first_time_ms << " last=" << s.last_time_ms
      << " bytes=" << s.output_bytes << " length=" << s.length_ms
      << " start=" << s.start_time_ms
      << " mix_file=" << (s.mix_file ? s.mix_file : "(none)")
      << " out_file=" << (s.out_file ? s.out_file : "(none)")
      << " stdout=" << s.out_stdout << " wav=" << s.out_wav
      << " to_end=" << s.run_to_end << " from_start=" << s.from_start
      << " quiet=" << s.quiet << " mix_stdin=" << s.mix_stdin
      << " display=" << s.display_only << " fast=" << s.fast_mult
      << " mix_loop=" << s.mix_loop << " flac_level=" << s.flac_level;
  return out.str();
}

// Written out by hand instead of calling reset_settings, so that a changed default makes a test
// fail. A new default has to be entered in both places.
Settings initial_settings() {
  Settings s{};
  s.rate = 44100;
  s.bits16 = 1;
  s.recalc_rate = 10;
  s.fade_ms = 60000;
  s.first_time_ms = -1;
  s.last_time_ms = -1;
  s.output_bytes = 4294967295u;
  s.length_ms = -1;
  s.start_time_ms = -1;
  s.flac_level = 4;
  return s;
}

class OptionLineTest : public ::testing::Test {
 protected:
  // The settings are not the only state a line can change: -c adds compensation points, and
  // line-level messages quote line_no and line_copy.
  void SetUp() override {
    reset_settings();
    reset_compensation();
    line_no = 0;
    line_copy[0] = 0;
  }

  // Parses one option line as the reader would hand it over, with the
  // reader's line number and copy set for the line-level messages.
  RunEnd apply(const std::string& line, int number = 3) {
    line_no = number;
    // snprintf cuts a line too long for the buffer and still ends it with a null. Only the copy
    // used in messages is affected, as the parser gets the whole line.
    std::snprintf(line_copy, sizeof line_copy, "%s", line.c_str());
    return run_capturing([&] { parse_option_line(line.c_str()); });
  }

  CaptureSink sink_;
};

TEST_F(OptionLineTest, InitialValues) {
  EXPECT_EQ(describe(settings), describe(initial_settings()));
}

// The change names just the fields that should differ. All other fields in the text of describe
// must keep their initial values, so an unexpected side effect of an option fails the case too.
struct EffectCase {
  const char* line;
  std::function<void(Settings&)> change;  // applied to the initial settings
};

// Most options let the last value win, but -m keeps the first file name. -S, -O, -W, -o and -T
// also set fast_mult to 1 if it is still 0, whereas -L and -m leave it alone. Times become
// milliseconds: 07:30 is 450 minutes, or 27000000 ms. With grouped letters the arguments follow in
// letter order, so in "-Lo 1:00 out.raw" the time goes to L and the name to o.
TEST_F(OptionLineTest, EachLetterStoresItsValue) {
  const std::vector<EffectCase> cases = {
      {"-Q", [](Settings& s) { s.quiet = 1; }},
      {"-D", [](Settings& s) { s.display_only = 1; }},
      {"-E", [](Settings& s) { s.run_to_end = 1; }},
      {"-M", [](Settings& s) { s.mix_stdin = 1; }},
      {"-S", [](Settings& s) { s.from_start = 1; s.fast_mult = 1; }},
      {"-O", [](Settings& s) { s.out_stdout = 1; s.fast_mult = 1; }},
      {"-W", [](Settings& s) { s.out_wav = 1; s.fast_mult = 1; }},
      {"-o out.raw", [](Settings& s) { s.out_file = "out.raw"; s.fast_mult = 1; }},
      {"-q 5", [](Settings& s) { s.from_start = 1; s.fast_mult = 5; }},
      {"-q 2147483647",
       [](Settings& s) { s.from_start = 1; s.fast_mult = 2147483647; }},
      {"-r -2147483648", [](Settings& s) { s.rate = -2147483648; }},
      {"-q +7", [](Settings& s) { s.from_start = 1; s.fast_mult = 7; }},
      {"-r 48000", [](Settings& s) { s.rate = 48000; }},
      {"-r -5", [](Settings& s) { s.rate = -5; }},  // refused later, not here
      {"-b 8", [](Settings& s) { s.bits16 = 0; }},
      {"-b 16", [](Settings& s) { s.bits16 = 1; }},
      {"-b 08", [](Settings& s) { s.bits16 = 0; }},
      {"-L 1:00", [](Settings& s) { s.length_ms = 3600000; }},
      {"-L 00:00:30", [](Settings& s) { s.length_ms = 30000; }},
      {"-L 00:00", [](Settings& s) { s.length_ms = 0; }},
      {"-T 07:30",
       [](Settings& s) { s.start_time_ms = 27000000; s.fast_mult = 1; }},
      {"-T 23:59:59",
       [](Settings& s) { s.start_time_ms = 86399000; s.fast_mult = 1; }},
      {"-m a.wav", [](Settings& s) { s.mix_file = "a.wav"; }},
      {"-m a.wav -m b.wav", [](Settings& s) { s.mix_file = "a.wav"; }},
      {"-R 100", [](Settings& s) { s.recalc_rate = 100; }},
      {"-F 0", [](Settings& s) { s.fade_ms = 0; }},
      {"-F 1500", [](Settings& s) { s.fade_ms = 1500; }},
      // Combined letters, and arguments taken in the order of the letters.
      {"-SE",
       [](Settings& s) { s.from_start = 1; s.run_to_end = 1; s.fast_mult = 1; }},
      {"-Lo 1:00 out.raw",
       [](Settings& s) { s.length_ms = 3600000; s.out_file = "out.raw"; s.fast_mult = 1; }},
      {"-oL out.raw 0:30",
       [](Settings& s) { s.length_ms = 1800000; s.out_file = "out.raw"; s.fast_mult = 1; }},
      {"-QDE",
       [](Settings& s) { s.quiet = 1; s.display_only = 1; s.run_to_end = 1; }},
      // A multiplier that is already set survives the switches to fast mode.
      {"-q 3 -S", [](Settings& s) { s.from_start = 1; s.fast_mult = 3; }},
      {"-S -q 3", [](Settings& s) { s.from_start = 1; s.fast_mult = 3; }},
      {"-q 4 -T 10:00 -O -W -o x",
       [](Settings& s) {
         // The 4 from -q stays, since the four options after it raise the multiplier only from 0.
         // 10:00 is 600 minutes, or 36000000 ms.
         s.from_start = 1; s.fast_mult = 4; s.start_time_ms = 36000000;
         s.out_stdout = 1; s.out_wav = 1; s.out_file = "x";
       }},
      // A later letter overrides an earlier one.
      {"-r 8000 -r 22050 -F 10 -F 20",
       [](Settings& s) { s.rate = 22050; s.fade_ms = 20; }},
      // The argument word is taken whatever it looks like.
      {"-o -Q", [](Settings& s) { s.out_file = "-Q"; s.fast_mult = 1; }},
      // Long options, one with a value of its own.
      {"--mix-loop", [](Settings& s) { s.mix_loop = 1; }},
      {"--flac-level 0", [](Settings& s) { s.flac_level = 0; }},
      {"--flac-level 8 -Q", [](Settings& s) { s.flac_level = 8; s.quiet = 1; }},
      {"-S --flac-level 2 --flac-level 6",
       [](Settings& s) { s.flac_level = 6; s.from_start = 1; s.fast_mult = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The parser changes the settings in place, so without this reset a case would inherit the
    // values of the one before, such as a mix file that blocks the next -m.
    reset_settings();
    RunEnd end = apply(c.line);
    ASSERT_FALSE(end.exited) << end.message;
    Settings expected = initial_settings();
    c.change(expected);
    // The string built for apply is already destroyed here, so the file names are read from
    // storage that must not depend on the line.
    EXPECT_EQ(describe(settings), describe(expected));
  }
}

struct FailureCase {
  const char* line;
  const char* message;
};

// The large numbers are chosen for what they would wrap to: 4294967306 is 2^32 + 10 and 4294967312
// is 2^32 + 16, so a parser that dropped the upper bits would accept them as -R 10 and -b 16. In
// "-Lo 1:00" the L uses up the only argument and nothing is left for o. A lone "-" is no option,
// so it counts as trailing garbage.
TEST_F(OptionLineTest, EachLetterFailsWithItsMessage) {
  const std::vector<FailureCase> cases = {
      {"-q", "Expecting an integer after -q"},
      {"-q 4x", "Expecting an integer after -q"},
      {"-q 2.5", "Expecting an integer after -q"},
      {"-q 0", "Expecting a multiplier of 1 or more after -q"},
      {"-q -3", "Expecting a multiplier of 1 or more after -q"},
      // Numbers beyond the int range are no integer the option can take,
      // rather than whatever they wrap to.
      {"-q 2147483648", "Expecting an integer after -q"},
      {"-r 99999999999", "Expecting an integer after -r"},
      {"-r -2147483649", "Expecting an integer after -r"},
      {"-R 4294967306", "Expecting integer after -R"},
      {"-F 99999999999", "-F expects fade-time in ms"},
      {"-b 4294967312", "Expecting -b 8 or -b 16"},
      {"-r", "Expecting an integer after -r"},
      {"-r 44.1k", "Expecting an integer after -r"},
      {"-b", "Expecting -b 8 or -b 16"},
      {"-b 12", "Expecting -b 8 or -b 16"},
      {"-b 16bit", "Expecting -b 8 or -b 16"},
      {"-L", "-L expects hh:mm or hh:mm:ss time"},
      {"-L 25:00", "-L expects hh:mm or hh:mm:ss time"},
      {"-L 10:00x", "-L expects hh:mm or hh:mm:ss time"},
      {"-L 10", "-L expects hh:mm or hh:mm:ss time"},
      {"-T", "-T expects hh:mm or hh:mm:ss time"},
      {"-T 25:00", "-T expects hh:mm or hh:mm:ss time"},
      {"-T 10:00x", "-T expects hh:mm or hh:mm:ss time"},
      {"-T 10", "-T expects hh:mm or hh:mm:ss time"},
      {"-T 12:60", "-T expects hh:mm or hh:mm:ss time"},
      {"-o", "Expecting filename after -o"},
      {"-m", "-m option expects filename"},
      {"-R", "Expecting integer after -R"},
      {"-R ten", "Expecting integer after -R"},
      {"-F", "-F expects fade-time in ms"},
      {"-F 1.5", "-F expects fade-time in ms"},
      {"-c", "-c expects argument"},
      {"-x", "Option -x not known; run 'trelvo -h' for help"},
      {"-Sx", "Option -x not known; run 'trelvo -h' for help"},
      {"-Lo 1:00", "Expecting filename after -o"},
      {"--flac-level", "Expecting a FLAC level from 0 to 8 after --flac-level"},
      {"--flac-level 9", "Expecting a FLAC level from 0 to 8 after --flac-level"},
      {"--flac-level -1", "Expecting a FLAC level from 0 to 8 after --flac-level"},
      {"--flac-level best", "Expecting a FLAC level from 0 to 8 after --flac-level"},
      {"--flac-level 5.5", "Expecting a FLAC level from 0 to 8 after --flac-level"},
      {"-Q -", "Trailing garbage after options at line: 3\n  -Q -"},
      {"-Q extra", "Trailing garbage after options at line: 3\n  -Q extra"},
      {"-Q -D x -E", "Trailing garbage after options at line: 3\n  -Q -D x -E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A failed case may have stored values before it stopped, as "-Sx" can with its S, so the next
    // one starts afresh.
    reset_settings();
    RunEnd end = apply(c.line);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(end.stderr_text,
              std::string(c.message) + "\nPress <RETURN> to continue: ");
  }
}

// Seconds are multiplied by 1000 and minutes by 60000, fractions included: 2.5 seconds give 2500
// ms and 0.5 minutes give 30000 ms. A time with a colon is read as hours and minutes, so 01:30
// equals 90 plain minutes. The option a case does not name must stay at 0.
TEST_F(OptionLineTest, FadeOutAndStopAfterTakeTheirValues) {
  struct Case {
    const char* line;
    int fade_out_ms;
    int32_t stop_after_ms;
  };
  const Case cases[] = {
      {"--fade-out 5", 5000, 0},
      {"--fade-out 2.5", 2500, 0},
      {"--fade-out 0", 0, 0},
      {"--fade-out 3600", 3600000, 0},
      {"--stop-after 90", 0, 5400000},  // plain numbers are minutes
      {"--stop-after 90m", 0, 5400000},
      {"--stop-after 1.5h", 0, 5400000},
      {"--stop-after 45s", 0, 45000},
      {"--stop-after 0.5", 0, 30000},
      {"--stop-after 01:30", 0, 5400000},
      {"--stop-after 00:00:45", 0, 45000},
      {"--fade-out 10 --stop-after 20m", 10000, 1200000},
      {"--stop-after 20 --stop-after 30", 0, 1800000},  // the last one wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    reset_settings();
    RunEnd end = apply(c.line);
    ASSERT_FALSE(end.exited) << end.message;
    EXPECT_EQ(settings.fade_out_ms, c.fade_out_ms);
    EXPECT_EQ(settings.stop_after_ms, c.stop_after_ms);
  }
  // Among the letters, in any order; the letters are untouched.
  reset_settings();
  // Long options may stand between letter options; their value word is consumed, and the walk goes
  // on to -E.
  ASSERT_FALSE(apply("-Q --fade-out 3 -E").exited);
  EXPECT_EQ(settings.quiet, 1);
  EXPECT_EQ(settings.run_to_end, 1);
  EXPECT_EQ(settings.fade_out_ms, 3000);
}

// The bounds differ: a fade-out of 0 is accepted and 3600 is its highest value, while --stop-after
// refuses zero in either notation and a full 24 hours. The texts "nan" and "inf" need a case
// because common number parsers accept them, and NaN fails no simple range comparison.
TEST_F(OptionLineTest, FadeOutAndStopAfterFailWithTheirMessages) {
  const char* fade = "--fade-out expects fade-time in seconds, at most 3600";
  const char* stop = "--stop-after expects minutes, or hh:mm or hh:mm:ss time";
  const std::vector<FailureCase> cases = {
      {"--fade-out", fade},        {"--fade-out -1", fade},
      {"--fade-out 5s", fade},     {"--fade-out 3601", fade},
      {"--fade-out nan", fade},    {"--fade-out inf", fade},
      {"--stop-after", stop},      {"--stop-after 0", stop},
      {"--stop-after -5", stop},   {"--stop-after 10x", stop},
      {"--stop-after 10mm", stop}, {"--stop-after 25:00", stop},
      {"--stop-after 00:00", stop}, {"--stop-after 24h", stop},
      {"--stop-after nan", stop},  {"--stop-after 1e9", stop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    reset_settings();
    RunEnd end = apply(c.line);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, c.message);
  }
}

// Letters take effect one at a time from left to right. Q is stored before x ends the run, and D
// is not reached; a failure does not undo what came before it.
TEST_F(OptionLineTest, NothingAfterTheFailingLetterIsStored) {
  RunEnd end = apply("-Qx -D");
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(settings.quiet, 1);
  EXPECT_EQ(settings.display_only, 0);
}

// Joins n copies with single spaces and none at the ends, so the line splits into exactly n words.
std::string repeat_words(const char* word, int n) {
  std::string line;
  for (int i = 0; i < n; ++i) line += (i ? " " : "") + std::string(word);
  return line;
}

TEST_F(OptionLineTest, ThirtyTwoWordsAreAcceptedAndAThirtyThirdFails) {
  RunEnd end = apply(repeat_words("-Q", 32));
  EXPECT_FALSE(end.exited) << end.message;

  std::string line = repeat_words("-Q", 33);
  // A line number other than the default 3 shows that the message takes it from line_no.
  end = apply(line, 12);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.message, "Too many options at line: 12\n  " + line);
  // The count is of words, not of letters or arguments.
  end = apply("-m " + repeat_words("a.wav", 31));
  // "-m" and 31 names make 32 words, so the count is accepted. -m takes one name, and the 30 left
  // over are reported as garbage.
  EXPECT_EQ(end.message, "Trailing garbage after options at line: 3\n  -m " +
                             repeat_words("a.wav", 31));
}

// Tab, spaces and vertical tab all separate words, and a run of them counts as one gap, so no
// empty word reaches -o as its file name.
TEST_F(OptionLineTest, WordsAreSplitAtAnyWhiteSpace) {
  RunEnd end = apply("-Lo\t1:00  \v out.raw");
  ASSERT_FALSE(end.exited) << end.message;
  EXPECT_EQ(settings.length_ms, 3600000);
  ASSERT_NE(settings.out_file, nullptr);
  EXPECT_STREQ(settings.out_file, "out.raw");
}

TEST_F(OptionLineTest, FileNamesOutliveTheLineTheyCameFrom) {
  std::string line = "-o first.raw -m mix.wav";
  ASSERT_FALSE(apply(line).exited);
  line.assign(line.size(), 'x');  // the caller's buffer is reused
  // The first 20 characters cover all of "first.raw" and the start of "mix.wav", which begins at
  // offset 16. A setting that still pointed into this copy would therefore show a damaged name.
  std::memset(line_copy, 'y', 20);
  EXPECT_STREQ(settings.out_file, "first.raw");
  EXPECT_STREQ(settings.mix_file, "mix.wav");
}

// A file that cannot be opened gives an empty string instead of an error, so callers have to check
// for that themselves.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(OptionLineTest, HelpPrintsTheUsageAndEndsWithStatusZero) {
  RunEnd end = apply("-Q -h -D");
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.message, "");
  EXPECT_EQ(settings.display_only, 0);  // nothing after -h is looked at
  EXPECT_EQ(end.stderr_text, "");

  // Three banner lines, a blank line, then the usage text byte for byte,
  // then the long options under "Extensions:".
  const std::string usage =
      read_file(TRELVO_SOURCE_DIR "/tests/cli/golden/usage.txt");
  const std::string extensions =
      read_file(TRELVO_SOURCE_DIR "/tests/cli/golden/extensions.txt");
  // An empty usage text would match the end of any output, so a golden file that could not be read
  // has to stop the test here.
  ASSERT_FALSE(usage.empty());
  ASSERT_EQ(extensions.rfind("\nExtensions:\n", 0), 0u);
  std::string out = end.stdout_text;
  // Guards the subtractions below: the sizes are unsigned, and a start position beyond the end
  // would make substr throw.
  ASSERT_GT(out.size(), usage.size() + extensions.size());
  // The output is taken apart from its end, first the extensions and then the usage text, so that
  // whatever remains must be the banner.
  EXPECT_EQ(out.substr(out.size() - extensions.size()), extensions);
  out.resize(out.size() - extensions.size());
  EXPECT_EQ(out.substr(out.size() - usage.size()), usage);
  std::string banner = out.substr(0, out.size() - usage.size());
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 4);
  EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
  EXPECT_EQ(banner.rfind("trelvo version " TRELVO_VERSION "\n", 0), 0u);
}

// -Q after -i is still read as an option, so 200+4/10 is the one word left for the sequence. It
// fills voice 0 with carr 200 and res 4, and voice 1 stays off.
TEST_F(OptionLineTest, ImmediateGetsTheWordsLeftAfterTheOptions) {
  RunEnd end = run_capturing([] {
    engine_reset_run_state();
    parse_option_line("-i -Q 200+4/10");
  });
  ASSERT_FALSE(end.exited) << end.message;
  EXPECT_EQ(settings.quiet, 1);
  ASSERT_NE(cur_period, nullptr);
  const Voice& v = cur_period->start.voice[0];
  EXPECT_EQ(v.type, VOICE_BINAURAL);
  EXPECT_EQ(v.carr, 200.0);
  EXPECT_EQ(v.res, 4.0);
  EXPECT_EQ(cur_period->start.voice[1].type, VOICE_OFF);
}

TEST_F(OptionLineTest, EveryRunStartsFromTheInitialSettings) {
  ASSERT_FALSE(apply("-Q -D -E -M -W -O -q 9 -r 8000 -b 8 -R 50 -F 5 "
                     "-L 0:10 -T 1:00 -o a.raw -m b.wav -c 100=2")
                   .exited);
  // The option cases above leave these three fields at their initial values, so they are set by
  // hand to show that the reset covers them too.
  settings.first_time_ms = 5;
  settings.last_time_ms = 6;
  settings.output_bytes = 7;
  RunEnd end = run_capturing([] { engine_reset_run_state(); });
  ASSERT_FALSE(end.exited) << end.message;
  EXPECT_EQ(describe(settings), describe(initial_settings()));
  EXPECT_EQ(comp_point_count, 0);
  // And -m takes a new first file name again.
  ASSERT_FALSE(apply("-m c.wav -m d.wav").exited);
  // Since the first -m wins, a name left over from the earlier run would still be b.wav here. The
  // reset must clear it for c.wav to be taken.
  EXPECT_STREQ(settings.mix_file, "c.wav");
}

// parse_options on its own: what it leaves unconsumed and what it returns.
class ParseOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }

  // Builds an argument list in the form main receives it and keeps it in the members, because the
  // settings and rest_ may point into it after the call. The next parse replaces that storage, so
  // nothing from an earlier list may be read after that.
  int parse(std::vector<const char*> list) {
    storage_.clear();
    // All strings are stored before the first pointer is taken. Growing the vector moves them, and
    // a short string holds its characters inside itself, so pointers taken during this loop could
    // be left dangling.
    for (const char* w : list) storage_.push_back(w);
    words_.clear();
    for (auto& w : storage_) words_.push_back(w.data());
    // The list ends with a null pointer as argv does, and count_ leaves it out.
    words_.push_back(nullptr);
    count_ = static_cast<int>(list.size());
    rest_ = words_.data();
    int result = 0;
    // parse_options moves count_ and rest_ past the words it has used, which is what unconsumed
    // reads. If it ends the run instead, result stays 0, so end_.exited tells that apart from a
    // normal return of 0.
    end_ = run_capturing([&] { result = parse_options(&count_, &rest_); });
    return result;
  }

  std::vector<std::string> unconsumed() const {
    std::vector<std::string> out;
    for (int i = 0; i < count_; ++i) out.push_back(rest_[i]);
    return out;
  }

  CaptureSink sink_;
  std::vector<std::string> storage_;
  std::vector<char*> words_;
  char** rest_ = nullptr;
  int count_ = 0;
  RunEnd end_;
};

// Parsing stops for good at the first plain word, so the -D after it is left over and has no
// effect. A lone "-" also counts as a plain word. With an empty list the parser sees a count of 0
// and just the closing null.
TEST_F(ParseOptionsTest, StopsAtTheFirstWordThatIsNoOption) {
  EXPECT_EQ(parse({"-Q", "seq.trv", "-D"}), 0);
  EXPECT_EQ(unconsumed(), (std::vector<std::string>{"seq.trv", "-D"}));
  EXPECT_EQ(settings.quiet, 1);
  EXPECT_EQ(settings.display_only, 0);

  EXPECT_EQ(parse({"-S", "-", "-E"}), 0);
  EXPECT_EQ(unconsumed(), (std::vector<std::string>{"-", "-E"}));

  EXPECT_EQ(parse({}), 0);
  EXPECT_TRUE(unconsumed().empty());
}

// Neither letter ends the walk, so -Q after -i still takes effect. In "-pSi" the rule that the
// last one decides holds within one group of letters too.
TEST_F(ParseOptionsTest, ImmediateAndProgrammedLetTheWalkGoOn) {
  EXPECT_EQ(parse({"-i", "-Q", "200+4/10"}), OPT_IMMEDIATE);
  EXPECT_EQ(unconsumed(), (std::vector<std::string>{"200+4/10"}));
  EXPECT_EQ(settings.quiet, 1);

  // The last of -i and -p decides.
  EXPECT_EQ(parse({"-i", "-p", "drop", "25ds"}), OPT_PROGRAMMED);
  EXPECT_EQ(unconsumed(), (std::vector<std::string>{"drop", "25ds"}));
  EXPECT_EQ(parse({"-pSi"}), OPT_IMMEDIATE);
  EXPECT_TRUE(unconsumed().empty());
}

// White space inside a word can come only from a list like this one, since an option line is split
// at it. The parser stores -1 for -F without complaint; validate_settings is where a negative fade
// time is refused.
TEST_F(ParseOptionsTest, IntegerArgumentsAllowWhiteSpaceAroundTheNumber) {
  EXPECT_EQ(parse({"-r", " 22050 ", "-F", "\t-1"}), 0);
  ASSERT_FALSE(end_.exited) << end_.message;
  EXPECT_EQ(settings.rate, 22050);
  EXPECT_EQ(settings.fade_ms, -1);

  parse({"-L", "01:30 "});
  ASSERT_FALSE(end_.exited) << end_.message;
  EXPECT_EQ(settings.length_ms, 5400000);
}

TEST_F(ParseOptionsTest, CompensationPointsComeFromTheArgument) {
  reset_compensation();
  parse({"-c", "200=1,50=3", "-c", "100=2"});
  ASSERT_FALSE(end_.exited) << end_.message;
  ASSERT_EQ(comp_point_count, 3);
  // Both -c options add to one table, which is sorted by frequency as 50, 100, 200. The point
  // given last therefore stands in the middle.
  EXPECT_EQ(comp_points[1].freq, 100.0);
}

// Without file output the limit for -R is twice the rate, so 88200 passes at 44100 Hz and 88201
// does not. A rate that is too high is reported before -R is judged, and twice 2147483647 would
// not fit in a 32-bit int. A file or standard output has its own limit and message, which a value
// of 0 gets as well.
TEST(SettingsCheckTest, RefusesValuesNoOutputCanUse) {
  CaptureSink sink;
  struct Case {
    std::function<void(Settings&)> change;
    const char* message;  // empty when accepted
  };
  const std::vector<Case> cases = {
      {[](Settings&) {}, ""},
      {[](Settings& s) { s.rate = 0; }, "Expecting a positive rate after -r"},
      {[](Settings& s) { s.rate = -44100; }, "Expecting a positive rate after -r"},
      {[](Settings& s) { s.recalc_rate = 0; },
       "Expecting a rate from 1 to 88200 (twice the output rate) after -R"},
      {[](Settings& s) { s.recalc_rate = -3; },
       "Expecting a rate from 1 to 88200 (twice the output rate) after -R"},
      {[](Settings& s) { s.recalc_rate = 88200; }, ""},
      {[](Settings& s) { s.recalc_rate = 88201; },
       "Expecting a rate from 1 to 88200 (twice the output rate) after -R"},
      {[](Settings& s) { s.rate = 768000; s.recalc_rate = 1536000; }, ""},
      {[](Settings& s) { s.rate = 768001; },
       "Expecting a rate of at most 768000 Hz after -r"},
      {[](Settings& s) { s.rate = 2147483647; s.recalc_rate = 2147483647; },
       "Expecting a rate of at most 768000 Hz after -r"},
      // For a file, -R sizes the blocks, which must last 1 ms or more.
      {[](Settings& s) { s.out_file = "x"; s.recalc_rate = 689; }, ""},
      {[](Settings& s) { s.out_file = "x"; s.recalc_rate = 690; },
       "Expecting a rate from 1 to 689 after -R (blocks of 1 ms or more at "
       "44100 Hz)"},
      {[](Settings& s) { s.out_stdout = 1; s.recalc_rate = 0; },
       "Expecting a rate from 1 to 689 after -R (blocks of 1 ms or more at "
       "44100 Hz)"},
      {[](Settings& s) { s.out_stdout = 1; s.rate = 1; s.recalc_rate = 2; }, ""},
      {[](Settings& s) { s.fade_ms = 0; }, ""},
      {[](Settings& s) { s.fade_ms = -1; }, "-F expects a fade-time of 0 ms or more"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    reset_settings();
    // The fields are set directly, so the check is tested apart from the parser and with
    // combinations that would otherwise need several options.
    cases[i].change(settings);
    RunEnd end = run_capturing([] { validate_settings(); });
    // An empty message marks a case that must be accepted; the run then returns normally and
    // leaves end.message empty as well.
    EXPECT_EQ(end.exited, cases[i].message[0] != 0);
    EXPECT_EQ(end.message, cases[i].message);
    if (end.exited) {
      EXPECT_EQ(end.status, 1);
    }
  }
}

}  // namespace
