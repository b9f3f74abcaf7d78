#include "sequence/tone_parser.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "messages/messages.h"
#include "sequence/line_cursor.h"

namespace {

// Each form ends in " %c": a character left over after the last number is
// converted as one more item, so a form matches only when exactly its own
// numbers were converted and nothing else stands in the word.
//
// Values that are not finite ("nan", "inf", 1e999) are refused as well: the
// scan accepts them, but no sound can be made from them and synthesis would
// turn them into undefined integers.
bool all_finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Fills the voice from the word; false when no form matches.  A waveform
// voice sets *is_wave and leaves its number, still unchecked, in *wave_no;
// its type is only worked out once the number is known to be in range.
bool match_tone_spec(const char* word, Voice* voice, bool* is_wave,
                     int* wave_no) {
  double a = 0, b = 0, c = 0;
  int n = 0;
  char extra;
  *is_wave = false;

  if (std::strcmp(word, "-") == 0) return true;
  if (std::sscanf(word, "pink/%lf %c", &a, &extra) == 1 && all_finite({a})) {
    *voice = Voice{VOICE_PINK, a * AMP_PER_PERCENT, 0.0, 0.0};
    return true;
  }
  if (std::sscanf(word, "bell%lf/%lf %c", &a, &b, &extra) == 2 &&
      all_finite({a, b})) {
    *voice = Voice{VOICE_BELL, b * AMP_PER_PERCENT, a, 0.0};
    return true;
  }
  if (std::sscanf(word, "mix/%lf %c", &a, &extra) == 1 && all_finite({a})) {
    *voice = Voice{VOICE_MIX, a * AMP_PER_PERCENT, 0.0, 0.0};
    mix_voice_used = 1;
    return true;
  }
  if (std::sscanf(word, "wave%d:%lf%lf/%lf %c", &n, &a, &b, &c, &extra) == 4 &&
      all_finite({a, b, c})) {
    *voice = Voice{VOICE_OFF, c * AMP_PER_PERCENT, a, b};
    *is_wave = true;
    *wave_no = n;
    return true;
  }
  if (std::sscanf(word, "%lf%lf/%lf %c", &a, &b, &c, &extra) == 3 &&
      all_finite({a, b, c})) {
    *voice = Voice{VOICE_BINAURAL, c * AMP_PER_PERCENT, a, b};
    return true;
  }
  if (std::sscanf(word, "%lf/%lf %c", &a, &b, &extra) == 2 &&
      all_finite({a, b})) {
    *voice = Voice{VOICE_BINAURAL, b * AMP_PER_PERCENT, a, 0.0};
    return true;
  }
  if (std::sscanf(word, "spin:%lf%lf/%lf %c", &a, &b, &c, &extra) == 3 &&
      all_finite({a, b, c})) {
    *voice = Voice{VOICE_SPIN, c * AMP_PER_PERCENT, a, b};
    return true;
  }
  // The palette's words.  Each begins with letters that no number and no
  // earlier form can start with, so a word that plays as something else
  // never reaches them.
  if (std::sscanf(word, "iso%lf%lf/%lf %c", &a, &b, &c, &extra) == 3 &&
      all_finite({a, b, c})) {
    *voice = Voice{VOICE_ISOCHRONIC, c * AMP_PER_PERCENT, a, b};
    return true;
  }
  if (std::sscanf(word, "mono%lf%lf/%lf %c", &a, &b, &c, &extra) == 3 &&
      all_finite({a, b, c})) {
    *voice = Voice{VOICE_MONAURAL, c * AMP_PER_PERCENT, a, b};
    return true;
  }
  if (std::sscanf(word, "white/%lf %c", &a, &extra) == 1 && all_finite({a})) {
    *voice = Voice{VOICE_WHITE, a * AMP_PER_PERCENT, 0.0, 0.0};
    return true;
  }
  if (std::sscanf(word, "brown/%lf %c", &a, &extra) == 1 && all_finite({a})) {
    *voice = Voice{VOICE_BROWN, a * AMP_PER_PERCENT, 0.0, 0.0};
    return true;
  }
  return false;
}

}  // namespace

void parse_tone_specs(ToneSet& tone_set) {
  for (int i = 0; i < VOICE_COUNT; ++i) {
    const char* word = next_word();
    if (!word) return;
    Voice voice = tone_set.voice[i];
    bool is_wave = false;
    int wave_no = 0;
    if (!match_tone_spec(word, &voice, &is_wave, &wave_no))
      fail_bad_content();
    if (is_wave) {
      if (wave_no < 0 || wave_no > WAVE_TABLE_COUNT - 1)
        fatal_error("Only wave00 to wave99 is permitted at line: %d\n  %s",
                    line_no, line_copy);
      if (!wave_tables[wave_no])
        fatal_error("Waveform %02d has not been defined, line: %d\n  %s",
                    wave_no, line_no, line_copy);
      voice.type = -1 - wave_no;
    }
    tone_set.voice[i] = voice;
  }
}
