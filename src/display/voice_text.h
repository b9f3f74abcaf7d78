// Text of one voice for the displays, without any length limit.
#ifndef TRELVO_DISPLAY_VOICE_TEXT_H_
#define TRELVO_DISPLAY_VOICE_TEXT_H_

#include <string>

#include "sequence/model.h"

/// Appends the text of voice to out, or "  ::" when other is given and shows
/// the same values.  Nothing is ever cut: a voice with absurdly large values
/// simply gives a long text.
void append_voice_text(std::string& out, const Voice& voice,
                       const Voice* other);

/// Appends "%02d:%02d:%02d" for a time of day in ms (wrapped into the day).
void append_hms(std::string& out, int32_t t);

#endif  // TRELVO_DISPLAY_VOICE_TEXT_H_
