// The option parser: the option letters, shared by the command line and the
// option lines at the top of a sequence file.  An option line's -i and -p hand
// the rest of it on to the immediate mode and the generators, which feed their
// lines back to the sequence parsers.
#ifndef TRELVO_OPTIONS_OPTION_PARSER_H_
#define TRELVO_OPTIONS_OPTION_PARSER_H_

constexpr int MAX_OPTION_WORDS = 32;
constexpr int OPT_IMMEDIATE = 'i';
constexpr int OPT_PROGRAMMED = 'p';

/// Splits a line that begins with '-' into words and applies them; hands the
/// rest to run_immediate or prog_dispatch for -i and -p.  Errors are fatal.
void parse_option_line(const char* line);

/// Where option words come from.  A sequence file may come from anyone, so
/// what it asks for is trusted less than what the user typed.
enum class OptionOrigin { kSequenceFile, kCommandLine };

/// Walks the option words, consuming them; returns 0, OPT_IMMEDIATE or
/// OPT_PROGRAMMED, with count/words left describing the unconsumed words.
/// Only words of origin kCommandLine give an -o that may replace a file.
int parse_options(int* count, char*** words,
                  OptionOrigin origin = OptionOrigin::kSequenceFile);

#endif  // TRELVO_OPTIONS_OPTION_PARSER_H_
