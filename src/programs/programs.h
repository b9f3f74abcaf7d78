// The pre-programmed sequences: dispatch, drop and slide, and the two line
// feeders they share.
#ifndef TRELVO_PROGRAMS_PROGRAMS_H_
#define TRELVO_PROGRAMS_PROGRAMS_H_

/// Chooses the generator by its first word ("drop" or "slide").
void prog_dispatch(int count, char** words);

void prog_drop(int count, char** words);
void prog_slide(int count, char** words);

/// Formats a definition into line_buf and feeds it to the definition parser.
void emit_definition_line(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

/// Writes "hh:mm:ss " for second s of the day, then the formatted text, into
/// line_buf and feeds it to the time-line parser.
void emit_time_line(int s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif  // TRELVO_PROGRAMS_PROGRAMS_H_
