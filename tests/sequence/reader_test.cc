#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sequence/reader.h"
#include "sequence_fixture.h"

namespace {

class ReaderTest : public SequenceTest {};

// Reads the text as a sequence file, which must be accepted; returns the
// lines the text sink received.
std::vector<std::string> read_ok(const std::string& content) {
  CaptureSink sink;
  RunEnd end = read_sequence_text(content);
  EXPECT_FALSE(end.exited) << end.message;
  return sink.lines();
}

/// A sequence file and the fatal message it must end in.
struct FileCase {
  const char* what;
  std::string content;
  std::string message;
};

TEST_F(ReaderTest, LineErrorsQuoteTheLineAsAnEditorCountsIt) {
  const FileCase cases[] = {
      {"option after a definition", "a: 200/10\n-Q\n00:00 a\n",
       "Options are only permitted at start of sequence file:\n  -Q"},
      {"option after a time line", "a: 200/10\n00:00 a\n  -Q   \n",
       "Options are only permitted at start of sequence file:\n  -Q"},
      {"colon without white space is a time line",
       "beta:200+10/20\n", "Badly constructed time \"beta:200+10/20\", line 1:\n  beta:200+10/20"},
      {"name and colon alone is a time line", "\n\nbeta:\n",
       "Badly constructed time \"beta:\", line 3:\n  beta:"},
      {"comment and blank lines are counted", "# one\n\n   \n## four\nzz 1\n",
       "Badly constructed time \"zz\", line 5:\n  zz 1"},
      {"CR LF line ends are trimmed", "a: 200/10\r\nzz\r\n",
       "Badly constructed time \"zz\", line 2:\n  zz"},
      {"non-ASCII bytes are no letters", "\xc3\xa9t\xc3\xa9: 200/10\n",
       "Badly constructed time \"\xc3\xa9t\xc3\xa9:\", line 1:\n  \xc3\xa9t\xc3\xa9: 200/10"},
      {"NUL byte", std::string("a: 200/10\n  xx\0yy\n", 18),
       "NUL byte in sequence file, line 2:\n  xx"},
      {"empty file", "", "No time lines in the sequence: there is nothing to play"},
      {"only definitions", "a: 200/10\n## note\n",
       "No time lines in the sequence: there is nothing to play"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_file_fatal(c.content, c.message);
  }
}

TEST_F(ReaderTest, FilesThatCannotBeRead) {
  expect_fatal(
      [] {
        const char* paths[] = {"/nonexistent/none.trv"};
        read_sequence_files(1, paths);
      },
      "Can't open sequence file: /nonexistent/none.trv");
  std::string dir = make_temp_dir();
  expect_fatal(
      [&] {
        const char* paths[] = {dir.c_str()};
        read_sequence_files(1, paths);
      },
      "Read error on sequence file");
}

TEST_F(ReaderTest, OnlyCommentsThatBeginWithTwoHashesAreEchoed) {
  std::vector<std::string> lines = read_ok(
      "## title line\n"
      "a: 200/10\n"
      "# single # then ## not echoed\n"
      "00:00 a ## loud\n"
      "   ##indented\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"## title line\r\n", "## loud\r\n",
                                             "##indented\r\n"}));
  // The time line ended at the comment: one tone-set for the whole day.
  ASSERT_EQ(ring().size(), 1u);
}

TEST_F(ReaderTest, IndentedDefinitionAndOptionAfterAComment) {
  read_ok("# comment first\n-F 0\n  a: 200/10\n00:00 a\n");
  EXPECT_EQ(settings.fade_ms, 0);
  ASSERT_NE(find_def("a"), nullptr);
}

// The text padded with blanks to the given length, then more text.
std::string padded(const std::string& text, std::size_t length,
                   const std::string& more = "") {
  return text + std::string(length - text.size(), ' ') + more;
}

