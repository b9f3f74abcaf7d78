#include "messages/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void default_sink(const char* line) {
  // The line ends in "\r\n"; a terminal wants "\n".
  std::size_t len = std::strlen(line);
  if (len >= 2 && line[len - 2] == '\r') len -= 2;
  std::fwrite(line, 1, len, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void default_wait_for_key() { (void)std::getchar(); }

TextSinkFn current_sink = default_sink;
WaitForKeyFn current_wait = default_wait_for_key;

std::string vformat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  std::string text(static_cast<std::size_t>(needed), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void set_text_sink(TextSinkFn sink) {
  current_sink = sink ? sink : default_sink;
}

void set_fatal_wait_for_key(WaitForKeyFn wait) {
  current_wait = wait ? wait : default_wait_for_key;
}

void fatal_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = vformat(format, args);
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
  std::string message = vformat(format, args);
  va_end(args);
  text_sink_write(message.c_str());
  text_sink_write("\r\n");
}

void text_sink_write(const char* text) {
  std::string line;
  for (const char* p = text; *p; ++p)
    if (*p != '\r' && *p != '\n') line.push_back(*p);
  if (line.empty()) return;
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
