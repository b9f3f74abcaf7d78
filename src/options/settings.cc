#include "options/settings.h"

#include "messages/messages.h"
#include "options/option_words.h"

Settings settings = {};

void reset_settings() {
  // The text fields of the previous run point into option-line copies that
  // are released here, so clear them before anything else can read them.
  release_option_line_copies();
  settings = Settings{};
  settings.rate = 44100;
  settings.bits16 = 1;
  settings.recalc_rate = 10;
  settings.fade_ms = 60000;
  settings.first_time_ms = -1;
  settings.last_time_ms = -1;
  settings.output_bytes = OUTPUT_BYTES_INITIAL;
  settings.length_ms = -1;
  settings.start_time_ms = -1;
  settings.mix_file = nullptr;
  settings.out_file = nullptr;
}

void validate_settings() {
  if (settings.rate <= 0) fatal_error("Expecting a positive rate after -r");
  // 64-bit product: twice a rate near INT_MAX must not overflow.
  long long twice_rate = 2LL * settings.rate;
  if (settings.recalc_rate <= 0 || settings.recalc_rate > twice_rate)
    fatal_error("Expecting a rate from 1 to %lld (twice the output rate) "
                "after -R", twice_rate);
  if (settings.fade_ms < 0)
    fatal_error("-F expects a fade-time of 0 ms or more");
}
