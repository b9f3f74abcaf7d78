// The sequence reader: lines, comments, classification of lines, the word
// splitter every parser of the language uses, the feeders for composed lines,
// and the immediate mode (-i).
#ifndef TRELVO_SEQUENCE_READER_H_
#define TRELVO_SEQUENCE_READER_H_

#include <cstdint>

constexpr int LINE_BUF_SIZE = 4096;

extern char line_buf[LINE_BUF_SIZE];
extern char* line_cursor;  // into line_buf
extern char line_copy[LINE_BUF_SIZE];
extern int32_t line_no;

/// Reads the files in order ("-" is standard input), then finalises the
/// sequence unless it is already final.  Every error is fatal.
void read_sequence_files(int count, const char* const* paths);

/// The path of the sequence file being read, or null while standard input
/// or no file is read; options that name files resolve them against it.
const char* current_sequence_path();

/// Reads the next significant line into line_buf; false at end of input.
bool next_line();

/// The next word of the current line (cut out in place), or null.
char* next_word();

/// "Bad sequence file content at line: %d\n  %s"; never returns.
[[noreturn]] void fail_bad_content();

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
