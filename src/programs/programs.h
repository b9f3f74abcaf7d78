// The pre-programmed sequences: dispatch, drop and slide, and the two line
// feeders they share.
#ifndef TRELVO_PROGRAMS_PROGRAMS_H_
#define TRELVO_PROGRAMS_PROGRAMS_H_

/// Target beat frequency in Hz of a drop, by its letter 'a' to 'l'.
inline constexpr double DROP_BEAT_TABLE[12] = {4.4, 3.7, 3.1, 2.5, 2.0, 1.5,
                                               1.2, 0.9, 0.7, 0.5, 0.4, 0.3};

/// Builds the sequence from the words after the command line's options, as
/// parse_options left them (result OPT_IMMEDIATE, OPT_PROGRAMMED or 0):
/// tone-specs for -i, a generator and its arguments for -p, otherwise
/// sequence files.  Returns false when there is nothing to play at all.
bool build_sequence(int result, int count, char** words);

/// Chooses the generator by its first word ("drop" or "slide") and calls it
/// with the remaining words, numbering the lines it feeds 0; no word or an
/// unknown word is fatal.
void prog_dispatch(int count, char** words);

/// Builds the drop session from the words after "drop": reports the summary,
/// applies "-SE", feeds the generated lines and finalises the sequence.
/// Every usage error is fatal.
void prog_drop(int count, char** words);

/// The same for the slide session, from the words after "slide".
void prog_slide(int count, char** words);

/// Formats a definition into line_buf and feeds it to the definition parser.
/// A text that does not fit in line_buf is fatal, nothing is cut.
void emit_definition_line(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

/// Writes "hh:mm:ss " for second s of the day, then the formatted text, into
/// line_buf and feeds it to the time-line parser.  Fatal when too long.
void emit_time_line(int s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/// Called with "definition" or "time line" and the text of every generated
/// line just before it is fed; null (the default) for none.  Lets tests see
/// exactly what the generators write.
using FedLineObserver = void (*)(const char* kind, const char* line);
void set_fed_line_observer(FedLineObserver observer);

#endif  // TRELVO_PROGRAMS_PROGRAMS_H_
