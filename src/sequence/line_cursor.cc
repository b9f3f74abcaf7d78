#include "sequence/line_cursor.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>

#include "messages/messages.h"

char line_buf[LINE_BUF_SIZE];
char* line_cursor = line_buf;
char line_copy[LINE_BUF_SIZE];
int32_t line_no;

namespace {

// The stream next_line reads from; null whenever no file is being read, so a
// block opened by a composed line (the immediate mode on the command line)
// meets the end of input instead of a stale stream.
std::FILE* seq_file;

// Set by CurrentStream: nothing of the stream has been read yet.
bool at_stream_start;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// The UTF-8 byte-order mark some editors write at the start of a text file.
constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// Reads one physical line, or its next piece of at most LINE_BUF_SIZE - 1
// bytes, into line_buf.  Returns its length (0 at the end of the input) and
// reports through has_nul whether a NUL byte came with it.  A byte-order mark
// at the very start of the stream is dropped: it is no text of the line (the
// first word would otherwise carry it, "\xEF\xBB\xBFa:" being no name).
int read_piece(bool* has_nul) {
  int len = 0;
  *has_nul = false;
  bool mark_possible = at_stream_start;
  at_stream_start = false;
  while (len < LINE_BUF_SIZE - 1) {
    int c = std::getc(seq_file);
    if (c == EOF) {
      if (std::ferror(seq_file)) fatal_error("Read error on sequence file");
      break;
    }
    if (c == '\0') *has_nul = true;
    line_buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
    if (mark_possible && len == 3) {
      mark_possible = false;
      if (std::memcmp(line_buf, BYTE_ORDER_MARK, 3) == 0) len = 0;
    }
  }
  line_buf[len] = '\0';
  return len;
}

// A NUL byte would silently cut the line short (the parsers see text up to
// it, the rest of the line vanishes); a text file never holds one, so the
// line is refused, quoting what stands before the NUL.
[[noreturn]] void fail_nul_byte() {
  const char* start = line_buf;
  while (is_space(*start)) ++start;
  std::size_t len = std::strlen(start);
  while (len > 0 && is_space(start[len - 1])) --len;
  std::memcpy(line_copy, start, len);
  line_copy[len] = '\0';
  fail_on_line("NUL byte in sequence file");
}

// How much of a line too long to read its message quotes: enough to find it
// by.
constexpr std::size_t QUOTED_START = 64;

// Refuses the current physical line, which does not fit in line_buf.  The
// message quotes the start of its text: the first text of line_buf or, when
// line_buf held only white space, what follows from `more` (the first
// character past it) on.
[[noreturn]] void fail_line_too_long(int more) {
  std::string text;
  const char* start = line_buf;
  while (is_space(*start)) ++start;
  if (*start) {
    text = start;
  } else {
    text += static_cast<char>(more);
    for (int c; text.size() <= QUOTED_START && (c = std::getc(seq_file)) != EOF &&
                c != '\n' && c != '\0';)
      text += static_cast<char>(c);
  }
  std::snprintf(line_copy, LINE_BUF_SIZE, "%s", quoted_start(text).c_str());
  fail_on_line("Line too long");
}

// The most bytes of one "##" comment that are shown.  A comment may run on
// for megabytes (a generated file, a pasted blob); the log shows one line of
// it, so the reader hands on its start only, never the whole of it.
constexpr std::size_t COMMENT_SHOWN_MAX = LINE_BUF_SIZE - 1;

// The start of a comment too long to show: cut to COMMENT_SHOWN_MAX bytes,
// never inside a UTF-8 character, and marked with an ellipsis.
void cut_long_comment(std::string* comment) {
  std::size_t keep = COMMENT_SHOWN_MAX;
  // Back to the lead byte of the character that the cut falls in or after.
  std::size_t lead = keep;
  while (lead > 0 && ((*comment)[lead] & 0xC0) == 0x80) --lead;
  keep = lead;
  comment->resize(keep);
  *comment += "\xE2\x80\xA6";  // U+2026, the ellipsis
}

// Reads the rest of a physical line that line_buf, full, could not hold;
// hash is the first '#' in line_buf, or null.  A comment may run on past the
// limit, and so may white space before the line end or a comment: that rest
// is dropped, except that a "##" comment is shown, cut to its first
// COMMENT_SHOWN_MAX bytes.  Any other text past the limit would have to be
// cut off, so the line is refused.  Returns whether it showed a comment.
bool read_rest_of_long_line(const char* hash) {
  bool in_comment = hash != nullptr;
  std::string comment = hash ? hash : "";
  bool decided = comment.size() >= 2;  // known whether it is a "##" comment
  bool show = decided && comment[1] == '#';
  for (;;) {
    int c = std::getc(seq_file);
    if (c == EOF) {
      if (std::ferror(seq_file)) fatal_error("Read error on sequence file");
      break;
    }
    if (c == '\n') break;
    if (c == '\0') fail_nul_byte();
    if (in_comment) {
      if (!decided) {
        show = c == '#';
        decided = true;
      }
      // One byte past the limit tells that the comment is cut.
      if (show && comment.size() <= COMMENT_SHOWN_MAX)
        comment += static_cast<char>(c);
    } else if (c == '#') {
      in_comment = true;
      comment = "#";
    } else if (!is_space(static_cast<char>(c))) {
      fail_line_too_long(c);
    }
  }
  if (show && comment.size() > COMMENT_SHOWN_MAX) cut_long_comment(&comment);
  if (show) text_sink_write(comment.c_str());
  return show;
}

}  // namespace

