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

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// Reads one physical line, or its next piece of at most LINE_BUF_SIZE - 1
// bytes, into line_buf.  Returns its length (0 at the end of the input) and
// reports through has_nul whether a NUL byte came with it.
int read_piece(bool* has_nul) {
  int len = 0;
  *has_nul = false;
  while (len < LINE_BUF_SIZE - 1) {
    int c = std::getc(seq_file);
    if (c == EOF) {
      if (std::ferror(seq_file)) fatal_error("Read error on sequence file");
      break;
    }
    if (c == '\0') *has_nul = true;
    line_buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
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

}  // namespace

CurrentStream::CurrentStream(std::FILE* stream, bool owned) : owned_(owned) {
  seq_file = stream;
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

    line_cursor = line_buf;
    while (is_space(*line_cursor)) ++line_cursor;

    char* end = std::strchr(line_cursor, '#');
    if (end && end[1] == '#') text_sink_write(end);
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

void reset_line_cursor() {
  line_no = 0;
  line_buf[0] = '\0';
  line_copy[0] = '\0';
  line_cursor = line_buf;
}
