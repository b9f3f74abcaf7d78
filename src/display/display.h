// The running status line, the period display, and their formatters.
#ifndef TRELVO_DISPLAY_DISPLAY_H_
#define TRELVO_DISPLAY_DISPLAY_H_

#include <cstdint>

#include "sequence/model.h"

extern int prev_status_len;

/// Writes "%02d:%02d:%02d" for a time of day in ms; returns 8.  The buffer
/// holds at least 9 bytes.
int format_hms(char* buf, int32_t t);

/// Writes the text of a voice, or "  ::" when other is given and shows the
/// same values; returns its length.  The buffer holds at least 64 bytes.
int format_voice(char* buf, const Voice& voice, const Voice* other);

/// One status line: the clock, the channels' voices, the extra text.
void show_status(const char* extra);

/// The two-line summary of cur_period, sent to the text sink in one call.
void show_period();

#endif  // TRELVO_DISPLAY_DISPLAY_H_
