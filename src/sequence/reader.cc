#include "sequence/reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages/messages.h"
#include "options/input_files.h"
#include "options/option_parser.h"
#include "options/settings.h"
#include "platform/wall_clock.h"
#include "sequence/definition.h"
#include "sequence/finalize.h"
#include "sequence/model.h"
#include "sequence/time_line.h"

namespace {

// The sequence file being read, or null while standard input or no file is.
const char* seq_path;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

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
      note_input_file(path, 0);
      read_one_stream(stdin, false);
    } else {
      std::FILE* stream = std::fopen(path, "r");
      if (!stream) fatal_error("Can't open sequence file: %s", path);
      note_input_file(path, fileno(stream));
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

void fail_if_sequence_complete() {
  if (sequence_finalized)
    fail_on_line(
        "Sequence already complete (from -i or -p); no more definitions or "
        "time lines allowed");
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
  if (len > LINE_BUF_SIZE - 1) {
    // An option line of the file is quoted as written; the command line's
    // words are no line at all, so their start is quoted instead.
    if (line_no > 0) fail_on_line("Line too long after -i expansion");
    std::string words_text;
    for (int i = 0; i < count && words_text.size() <= LINE_BUF_SIZE; ++i)
      words_text += (i ? " " : "") + std::string(words[i]);
    fatal_error("Line too long after -i expansion:\n  %s",
                quoted_start(words_text).c_str());
  }

  {
    // The two composed lines are no lines of the file.
    ComposedLineNumbers composed;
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
  }
  finalize_sequence();
}
