// The texts the displays share, a time of day and one voice, never cut.
#include "display/voice_text.h"

#include <cstdio>

namespace {

// Amplitudes are stored as percent x 40.96; this turns them back into the
// percentage the user wrote.
constexpr double AMP_TO_PERCENT = 0.0244140625;

// Enough for the widest voice text: " waveNN:" plus three "%.2f" fields of
// the largest doubles (about 313 characters each).
constexpr int VOICE_SCRATCH_SIZE = 1024;

// Types 1 to 9 compare only the values they show, not the type of other, so
// a pink voice over a mix voice of the same amplitude still reads "  ::".
bool shows_same(const Voice& v, const Voice& o) {
  switch (v.type) {
    case VOICE_BINAURAL:
    case VOICE_SPIN:
    case VOICE_ISOCHRONIC:
    case VOICE_MONAURAL:
      return v.carr == o.carr && v.res == o.res && v.amp == o.amp;
    case VOICE_PINK:
    case VOICE_MIX:
    case VOICE_WHITE:
    case VOICE_BROWN:
      return v.amp == o.amp;
    case VOICE_BELL:
      return v.carr == o.carr && v.amp == o.amp;
    default:
      if (is_wave_voice(v.type))
        return v.type == o.type && v.carr == o.carr && v.res == o.res &&
               v.amp == o.amp;
      return false;  // off and unknown codes are always written out
  }
}

}  // namespace

void append_voice_text(std::string& out, const Voice& voice,
                       const Voice* other) {
  if (other && shows_same(voice, *other)) {
    out += "  ::";
    return;
  }
  char text[VOICE_SCRATCH_SIZE];
  double amp = voice.amp * AMP_TO_PERCENT;
  switch (voice.type) {
    case VOICE_OFF:
      std::snprintf(text, sizeof text, " -");
      break;
    case VOICE_BINAURAL:
      std::snprintf(text, sizeof text, " %.2f%+.2f/%.2f", voice.carr,
                    voice.res, amp);
      break;
    case VOICE_PINK:
      std::snprintf(text, sizeof text, " pink/%.2f", amp);
      break;
    case VOICE_BELL:
      std::snprintf(text, sizeof text, " bell%+.2f/%.2f", voice.carr, amp);
      break;
    case VOICE_SPIN:
      std::snprintf(text, sizeof text, " spin:%.2f%+.2f/%.2f", voice.carr,
                    voice.res, amp);
      break;
    case VOICE_MIX:
      std::snprintf(text, sizeof text, " mix/%.2f", amp);
      break;
    // The palette's voices are written as their tone-specs are, so a word
    // of the listing reads back as the same voice.
    case VOICE_ISOCHRONIC:
      std::snprintf(text, sizeof text, " iso%.2f%+.2f/%.2f", voice.carr,
                    voice.res, amp);
      break;
    case VOICE_MONAURAL:
      std::snprintf(text, sizeof text, " mono%.2f%+.2f/%.2f", voice.carr,
                    voice.res, amp);
      break;
    case VOICE_WHITE:
      std::snprintf(text, sizeof text, " white/%.2f", amp);
      break;
    case VOICE_BROWN:
      std::snprintf(text, sizeof text, " brown/%.2f", amp);
      break;
    default:
      if (is_wave_voice(voice.type))
        std::snprintf(text, sizeof text, " wave%02d:%.2f%+.2f/%.2f",
                      VOICE_WAVE_FIRST - voice.type, voice.carr, voice.res,
                      amp);
      else
        std::snprintf(text, sizeof text, " ERROR");
      break;
  }
  out += text;
}

void append_hms(std::string& out, int32_t t) {
  // A time below zero would give negative fields and a longer text than the
  // 9 bytes callers provide, so the time is wrapped into the day first.
  int32_t day_ms = t % 86400000;
  if (day_ms < 0) day_ms += 86400000;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", day_ms / 3600000,
                (day_ms % 3600000) / 60000, (day_ms % 60000) / 1000);
  out += text;
}
