// The running status line: the clock and what every sounding channel plays.
#include <string>

#include "display/display.h"
#include "display/voice_text.h"
#include "messages/messages.h"
#include "options/settings.h"

int prev_status_len = 0;

void show_status(const Voice* voices, const char* extra) {
  if (settings.quiet) return;
  // A std::string rather than a fixed buffer: 16 binaural voices and a drift
  // text run well past 256 bytes, and the line must never be cut.
  std::string line = "  ";
  append_hms(line, now_ms);
  int shown = 1;  // channel 0 is shown even when everything is off
  for (int i = VOICE_COUNT - 1; i > 0; --i) {
    if (voices[i].type != VOICE_OFF) {
      shown = i + 1;
      break;
    }
  }
  for (int i = 0; i < shown; ++i)
    append_voice_text(line, voices[i], nullptr);
  if (extra) {
    line += ' ';
    line += extra;
  }
  int len = static_cast<int>(line.size());
  // Blanks over the tail of a longer previous line, for front ends that
  // rewrite the status line in place; the stored length stays unpadded so an
  // equally short next line is not padded again.
  if (prev_status_len > len)
    line.append(static_cast<std::size_t>(prev_status_len - len), ' ');
  prev_status_len = len;
  text_sink_write(line.c_str());
  text_sink_write("\r");
}
