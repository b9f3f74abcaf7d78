// The line cursor: the one line of the sequence language being read, wherever
// it came from (a file, a block expansion, a generator, -i), the stream that
// supplies file lines, the word splitter every parser takes its words from,
// and the messages that quote the line.  The bottom of the sequence room: it
// knows nothing of what the words mean, so every parser can stand on it.
#ifndef TRELVO_SEQUENCE_LINE_CURSOR_H_
#define TRELVO_SEQUENCE_LINE_CURSOR_H_

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int LINE_BUF_SIZE = 4096;

// The text being parsed.  next_line, the feeders and block expansion write
// it; next_word cuts words out of it in place.
extern char line_buf[LINE_BUF_SIZE];
// Where next_word goes on from; always into line_buf.
extern char* line_cursor;
// The whole current line as it stood before any word was cut out of it: the
// text every line-level message quotes.
extern char line_copy[LINE_BUF_SIZE];
// The physical number of the current line in the stream being read, from 1;
// 0 while composed lines (-i, -p) are fed.  next_line counts it.
extern int32_t line_no;

/// Makes a stream the one next_line reads for as long as it lives; closes it
/// (unless it is not owned, as standard input is not) even when a fatal error
/// unwinds the reader.  Only one is alive at a time.
class CurrentStream {
 public:
  CurrentStream(std::FILE* stream, bool owned);
  ~CurrentStream();
  CurrentStream(const CurrentStream&) = delete;
  CurrentStream& operator=(const CurrentStream&) = delete;

 private:
  bool owned_;
};

/// Numbers the lines composed while it lives 0 (the -i line and the
/// generators' lines are no lines of the file), and gives the stream's own
/// numbering back on every way out, so messages about later lines of the
/// file still name them right.
class ComposedLineNumbers {
 public:
  ComposedLineNumbers() : saved_(line_no) { line_no = 0; }
  ~ComposedLineNumbers() { line_no = saved_; }
  ComposedLineNumbers(const ComposedLineNumbers&) = delete;
  ComposedLineNumbers& operator=(const ComposedLineNumbers&) = delete;

 private:
  int32_t saved_;
};

/// Reads the next significant line of the current stream into line_buf
/// (white space and comments trimmed, "##" comments shown), sets line_cursor,
/// line_copy and line_no; false at the end of input or without a stream.
/// Skips a byte-order mark that starts the stream.  A physical line holds at
/// most LINE_BUF_SIZE - 1 characters besides its line end; only a comment or
/// white space may run on past that, anything else is "Line too long".
bool next_line();

/// The next word of the current line (cut out in place), or null.
char* next_word();

/// "Bad sequence file content at line: %d\n  %s"; never returns.
[[noreturn]] void fail_bad_content();

/// The formatted message followed by ", line %d:\n  %s" with line_no and
/// line_copy, as a fatal error; never returns.
[[noreturn]] void fail_on_line(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

/// The start of a text too long to quote whole, as messages quote it: its
/// first 64 bytes (never cut inside a UTF-8 character), trailing white space
/// dropped, then "...".
std::string quoted_start(std::string text);

/// Empties the line and its copy and sets line_no to 0 (the start of a run):
/// a later run must not quote a line of an earlier one.
void reset_line_cursor();

#endif  // TRELVO_SEQUENCE_LINE_CURSOR_H_
