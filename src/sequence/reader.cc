#include "sequence/reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/clock.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "sequence/definition.h"
#include "sequence/finalize.h"
#include "sequence/model.h"
#include "sequence/time_line.h"

char line_buf[LINE_BUF_SIZE];
char* line_cursor = line_buf;
char line_copy[LINE_BUF_SIZE];
int32_t line_no;

namespace {

// The stream next_line reads from; null whenever no file is being read, so a
// block opened by a composed line (the immediate mode on the command line)
// meets the end of input instead of a stale stream.
std::FILE* seq_file;
const char* seq_path;  // the file seq_file reads, or null

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

/// Makes a stream the one next_line reads for as long as it lives; closes it
/// (unless it is standard input) even when a fatal error unwinds the reader.
struct CurrentStream {
  CurrentStream(std::FILE* stream, bool owned) : owned(owned) {
    seq_file = stream;
  }
  ~CurrentStream() {
    if (owned && seq_file) std::fclose(seq_file);
    seq_file = nullptr;
  }
  CurrentStream(const CurrentStream&) = delete;
  CurrentStream& operator=(const CurrentStream&) = delete;
  bool owned;
};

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
  fatal_error("NUL byte in sequence file, line %d:\n  %s", line_no, line_copy);
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// A line that starts with a name directly followed by ":" and white space
// is a definition; "beta:200+10/20" is not (it fails later as a time).
bool is_definition_line(const char* line) {
  const char* p = line;
  while (is_name_char(*p)) ++p;
  return p[0] == ':' && is_space(p[1]);
}

void read_one_stream(std::FILE* stream, bool owned) {
  CurrentStream current(stream, owned);
  line_no = 0;
  bool options_allowed = true;
  while (next_line()) {
    char first = *line_cursor;
    if (first == '-') {
      if (!options_allowed)
        fatal_error("Options are only permitted at start of sequence file:\n  %s",
                    line_copy);
      parse_option_line(line_cursor);
      continue;
    }
    options_allowed = false;
    fail_if_sequence_complete();
    if (std::isalpha(static_cast<unsigned char>(first)) &&
        is_definition_line(line_cursor))
      parse_definition();
    else
      parse_time_line();
  }
}

void prepare_fed_line() {
  line_cursor = line_buf;
  std::memcpy(line_copy, line_buf, LINE_BUF_SIZE);
  line_copy[LINE_BUF_SIZE - 1] = '\0';
}

}  // namespace

void read_sequence_files(int count, const char* const* paths) {
  now_ms = clock_ms_of_day();
  for (int i = 0; i < count; ++i) {
    const char* path = paths[i];
    if (std::strcmp(path, "-") == 0) {
      read_one_stream(stdin, false);
    } else {
      std::FILE* stream = std::fopen(path, "r");
      if (!stream) fatal_error("Can't open sequence file: %s", path);
      seq_path = path;
      try {
        read_one_stream(stream, true);
      } catch (...) {
        seq_path = nullptr;
        throw;
      }
      seq_path = nullptr;
    }
  }
  // -i and -p finalise their own sequence while the file is read; a second
  // pass would reshape it from the wrong neighbours, so it is only listed
  // when -D came later.
  if (!sequence_finalized)
    finalize_sequence();
  else if (settings.display_only)
    show_sequence_listing();
}

const char* current_sequence_path() { return seq_path; }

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

void fail_if_sequence_complete() {
  if (sequence_finalized)
    fatal_error(
        "Sequence already complete (from -i or -p); no more definitions or "
        "time lines allowed, line %d:\n  %s",
        line_no, line_copy);
}

void feed_definition_line() {
  prepare_fed_line();
  fail_if_sequence_complete();
  parse_definition();
}

void feed_time_line() {
  prepare_fed_line();
  fail_if_sequence_complete();
  parse_time_line();
}

void run_immediate(int count, char** words) {
  fail_if_sequence_complete();
  static const char kHead[] = "immediate:";
  std::size_t len = sizeof kHead - 1;
  for (int i = 0; i < count; ++i) len += 1 + std::strlen(words[i]);
  if (len > LINE_BUF_SIZE - 1)
    fatal_error("Line too long after -i expansion, line %d:\n  %s", line_no,
                line_copy);

  // The composed lines are numbered 0; the file's own numbering resumes
  // afterwards so that messages about later lines still name them right.
  int32_t file_line_no = line_no;
  line_no = 0;
  char* out = line_buf;
  std::memcpy(out, kHead, sizeof kHead - 1);
  out += sizeof kHead - 1;
  for (int i = 0; i < count; ++i) {
    std::size_t n = std::strlen(words[i]);
    *out++ = ' ';
    std::memcpy(out, words[i], n);
    out += n;
  }
  *out = '\0';
  feed_definition_line();

  std::strcpy(line_buf, "00:00 immediate");
  feed_time_line();
  line_no = file_line_no;
  finalize_sequence();
}
