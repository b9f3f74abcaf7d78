// The time-line parser: a line "time [fades] name [->]" adds a tone-set entry
// and its transition to the ring, or expands a block at that time; and the
// clock-time reading the option parser shares.
#ifndef TRELVO_SEQUENCE_TIME_LINE_H_
#define TRELVO_SEQUENCE_TIME_LINE_H_

#include <cstdint>

constexpr int32_t DAY_MS = 86400000;

/// Parses the current line as a time line: appends a tone-set entry and a
/// transition entry to the ring, or expands a block.  A line that would take
/// the sequence past TIME_LINES_MAX tone-set lines is refused whole.
void parse_time_line();

/// Reads "hh:mm" or "hh:mm:ss" at the start of text; returns the characters
/// consumed and stores the time in ms, or returns 0 and stores nothing.
int parse_clock_time(const char* text, int32_t* result_ms);

/// "Badly constructed time \"%s\", line %d:\n  %s"; never returns.
[[noreturn]] void fail_bad_time(const char* time_word);

#endif  // TRELVO_SEQUENCE_TIME_LINE_H_
