// The process-wide record of option values, the option parser and the help
// text.
#ifndef TRELVO_OPTIONS_SETTINGS_H_
#define TRELVO_OPTIONS_SETTINGS_H_

#include <cstdint>

constexpr int MAX_OPTION_WORDS = 32;
constexpr int OPT_IMMEDIATE = 'i';
constexpr int OPT_PROGRAMMED = 'p';
constexpr uint64_t OUTPUT_BYTES_INITIAL = 4294967295u;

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
  int out_stdout;
  int out_wav;
  int run_to_end;
  int from_start;
  int quiet;
  int mix_stdin;
  int display_only;
  int fast_mult;
  // Extensions.
  int rate_given;  // -r was given: the mix input does not choose the rate
  int mix_loop;    // --mix-loop: repeat the mix file until the run ends
};

extern Settings settings;

/// Puts every field back to its initial value.
void reset_settings();

/// Splits a line that begins with '-' into words and applies them; hands the
/// rest to run_immediate or prog_dispatch for -i and -p.  Errors are fatal.
void parse_option_line(const char* line);

/// Walks the option words, consuming them; returns 0, OPT_IMMEDIATE or
/// OPT_PROGRAMMED, with count/words left describing the unconsumed words.
int parse_options(int* count, char*** words);

/// Refuses settings no part of the engine can use (a rate of 0 or less, a
/// recalc rate of 0 or less or above twice the rate, a negative fade time)
/// with a fatal message.  The run loop calls it before any output.
void validate_settings();

/// Writes the help text to standard output and ends the run with status 0.
[[noreturn]] void show_help();

#endif  // TRELVO_OPTIONS_SETTINGS_H_
