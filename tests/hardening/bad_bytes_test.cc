// Sequence files with bytes a text editor or another platform may leave in
// them: CR LF line ends, NUL bytes, non-ASCII bytes, lines at and beyond the
// 4095-character limit, no content at all, and paths that are no file.  Each
// must give a correct reading or a clear message, never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_entry.h"
#include "sequence/model.h"
#include "sequence/reader.h"
#include "support/test_support.h"

namespace {

// Everything a reading left in the ring, once around from the entry point.
struct EntrySnapshot {
  int32_t time;
  int32_t fade_in;
  int32_t fade_out;
  ToneSet start;
  ToneSet end;
};

std::vector<EntrySnapshot> ring_snapshot() {
  std::vector<EntrySnapshot> ring;
  Period* p = cur_period;
  if (!p) return ring;
  do {
    ring.push_back({p->time, p->fade_in, p->fade_out, p->start, p->end});
    p = p->next;
  } while (p != cur_period && ring.size() < 10000);
  return ring;
}

bool same_voices(const ToneSet& a, const ToneSet& b) {
  for (int i = 0; i < VOICE_COUNT; ++i) {
    const Voice& x = a.voice[i];
    const Voice& y = b.voice[i];
    if (x.type != y.type || x.amp != y.amp || x.carr != y.carr ||
        x.res != y.res)
      return false;
  }
  return true;
}

void expect_same_ring(const std::vector<EntrySnapshot>& a,
                      const std::vector<EntrySnapshot>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].time, b[i].time);
    EXPECT_EQ(a[i].fade_in, b[i].fade_in);
    EXPECT_EQ(a[i].fade_out, b[i].fade_out);
    EXPECT_TRUE(same_voices(a[i].start, b[i].start));
    EXPECT_TRUE(same_voices(a[i].end, b[i].end));
  }
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Uses definitions, a block, a waveform, markers, a slide and an echoed
// comment, so every line shape meets its CR.
const char kSequence[] =
    "-F 20000\n"
    "## evening\n"
    "wave02: 0 1 0.5\n"
    "a: 200+10/20 pink/10\n"
    "b: wave02:150-4/15 bell400/30  # a comment\n"
    "blk: {\n"
    "  +00:00 a\n"
    "  +00:30 == b ->\n"
    "}\n"
    "08:00 blk\n"
    "12:00 <> a\n";

}  // namespace

TEST(BadBytes, CrLfLineEndsReadExactlyLikeLf) {
  CaptureSink sink;
  RunEnd lf = read_sequence_text(kSequence);
  ASSERT_FALSE(lf.exited) << lf.message;
  std::vector<EntrySnapshot> lf_ring = ring_snapshot();
  std::vector<std::string> lf_lines = sink.lines();

  sink.clear();
  RunEnd crlf = read_sequence_text(with_crlf(kSequence));
  ASSERT_FALSE(crlf.exited) << crlf.message;
  expect_same_ring(lf_ring, ring_snapshot());
  // The echoed comment carries no stray CR into the log.
  EXPECT_EQ(sink.lines(), lf_lines);
  EXPECT_EQ(sink.lines(), std::vector<std::string>{"## evening\r\n"});
}

TEST(BadBytes, NulByteIsRefusedWithTheLineBeforeIt) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {std::string("a: 200+10/20\n08:00 a\0 09:00 a\n", 30),
       "NUL byte in sequence file, line 2:\n  08:00 a"},
      {std::string("\0a: 200+10/20\n", 14),
       "NUL byte in sequence file, line 1:\n  "},
      {std::string("# a comment \0 with a NUL\na: 200+10/20\n", 38),
       "NUL byte in sequence file, line 1:\n  # a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunEnd end = read_sequence_text(c.text);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, c.message);
  }
}

TEST(BadBytes, NonAsciiBytesPassThroughUnchanged) {
  CaptureSink sink;
  // A comment in UTF-8 is echoed byte for byte.
  RunEnd ok = read_sequence_text(
      "## Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xff\n"
      "a: 200+10/20\n00:00 a\n");
  EXPECT_FALSE(ok.exited) << ok.message;
  EXPECT_EQ(sink.text(),
            "## Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xff\r\n");

  // Elsewhere such bytes are no letters: a name with them is no definition
  // and the line fails as a time; a tone-spec with them is no tone-spec.
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"caf\xc3\xa9: 200+10/20\n",
       "Badly constructed time \"caf\xc3\xa9:\", line 1:\n"
       "  caf\xc3\xa9: 200+10/20"},
      {"\xe9t\xe9: 200+10/20\n",
       "Badly constructed time \"\xe9t\xe9:\", line 1:\n  \xe9t\xe9: 200+10/20"},
      {"a: 200+10/20\xa0\n",
       "Bad sequence file content at line: 1\n  a: 200+10/20\xa0"},
      {"a: 200+10/20\n08:00\xc2\xa0" "a\n",
       "Badly constructed time \"08:00\xc2\xa0" "a\", line 2:\n"
       "  08:00\xc2\xa0" "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RunEnd end = read_sequence_text(c.text);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, c.message);
  }
}

// A line holds at most 4095 characters besides its line end: it stays one
// line, and a longer one is refused rather than read as several.
TEST(BadBytes, LinesAtTheLengthLimit) {
  auto padded = [](const std::string& text, std::size_t length) {
    return text + std::string(length - text.size(), ' ');
  };
  struct Case {
    std::size_t length;  // characters before the line feed
    int next_line_no;    // the number the following line is given
  };
  for (Case c : {Case{4094, 3}, Case{4095, 3}}) {
    SCOPED_TRACE(c.length);
    RunEnd end = read_sequence_text("a: 200+10/20\n" +
                                    padded("08:00 a", c.length) + "\nxx\n");
    EXPECT_EQ(end.message, "Badly constructed time \"xx\", line " +
                               std::to_string(c.next_line_no) + ":\n  xx");
  }

  // A 4095-character word is quoted whole, twice, in its message.
  std::string word(4095, 'x');
  RunEnd whole = read_sequence_text(word + "\n");
  EXPECT_EQ(whole.message,
            "Badly constructed time \"" + word + "\", line 1:\n  " + word);

  // One character more is too long; the message quotes the line's start.
  RunEnd split = read_sequence_text(word + "y\n");
  EXPECT_EQ(split.message, "Line too long, line 1:\n  " + word.substr(0, 64) + "...");

  // Sixteen tone-specs and more filling a long definition: refused whole,
  // not cut in the middle of a word.
  std::string defn = "a:";
  while (defn.size() < 5000) defn += " 200+10/20";
  RunEnd cut = read_sequence_text(defn + "\n00:00 a\n");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.message, "Line too long, line 1:\n  " + defn.substr(0, 64) + "...");
}

TEST(BadBytes, NothingToPlayIsAClearMessage) {
  const char* const texts[] = {
      "",
      "\n\n\n",
      "# only a comment\n   \t\n",
      "-Q\n-F 1000\n",
      "a: 200+10/20\n",
      "\r\n\r\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    RunEnd end = read_sequence_text(text);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message,
              "No time lines in the sequence: there is nothing to play");
  }
}

TEST(BadBytes, PathsThatAreNoReadableFile) {
  std::string dir = make_temp_dir();
  std::string missing = dir + "/no-such.trv";
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir, "Read error on sequence file"},
      {missing, "Can't open sequence file: " + missing},
      {"", "Can't open sequence file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunEnd end = run_capturing([&] {
      engine_reset_run_state();
      const char* paths[1] = {c.path.c_str()};
      read_sequence_files(1, paths);
    });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, c.message);
  }
}