// A physical line holds 4095 characters besides its line end.  Comments and
// white space may run on past that (the line is still one line); other text
// may not, as cutting it off would read its tail as a line of its own.
TEST_F(ReaderTest, LinesPastTheLengthLimit) {
  const std::string next = "\nzz\n";  // fails as line 3 when line 2 was whole
  const std::string line3 = "Badly constructed time \"zz\", line 3:\n  zz";
  const std::string wide(3000, 'x');
  std::string utf8 = "x";
  for (int i = 0; i < 3000; ++i) utf8 += "\xC3\xA9";  // 2 bytes each
  const FileCase cases[] = {
      {"comment line", "a: 200/10\n#" + wide + wide + next, line3},
      {"comment after a time line", "a: 200/10\n00:00 a #" + wide + wide + next, line3},
      {"comment that starts past the limit",
       "a: 200/10\n" + padded("00:00 a", 5000, "#" + wide) + next, line3},
      {"white space past the limit", "a: 200/10\n" + padded("00:00 a", 5000) + next,
       line3},
      {"4095 characters", "a: 200/10\n" + padded("00:00", 4094, "a") + next, line3},
      {"4095 characters and CR LF",
       "a: 200/10\n" + padded("00:00", 4094, "a") + "\r" + next, line3},
      {"4095 characters and no line end",
       "a: 200/10\n" + padded("00:00 a", 4094, "b"),
       "Bad sequence file content at line: 2\n  " + padded("00:00 a", 4094, "b")},
      {"4096 characters", "a: 200/10\n" + padded("00:00", 4095, "a") + next,
       "Line too long, line 2:\n  00:00..."},
      {"text after white space past the limit",
       "a: 200/10\n" + padded("", 5000, "00:00 a") + next,
       "Line too long, line 2:\n  00:00 a..."},
      {"long definition", "a:" + padded("", 4000, wide) + next,
       "Line too long, line 1:\n  a:..."},
      {"quote cut before a character that does not fit", utf8 + next,
       "Line too long, line 1:\n  " + utf8.substr(0, 63) + "..."},
      {"NUL byte past the limit",
       "a: 200/10\n" + padded("00:00 a", 5000, std::string("\0", 1)) + next,
       "NUL byte in sequence file, line 2:\n  00:00 a"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_file_fatal(c.content, c.message);
  }

  // A "##" comment that runs past the limit is shown once, cut to its first
  // 4095 bytes and an ellipsis.
  const std::string loud = "## " + wide + wide;
  const std::string cut = loud.substr(0, 4095) + "\xE2\x80\xA6\r\n";
  std::vector<std::string> shown =
      read_ok("a: 200/10\n00:00 a " + loud + "\n" + padded("", 5000, loud) + "\n");
  EXPECT_EQ(shown, (std::vector<std::string>{cut, cut}));
}

// A "##" comment of megabytes is handed on as its start only, so that no
// front end has to hold (or lay out) the whole of it; one that fits in 4095
// bytes is shown whole, and a cut never splits a UTF-8 character.
TEST_F(ReaderTest, LongCommentsAreShownByTheirStart) {
  const std::string huge = "## " + std::string(20 << 20, 'x');
  std::string accents = "##";
  while (accents.size() < 5000) accents += "\xC3\xA9";  // bytes 4094 and 4095
  // 4095 bytes after white space: a physical line past the limit.
  const std::string exact = padded("## edge", 4094, "!");
  std::vector<std::string> shown =
      read_ok("a: 200/10\n" + huge + "\n" + accents + "\n" +
              std::string(100, ' ') + exact + "\n00:00 a\n");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], huge.substr(0, 4095) + "\xE2\x80\xA6\r\n");
  EXPECT_EQ(shown[1], accents.substr(0, 4094) + "\xE2\x80\xA6\r\n");
  EXPECT_EQ(shown[2], exact + "\r\n");
}

TEST_F(ReaderTest, EachFileStartsAtLineOneWithOptionsAllowed) {
  std::string first = write_temp_file("a: 200/10\n00:00 a\n", "first.trv");
  std::string second = write_temp_file("-F 0\nb: 300/10\nzz\n", "second.trv");
  expect_fatal(
      [&] {
        engine_reset_run_state();
        const char* paths[] = {first.c_str(), second.c_str()};
        read_sequence_files(2, paths);
      },
      "Badly constructed time \"zz\", line 3:\n  zz");
}

// Editors on some systems start a UTF-8 file with a byte-order mark: it is
// dropped at the start of every stream, and only there.
TEST_F(ReaderTest, ByteOrderMarkAtTheStartOfAFileIsSkipped) {
  const std::string mark = "\xEF\xBB\xBF";
  std::string first = write_temp_file(mark + "-F 0\na: 200/10\n", "first.trv");
  std::string second = write_temp_file(mark + "00:00 a\n", "second.trv");
  RunEnd both = run_capturing([&] {
    engine_reset_run_state();
    const char* paths[] = {first.c_str(), second.c_str()};
    read_sequence_files(2, paths);
  });
  EXPECT_FALSE(both.exited) << both.message;
  EXPECT_EQ(settings.fade_ms, 0);  // still an option line at the top
  EXPECT_EQ(ring().size(), 1u);

  const FileCase cases[] = {
      {"numbering unchanged", mark + "a: 200/10\nzz\n",
       "Badly constructed time \"zz\", line 2:\n  zz"},
      {"mark alone", mark, "No time lines in the sequence: there is nothing to play"},
      {"mark on a later line", "a: 200/10\n" + mark + "00:00 a\n",
       "Badly constructed time \"" + mark + "00:00\", line 2:\n  " + mark + "00:00 a"},
      {"second mark", mark + mark + "zz\n",
       "Badly constructed time \"" + mark + "zz\", line 1:\n  " + mark + "zz"},
      {"part of a mark", "\xEF\xBBzz\n",
       "Badly constructed time \"\xEF\xBBzz\", line 1:\n  \xEF\xBBzz"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_file_fatal(c.content, c.message);
  }
}

TEST_F(ReaderTest, NextWordCutsOneSeparatorAfterEachWord) {
  std::snprintf(line_buf, LINE_BUF_SIZE, " \tone  two\tthree");
  line_cursor = line_buf;
  EXPECT_STREQ(next_word(), "one");
  EXPECT_EQ(*line_cursor, ' ');  // the second blank is still there
  EXPECT_STREQ(next_word(), "two");
  EXPECT_STREQ(next_word(), "three");
  EXPECT_EQ(next_word(), nullptr);
  EXPECT_EQ(next_word(), nullptr);
}

TEST_F(ReaderTest, ImmediateModeDefinesAndFinalisesOneToneSet) {
  read_ok("-i 200+10/20 - pink/30\n-Q\n");
  EXPECT_TRUE(settings.quiet);  // option lines after -i still apply
  const NameDef* def = find_def("immediate");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->tone_set.voice[0].type, VOICE_BINAURAL);
  EXPECT_EQ(def->tone_set.voice[2].type, VOICE_PINK);
  // The finalised ring is left as -i made it: the tone-set, all day long.
  std::vector<Period*> periods = ring();
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_TRUE(toneset_equal(periods[0]->start, def->tone_set));
  EXPECT_TRUE(toneset_equal(periods[0]->end, def->tone_set));
  EXPECT_TRUE(sequence_finalized);
}

