// The copies of option lines whose words the settings point into.
#ifndef TRELVO_OPTIONS_OPTION_WORDS_H_
#define TRELVO_OPTIONS_OPTION_WORDS_H_

/// Copies the line with dup_string and keeps the copy until the next
/// release_option_line_copies, so settings may point into it for a whole run.
char* keep_option_line_copy(const char* line);

/// Frees every kept copy (the start of the next run, after which nothing
/// points into them).  Until then the copies stay reachable from a
/// process-wide list, so the leak checker sees them as live.
void release_option_line_copies();

#endif  // TRELVO_OPTIONS_OPTION_WORDS_H_
