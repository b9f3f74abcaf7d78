#include "messages/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The terminal's form of a text: a CR LF pair becomes LF, any other CR is
// dropped (the lone CR after a status line included), and every text ends in
// LF.  Embedded line ends stay, so the period display gives two lines.
void write_to_terminal(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r') continue;
    out.push_back(*p);
  }
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void default_wait_for_key() { (void)std::getchar(); }

TextSinkFn current_sink = nullptr;  // null: the terminal
WaitForKeyFn current_wait = default_wait_for_key;

}  // namespace

std::string format_text_v(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  std::string text(static_cast<std::size_t>(needed), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

void set_text_sink(TextSinkFn sink) {
  current_sink = sink;
}

void set_fatal_wait_for_key(WaitForKeyFn wait) {
  current_wait = wait ? wait : default_wait_for_key;
}

void fatal_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_text_v(format, args);
  va_end(args);
  std::fputs(message.c_str(), stderr);
  std::fputs("\n", stderr);
  std::fputs("Press <RETURN> to continue: ", stderr);
  std::fflush(stderr);
  current_wait();
  throw ProgramExit{1, message};
}

void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_text_v(format, args);
  va_end(args);
  text_sink_write(message.c_str());
  text_sink_write("\r\n");
}

void text_sink_write(const char* text) {
  std::string line;
  for (const char* p = text; *p; ++p)
    if (*p != '\r' && *p != '\n') line.push_back(*p);
  if (line.empty()) return;
  if (!current_sink) {
    write_to_terminal(text);
    return;
  }
  line += "\r\n";
  current_sink(line.c_str());
}

void* alloc_zeroed(std::size_t size) {
  void* p = std::calloc(1, size);
  if (!p) fatal_error("Out of memory");
  return p;
}

char* dup_string(const char* text) {
  char* p = strdup(text);
  if (!p) fatal_error("Out of memory");
  return p;
}

void exit_program(int status) { throw ProgramExit{status, std::string()}; }
