// The process-wide record of option values, the option parser and the help
// text.
#ifndef TRELVO_OPTIONS_SETTINGS_H_
#define TRELVO_OPTIONS_SETTINGS_H_

#include <cstdint>

constexpr int MAX_OPTION_WORDS = 32;
constexpr int OPT_IMMEDIATE = 'i';
constexpr int OPT_PROGRAMMED = 'p';
constexpr uint64_t OUTPUT_BYTES_INITIAL = 4294967295u;
// The highest sample rate any device or file format in use carries.
constexpr int MAX_RATE = 768000;

/// Option values of one run; reset_settings restores the initial values.
struct Settings {
  int rate;
  int bits16;
  int recalc_rate;
  int fade_ms;
  int32_t first_time_ms;
  int32_t last_time_ms;
  // Bytes still to be produced, 0 for no limit.  64 bits wide so that raw
  // renders longer than 4 GiB work; WAV output refuses counts that its 32-bit
  // size fields cannot hold.
  uint64_t output_bytes;
  int32_t length_ms;
  int32_t start_time_ms;
  const char* mix_file;
  const char* out_file;
  // 1 when the -o in effect came from a sequence file, which may only create
  // a new file, unless it names the file the command line's -o named.
  int out_file_create_only;
  const char* out_file_command_line;  // the command line's -o, if any
  int out_stdout;
  int out_wav;
  int run_to_end;
  int from_start;
  int quiet;
  int mix_stdin;
  int display_only;
  int fast_mult;
};

extern Settings settings;

/// Puts every field back to its initial value.
void reset_settings();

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

/// Refuses settings no part of the engine can use (a rate of 0 or less or
/// above MAX_RATE; a recalc rate of 0 or less, or above twice the rate, or
/// for file output above largest_file_recalc_rate; a negative fade time)
/// with a fatal message.  The run loop calls it before any output.
void validate_settings();

/// The largest -R whose file blocks last 1 ms or more at rate (1..MAX_RATE);
/// 689 at 44100 Hz.
int largest_file_recalc_rate(int rate);

/// Writes the help text to standard output and ends the run with status 0.
[[noreturn]] void show_help();

#endif  // TRELVO_OPTIONS_SETTINGS_H_
