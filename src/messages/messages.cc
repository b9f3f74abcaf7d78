#include "messages/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Where the terminal's cursor stands after the last text.  Only the in-place
// form (standard error is a terminal) leaves a line open; written to a file
// or a pipe every text ends in LF at once, so logs stay line by line.
enum class TerminalLine { kDone, kOpen, kStatus };
TerminalLine terminal_line = TerminalLine::kDone;
int terminal_in_place = -1;  // -1: not decided yet (isatty on first use)

bool in_place() {
  if (terminal_in_place < 0) terminal_in_place = isatty(2) ? 1 : 0;
  return terminal_in_place == 1;
}

void put_stderr(const std::string& out) {
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

// The terminal's form of a text: a CR LF pair becomes LF and any other CR is
// dropped, so the period display gives two lines.  On a file or pipe every
// text ends in LF.  On a terminal a text is left open until the next one, and
// a status line (a text followed by a lone CR) is rewritten in place by the
// text after it instead of scrolling the screen every two seconds.
void write_to_terminal(const char* text) {
  std::string out;
  bool has_lf = false, has_cr = false;
  for (const char* p = text; *p; ++p) {
    if (*p == '\r') {
      has_cr = true;
      continue;
    }
    if (*p == '\n') has_lf = true;
    out.push_back(*p);
  }
  bool empty = out.find_first_not_of('\n') == std::string::npos;
  if (!in_place()) {
    if (empty) return;
    if (out.back() != '\n') out.push_back('\n');
    put_stderr(out);
    return;
  }
  if (empty) {
    if (terminal_line != TerminalLine::kOpen) return;
    if (has_lf) {
      put_stderr("\n");
      terminal_line = TerminalLine::kDone;
    } else if (has_cr) {
      put_stderr("\r");
      terminal_line = TerminalLine::kStatus;
    }
    return;
  }
  if (terminal_line == TerminalLine::kOpen) out.insert(0, "\n");
  if (terminal_line == TerminalLine::kStatus) out.insert(0, "\r\033[K");
  terminal_line =
      out.back() == '\n' ? TerminalLine::kDone : TerminalLine::kOpen;
  put_stderr(out);
}

void default_wait_for_key() { (void)std::getchar(); }

TextSinkFn current_sink = nullptr;  // null: the terminal
WaitForKeyFn current_wait = default_wait_for_key;
bool prompt_shown = true;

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

void set_fatal_prompt(bool shown) { prompt_shown = shown; }

void fatal_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = format_text_v(format, args);
  va_end(args);
  terminal_finish_line();
  std::fputs(message.c_str(), stderr);
  std::fputs("\n", stderr);
  if (prompt_shown) std::fputs("Press <RETURN> to continue: ", stderr);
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
  if (!current_sink) {
    write_to_terminal(text);
    return;
  }
  if (line.empty()) return;
  line += "\r\n";
  current_sink(line.c_str());
}

void terminal_finish_line() {
  if (current_sink || terminal_line == TerminalLine::kDone) return;
  put_stderr("\n");
  terminal_line = TerminalLine::kDone;
}

void set_terminal_in_place(bool enabled) {
  terminal_in_place = enabled ? 1 : 0;
  terminal_line = TerminalLine::kDone;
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
