#include "options/settings.h"

#include "messages/messages.h"
#include "options/input_files.h"
#include "options/option_words.h"

Settings settings = {};

void reset_settings() {
  // The text fields of the previous run point into option-line copies that
  // are released here, so clear them before anything else can read them.
  release_option_line_copies();
  forget_input_files();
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
  settings.flac_level = FLAC_LEVEL_DEFAULT;
}

int largest_file_recalc_rate(int rate) {
  // A file block holds the largest power of two of sample values not above
  // 2 x rate / R, and lasts 1 ms or more once it holds rate / 500 of them.
  // So the smallest power of two p that reaches rate / 500 is the shortest
  // usable block, and R may go up to 2 x rate / p.
  long long p = 1;
  while (p * 500 < rate) p *= 2;
  return static_cast<int>(2LL * rate / p);
}

void validate_settings() {
  if (settings.rate <= 0) fatal_error("Expecting a positive rate after -r");
  if (settings.rate > MAX_RATE)
    fatal_error("Expecting a rate of at most %d Hz after -r", MAX_RATE);
  if (settings.out_stdout || settings.out_file) {
    // The same bound the block sizing needs, so that no -R passes here only
    // to be refused once the output is open.
    int most = largest_file_recalc_rate(settings.rate);
    if (settings.recalc_rate <= 0 || settings.recalc_rate > most)
      fatal_error("Expecting a rate from 1 to %d after -R (blocks of 1 ms or "
                  "more at %d Hz)", most, settings.rate);
  } else if (settings.recalc_rate <= 0 ||
             settings.recalc_rate > 2 * settings.rate) {
    // The device's blocks do not depend on -R; only nonsense is refused.
    fatal_error("Expecting a rate from 1 to %d (twice the output rate) "
                "after -R", 2 * settings.rate);
  }
  if (settings.fade_ms < 0)
    fatal_error("-F expects a fade-time of 0 ms or more");
}
