// The process-wide record of the option values of one run, and the check the
// run loop makes of them.  The option parser (option_parser.h) fills it.
#ifndef TRELVO_OPTIONS_SETTINGS_H_
#define TRELVO_OPTIONS_SETTINGS_H_

#include <cstdint>

constexpr uint64_t OUTPUT_BYTES_INITIAL = 4294967295u;
// The highest sample rate any device or file format in use carries.
constexpr int MAX_RATE = 768000;
// FLAC output's compression level unless --flac-level gives one.  Level 4
// is level 5 with adaptive mid-side stereo (one guess of the channel coding
// instead of encoding each frame all four ways) and Rice partitions of
// order 4, not 5.  On tones over a noise common to both ears the files come
// out the same size within 0.01 % and take a fifth less encoding time.
// Below 4 the files grow (level 3 by 40 %: it codes the ears apart).
constexpr int FLAC_LEVEL_DEFAULT = 4;
constexpr int FLAC_LEVEL_MAX = 8;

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
  // The sequence file whose option line gave the -o in effect (null when the
  // command line gave it, or the sequence came from standard input): its
  // folder is one of the two places such an -o may create a file.
  const char* out_file_sequence;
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
  int fade_out_ms;    // --fade-out: fade of a known end and of a stop; 0 none
  int32_t stop_after_ms;  // --stop-after: output time of the run; 0 none
  int allow_sleep;  // --allow-sleep: the machine may sleep while it plays
  int no_mpris;     // --no-mpris: stay off the desktop's media controls
  int flac_level;  // --flac-level N: libFLAC's compression level, 0 to 8
};

// The fade into the end of --stop-after when --fade-out does not give one:
// long enough that a sleeper is not woken by the sound stopping.
constexpr int STOP_AFTER_FADE_MS = 30000;

// The longest --fade-out, one hour: longer is no fade a listener notices.
constexpr int FADE_OUT_MAX_MS = 3600000;

// The options of the current run.  The option parser writes them while the
// command line and the option lines are read; the time-line parser records
// first_time_ms and last_time_ms; the run loop sets output_bytes, which
// synthesis counts down; reset_settings restores them at each run's start.
extern Settings settings;

/// Puts every field back to its initial value.
void reset_settings();

/// Refuses settings no part of the engine can use (a rate of 0 or less or
/// above MAX_RATE; a recalc rate of 0 or less, or above twice the rate, or
/// for file output above largest_file_recalc_rate; a negative fade time)
/// with a fatal message.  The run loop calls it before any output.
void validate_settings();

/// The largest -R whose file blocks last 1 ms or more at rate (1..MAX_RATE);
/// 689 at 44100 Hz.
int largest_file_recalc_rate(int rate);

#endif  // TRELVO_OPTIONS_SETTINGS_H_
