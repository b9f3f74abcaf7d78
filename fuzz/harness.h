// One entry per kind of outside input the player accepts.  The fuzz targets
// hand each generated input to one of these, and the hardening tests replay
// saved inputs through the very same code, so a crash found by a fuzzer stays
// reproducible in the ordinary suite.
#ifndef TRELVO_FUZZ_HARNESS_H_
#define TRELVO_FUZZ_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <string>

/// How one input ended: the parsers returned, or the run ended through
/// exit_program (a fatal message has status 1 and a non-empty message).
struct HarnessEnd {
  bool exited = false;
  int status = 0;
  std::string message;
};

/// Silences the engine for fuzzing: a text sink that drops every line, a
/// fatal error that does not wait for a key, and a fixed wall clock
/// (12:34:56.789) so that "NOW" means the same on every run.  Idempotent.
void harness_quiet_engine();

/// A whole sequence file (the bytes as they stand, written to a scratch file)
/// through read_sequence_files, which finalises it.
HarnessEnd harness_sequence_file(const uint8_t* data, std::size_t size);

/// A whole sequence file as above, then played: the run loop renders at most
/// 16384 frames (about a third of a second at 44100 Hz) to /dev/null in fast
/// mode, whatever output, length or end the file's options asked for, so
/// channel set-up, synthesis and the status line meet every value the
/// language lets through.  Rates above 384000 Hz are read but not played.
HarnessEnd harness_render(const uint8_t* data, std::size_t size);

/// One option line through parse_option_line, as the reader hands it over:
/// the text up to the first NUL or line feed, at most 4095 characters, with a
/// '-' put in front when it does not start with one.  No sequence file is
/// open, as on the command line; the sequence is finalised afterwards.
HarnessEnd harness_option_line(const uint8_t* data, std::size_t size);

/// Command-line words (the input split at NUL bytes, any length) through
/// parse_options and then run_immediate or prog_dispatch, as the command line
/// hands them over.  Words that would name sequence files are not read.
HarnessEnd harness_command_words(const uint8_t* data, std::size_t size);

/// The words after -p, split at white space (at most 31 words, as an option
/// line leaves room for), through prog_dispatch.
HarnessEnd harness_program_words(const uint8_t* data, std::size_t size);

/// Compensation texts through parse_comp_spec, one text per line of the
/// input (so several -c options add to one table), then the gain curve is
/// looked up at a few frequencies.
HarnessEnd harness_compensation(const uint8_t* data, std::size_t size);

/// Tone-spec words on a definition line "fz: <words>" fed to the definition
/// parser; a definition that parses is placed on the clock, finalised and
/// listed as with -D, so every voice also goes through the formatters.
/// When the input mentions "wave", wave01 is defined first.
HarnessEnd harness_tone_words(const uint8_t* data, std::size_t size);

#endif  // TRELVO_FUZZ_HARNESS_H_
