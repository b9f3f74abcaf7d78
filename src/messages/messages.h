// Text leaving the engine: fatal errors, ordinary reports, the text sink,
// and the two allocation helpers that turn an exhausted heap into a fatal
// error.  Every end of a run (fatal error, -h, -D, the end of the byte budget)
// goes through exit_program, which unwinds to the front end by throwing
// ProgramExit instead of ending the process deep inside the engine.
#ifndef TRELVO_MESSAGES_MESSAGES_H_
#define TRELVO_MESSAGES_MESSAGES_H_

#include <cstdarg>
#include <cstddef>
#include <string>

/// The end of a run, carried to the front end: its exit status and, for a
/// fatal error, the message that was written to standard error.
struct ProgramExit {
  int status;
  std::string message;  // empty unless the run ended in fatal_error
};

/// Writes the message, "\n" and "Press <RETURN> to continue: " to standard
/// error, waits for one character (fatal_wait_for_key), then ends the run with
/// status 1 through exit_program.  Never returns.
[[noreturn]] void fatal_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

/// Formats one message and hands it to text_sink_write, followed by "\r\n"
/// (which adds nothing): each call yields exactly one line of the log.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The sink contract shared by every front end: a text that is empty once
/// every CR and LF is dropped adds nothing.  Otherwise an installed sink
/// (set_text_sink) gets the log-view line: CR and LF dropped, "\r\n"
/// appended.  Without one the text goes to standard error in the terminal's
/// form: CR LF becomes LF, other CRs are dropped; written to a file or pipe
/// every text ends in LF, while on a terminal a status line (a text followed
/// by a lone "\r") is rewritten in place by the next text.  No
/// length limit: nothing is ever cut.
void text_sink_write(const char* text);

/// A front end's receiving side of the log: gets one line, which ends in
/// "\r\n" and holds no other CR or LF.  Returns once the line is taken.
using TextSinkFn = void (*)(const char* line);

/// Installs the front end's sink; null restores the terminal.
void set_text_sink(TextSinkFn sink);

/// Ends a line the terminal left open (a status line or the last period of
/// a listing) so that whatever follows on standard error starts a line of its
/// own.  fatal_error does it first; the command line does it before exiting.
void terminal_finish_line();

/// Tests: choose the terminal's in-place form (as on a terminal) or the
/// line-by-line form (as on a file or pipe) instead of asking isatty.
void set_terminal_in_place(bool enabled);

/// What fatal_error does to "wait for one character".  The default reads one
/// character from standard input (end of input is fine); tests and the dialog
/// install a function that returns at once.
using WaitForKeyFn = void (*)();
void set_fatal_wait_for_key(WaitForKeyFn wait);

/// Whether fatal_error writes "Press <RETURN> to continue: " (the default) or
/// ends at the message's line end: for a program that never waits for a key.
void set_fatal_prompt(bool shown);

/// vsnprintf into a string of exactly the needed length: never cut.
std::string format_text_v(const char* format, va_list args);

/// calloc(1, size); "Out of memory" is fatal, so the result is never null.
void* alloc_zeroed(std::size_t size);

/// strdup(text); "Out of memory" is fatal, so the result is never null.
char* dup_string(const char* text);

/// Ends the run with the given status: throws ProgramExit{status, ""}.  The
/// front end catches it and turns it into the process exit status.
[[noreturn]] void exit_program(int status);

#endif  // TRELVO_MESSAGES_MESSAGES_H_
