// The sequence reader, the top of the sequence room: opens the files and
// sorts their lines into option lines, definitions and time lines; feeds
// composed lines (the generators', -i's) to the same parsers; and builds the
// immediate mode (-i).  The line itself, its words and its messages live in
// the line cursor below.
#ifndef TRELVO_SEQUENCE_READER_H_
#define TRELVO_SEQUENCE_READER_H_

#include "sequence/line_cursor.h"

/// Reads the files in order ("-" is standard input), then finalises the
/// sequence unless it is already final.  Every error is fatal.
void read_sequence_files(int count, const char* const* paths);

/// The path of the sequence file being read, or null while standard input
/// or no file is read; options that name files resolve them against it.
const char* current_sequence_path();

/// Fails with "Sequence already complete (from -i or -p); ..." when the ring
/// is already final: nothing may be added to a finished sequence.
void fail_if_sequence_complete();

/// Parse the text already written into line_buf as a definition or a time
/// line; line_no is left as it is.
void feed_definition_line();
void feed_time_line();

/// Builds and finalises the immediate sequence from the words after -i.
/// Refuses words that do not fit in one line, and a sequence already final.
void run_immediate(int count, char** words);

#endif  // TRELVO_SEQUENCE_READER_H_
