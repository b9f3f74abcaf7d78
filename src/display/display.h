// The running status line, the period display, and their formatters.
#ifndef TRELVO_DISPLAY_DISPLAY_H_
#define TRELVO_DISPLAY_DISPLAY_H_

#include <cstdint>

#include "sequence/model.h"

// Length of the last status line without its padding blanks; 0 at start and
// after a period change has blanked the line.  Kept across runs.
extern int prev_status_len;

/// Writes "%02d:%02d:%02d" for a time of day in ms; returns 8.  The buffer
/// holds at least 9 bytes.
int format_hms(char* buf, int32_t t);

/// Writes the text of a voice, or "  ::" when other is given and shows the
/// same values; returns its length.  The buffer holds at least 64 bytes; a
/// text longer than 63 characters (only from values around 1e13 and up) is
/// cut there.
int format_voice(char* buf, const Voice& voice, const Voice* other);

/// One status line: the clock, the VOICE_COUNT voices (those past the last
/// sounding one left out), the extra text (or null), padded with blanks to
/// the previous status length; nothing with -Q.
void show_status(const Voice* voices, const char* extra);

/// The two-line summary of cur_period, sent to the text sink in one call;
/// nothing with -Q or without a period.  Never cut, whatever the voice count.
void show_period();

#endif  // TRELVO_DISPLAY_DISPLAY_H_
