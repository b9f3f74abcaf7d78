// The slide session: a constant beat whose carrier slides down until the
// lower ear tone reaches 0 Hz.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages/messages.h"
#include "options/option_parser.h"
#include "programs/extras.h"
#include "programs/programs.h"
#include "sequence/finalize.h"
#include "sequence/reader.h"

namespace {

[[noreturn]] void fail_slide_usage() {
  fatal_error(
      "Bad arguments: expecting -p slide [<time-spec>] <slide-spec> "
      "[<tone-specs...>]\n"
      "<slide-spec> is just like a tone-spec: <carrier><sign><beat>/<amp>\n"
      "The optional <time-spec> is t<slide-time>, giving length of session "
      "in\n"
      "  minutes (the default is equivalent to 't30').\n"
      "The optional <tone-specs...> let you mix other stuff with the drop\n"
      "  sequence like pink noise or a mix soundtrack, e.g 'pink/20' or "
      "'mix/60'");
}

}  // namespace

void prog_slide(int count, char** words) {
  if (count < 1) fail_slide_usage();
  int slide_time = 1800;
  int at = 0;
  // A slide-spec has to begin with a number, so a leading 't' can only mean a time-spec.
  if (words[0][0] == 't') {
    // The whole rest of the word is one number; fractions of a minute count.
    const char* text = words[0] + 1;
    char* end;
    double minutes = std::strtod(text, &end);
    // The range check comes before the cast below: at most 100000 minutes gives 6000000 seconds,
    // which fits an int.
    if (end == text || *end || !time_spec_minutes_ok(minutes))
      fail_slide_usage();
    // t0.5 gives 30 seconds; a leftover fraction of a second is dropped.
    slide_time = static_cast<int>(minutes * 60);
    at = 1;
  }
  if (at >= count) fail_slide_usage();

  double carrier, beat, amp;
  char rest;
  // The second %lf takes the sign along, so "200+10/1" reads as 200, 10 and 1. A result of 4 means
  // that text follows the amplitude.
  if (std::sscanf(words[at], "%lf%lf/%lf %c", &carrier, &beat, &amp, &rest) !=
          3 ||
      !std::isfinite(carrier) || !std::isfinite(beat) || !std::isfinite(amp))
    fail_slide_usage();
  std::string extras_text =
      collect_extras(count - at - 1, words + at + 1,
                     "Too many extra tone-specs after -p slide");
  const char* extras = extras_text.c_str();
  // A beat of 10 ends at carrier 5, with the ear tones at 0 and 10 Hz.
  const double end_carrier = beat * 0.5;

  report("SLIDE summary:");
  report(" Sliding carrier from %gHz to %gHz over %g minutes", carrier,
         end_carrier, slide_time * (1.0 / 60));
  report(" Holding beat constant at %gHz", beat);

  // The 10 seconds are those of the closing "off" line below.
  check_session_end(slide_time + 10);
  parse_option_line("-SE");

  emit_definition_line("off: -");
  // Times wrap at midnight, so this entry leads into ts0 at 00:00:00.
  emit_time_line(86395, "== off ->");
  // %+g writes the sign even for a positive beat, as in "200+10/1"; without it carrier and beat
  // would run together.
  emit_definition_line("ts0: %g%+g/%g %s", carrier, beat, amp, extras);
  emit_time_line(0, "== ts0 ->");
  emit_definition_line("ts1: %g%+g/%g %s", end_carrier, beat, amp, extras);
  emit_time_line(slide_time, "== ts1 ->");
  emit_time_line(slide_time + 10, "== off");
  finalize_sequence();
}
