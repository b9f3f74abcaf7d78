// The two line feeders: format a generated line into the reader's buffer and
// hand it to the same parsers that read a sequence file.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "messages/messages.h"
#include "programs/programs.h"
#include "sequence/reader.h"

namespace {

FedLineObserver fed_line_observer = nullptr;

// The text is formatted whole first, so that one too long for line_buf is
// refused whole instead of being cut at 4095 characters.
void put_line(const std::string& text) {
  if (text.size() >= static_cast<std::size_t>(LINE_BUF_SIZE))
    fatal_error("Generated sequence line too long, line %d:\n  %s", line_no,
                text.c_str());
  std::snprintf(line_buf, LINE_BUF_SIZE, "%s", text.c_str());
}

}  // namespace

void set_fed_line_observer(FedLineObserver observer) {
  fed_line_observer = observer;
}

void emit_definition_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text_v(format, args);
  va_end(args);
  put_line(text);
  if (fed_line_observer) fed_line_observer("definition", line_buf);
  feed_definition_line();
}

void emit_time_line(int s, const char* format, ...) {
  char clock[48];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d ", s / 3600,
                (s / 60) % 60, s % 60);
  va_list args;
  va_start(args, format);
  std::string text = clock + format_text_v(format, args);
  va_end(args);
  put_line(text);
  if (fed_line_observer) fed_line_observer("time line", line_buf);
  feed_time_line();
}
