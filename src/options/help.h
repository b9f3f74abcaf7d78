// The help text: a banner of three lines, a blank line, the usage text and
// the long options under "Extensions:".
#ifndef TRELVO_OPTIONS_HELP_H_
#define TRELVO_OPTIONS_HELP_H_

#include <cstdio>

/// The whole help text, ending in a line feed.
const char* help_text();

/// Writes the help text to the stream and flushes it.  The command line uses
/// it for standard error when it is given nothing to play.
void write_help_text(std::FILE* out);

/// Writes the help text to standard output and ends the run with status 0
/// (-h).
[[noreturn]] void show_help();

#endif  // TRELVO_OPTIONS_HELP_H_
