// The fixed-size formatters of display.h, cut from the texts of voice_text.h.
#include <cstring>
#include <string>

#include "display/display.h"
#include "display/voice_text.h"

namespace {

// The formatter contract of display.h: callers give at least this much.
constexpr int FORMAT_VOICE_BUF_SIZE = 64;

}  // namespace

int format_hms(char* buf, int32_t t) {
  std::string text;
  append_hms(text, t);
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int format_voice(char* buf, const Voice& voice, const Voice* other) {
  std::string text;
  append_voice_text(text, voice, other);
  // Only values far beyond any frequency or amplitude (around 1e13) make a
  // text this long; the fixed-size contract wins over completeness here, and
  // the displays themselves use append_voice_text, which never cuts.
  std::size_t len = text.size();
  if (len > FORMAT_VOICE_BUF_SIZE - 1) len = FORMAT_VOICE_BUF_SIZE - 1;
  std::memcpy(buf, text.data(), len);
  buf[len] = '\0';
  return static_cast<int>(len);
}