CurrentStream::CurrentStream(std::FILE* stream, bool owned) : owned_(owned) {
  seq_file = stream;
  at_stream_start = true;
  line_no = 0;
}

CurrentStream::~CurrentStream() {
  if (owned_ && seq_file) std::fclose(seq_file);
  seq_file = nullptr;
}

bool next_line() {
  for (;;) {
    if (!seq_file) return false;
    bool has_nul = false;
    int len = read_piece(&has_nul);
    if (len == 0) return false;
    ++line_no;
    if (has_nul) fail_nul_byte();
    const bool cut = len == LINE_BUF_SIZE - 1 && line_buf[len - 1] != '\n';

    line_cursor = line_buf;
    while (is_space(*line_cursor)) ++line_cursor;

    char* end = std::strchr(line_cursor, '#');
    const bool shown = cut && read_rest_of_long_line(end);
    if (end && end[1] == '#' && !shown) text_sink_write(end);
    if (!end) end = line_buf + len;
    while (end > line_cursor && is_space(end[-1])) --end;
    if (end == line_cursor) continue;

    *end = '\0';
    std::strcpy(line_copy, line_cursor);
    return true;
  }
}

char* next_word() {
  while (is_space(*line_cursor)) ++line_cursor;
  if (!*line_cursor) return nullptr;
  char* word = line_cursor;
  while (*line_cursor && !is_space(*line_cursor)) ++line_cursor;
  if (*line_cursor) *line_cursor++ = '\0';
  return word;
}

void fail_bad_content() {
  fatal_error("Bad sequence file content at line: %d\n  %s", line_no,
              line_copy);
}

void fail_on_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text_v(format, args);
  va_end(args);
  fatal_error("%s, line %d:\n  %s", text.c_str(), line_no, line_copy);
}

std::string quoted_start(std::string text) {
  if (text.size() > QUOTED_START) {
    text.resize(QUOTED_START);
    std::size_t last = text.size() - 1;  // the start of the last character
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
      --last;
    const unsigned char lead = static_cast<unsigned char>(text[last]);
    const std::size_t bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (text.size() - last < bytes) text.resize(last);
  }
  while (!text.empty() && is_space(text.back())) text.pop_back();
  return text + "...";
}

void reset_line_cursor() {
  line_no = 0;
  line_buf[0] = '\0';
  line_copy[0] = '\0';
  line_cursor = line_buf;
}