TEST_F(ReaderTest, ImmediateModeWithoutWordsIsSilence) {
  read_ok("-i\n");
  const NameDef* def = find_def("immediate");
  ASSERT_NE(def, nullptr);
  ToneSet off{};
  EXPECT_TRUE(toneset_equal(def->tone_set, off));
  ASSERT_EQ(ring().size(), 1u);
}

TEST_F(ReaderTest, ImmediateModeErrors) {
  const FileCase cases[] = {
      {"misspelt tone-spec: line 0 and the composed line", "-i 200/10 pnk/30\n",
       "Bad sequence file content at line: 0\n  immediate: 200/10 pnk/30"},
      {"definition after -i", "-i 200/10\n-Q\na: 300/10\n",
       "Sequence already complete (from -i or -p); no more definitions or "
       "time lines allowed, line 3:\n  a: 300/10"},
      {"time line after -i", "-i 200/10\n00:00 immediate\n",
       "Sequence already complete (from -i or -p); no more definitions or "
       "time lines allowed, line 2:\n  00:00 immediate"},
      {"second -i", "-i 200/10\n-i 300/10\n",
       "Sequence already complete (from -i or -p); no more definitions or "
       "time lines allowed, line 2:\n  -i 300/10"},
      {"file numbering resumes after -i", "-i 200/10\n\n-Q extra\n",
       "Trailing garbage after options at line: 3\n  -Q extra"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_file_fatal(c.content, c.message);
  }
}

// "immediate:" plus one blank per word must fit in the line buffer.
TEST_F(ReaderTest, ImmediateLineThatDoesNotFitIsRefused) {
  // Words of the form 1/0...05 (amplitude 5), at most 200 characters each,
  // until the composed line has the given length.
  auto option_line = [](std::size_t composed_length) {
    std::string line = "-i";
    std::size_t composed = 10;  // "immediate:"
    while (composed < composed_length) {
      std::size_t n = std::min<std::size_t>(200, composed_length - composed - 1);
      line += " 1/" + std::string(n - 3, '0') + "5";
      composed += 1 + n;
    }
    return line;
  };
  std::string fits = option_line(LINE_BUF_SIZE - 1);
  read_ok(fits + "\n");
  ASSERT_NE(find_def("immediate"), nullptr);

  std::string too_long = option_line(LINE_BUF_SIZE);
  expect_file_fatal(too_long + "\n", "Line too long after -i expansion, line 1:\n  " +
                                         too_long);
}

// The command line's words are no line of a file: no "line 0", and their
// start is quoted, not an empty line.
TEST_F(ReaderTest, ImmediateWordsThatDoNotFitQuoteTheirStart) {
  std::vector<std::string> texts(500, "200+10/20");
  // A letter of two bytes across the 64-byte cut goes whole.
  texts[0] = std::string(63, 'x') + "\xc3\xa9";
  std::vector<char*> words;
  for (std::string& t : texts) words.push_back(t.data());
  expect_fatal(
      [&] {
        engine_reset_run_state();
        run_immediate(static_cast<int>(words.size()), words.data());
      },
      "Line too long after -i expansion:\n  " + std::string(63, 'x') + "...");
  std::string one_word = "pink/" + std::string(5000, '0');
  char* single[] = {one_word.data()};
  expect_fatal(
      [&] {
        engine_reset_run_state();
        run_immediate(1, single);
      },
      "Line too long after -i expansion:\n  pink/" + std::string(59, '0') +
          "...");
}

TEST_F(ReaderTest, DisplayRequestedAfterImmediateStillLists) {
  CaptureSink sink;
  RunEnd end = read_sequence_text("-i 200+10/20\n-D\n");
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.stdout_text, "\n");
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].rfind("* 00:00:00 200.00+10.00/20.00", 0), 0u)
      << sink.lines()[0];
}

}  // namespace
