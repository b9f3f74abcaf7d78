// The two-line summary of the current period: start time and tone-set above
// end time and end tone-set, column by column.
#include <string>

#include "display/display.h"
#include "display/voice_text.h"
#include "messages/messages.h"
#include "options/settings.h"

void show_period() {
  if (settings.quiet || !cur_period) return;
  const Period& period = *cur_period;
  // Strings rather than the classic 256-byte buffer: seven binaural voices
  // already fill it, and a cut summary would misalign the columns.
  std::string first = "* ";
  std::string second = "  ";
  append_hms(first, period.time);
  append_hms(second, period.next->time);

  int shown = 1;
  for (int i = VOICE_COUNT - 1; i > 0; --i) {
    if (period.start.voice[i].type != VOICE_OFF) {
      shown = i + 1;
      break;
    }
  }
  for (int i = 0; i < shown; ++i) {
    std::size_t first_at = first.size();
    std::size_t second_at = second.size();
    append_voice_text(first, period.start.voice[i], nullptr);
    append_voice_text(second, period.end.voice[i], &period.start.voice[i]);
    // Pad the narrower entry so both lines keep their columns aligned.
    std::size_t first_w = first.size() - first_at;
    std::size_t second_w = second.size() - second_at;
    if (first_w < second_w) first.append(second_w - first_w, ' ');
    if (second_w < first_w) second.append(first_w - second_w, ' ');
  }
  std::string both = first + "\r\n" + second;
  text_sink_write(both.c_str());
}
