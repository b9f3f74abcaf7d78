// The drop session: a binaural beat falling from 10 Hz to a target, in steps
// or in one slide, with an optional hold and wake-up.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "options/option_parser.h"
#include "programs/extras.h"
#include "programs/programs.h"
#include "sequence/finalize.h"
#include "sequence/reader.h"

namespace {

/// Everything the words after "drop" say; times in whole seconds.
struct DropSpec {
  int drop_time = 1800;
  int hold_time = 1800;
  int wake_time = 180;
  int step_len = 180;
  bool slide = false;
  bool hold = false;
  bool wake = false;
  double amp = 1.0;
  double carrier = 0.0;
  double target = 0.0;
  std::string extras;
};

[[noreturn]] void fail_drop_usage() {
  fatal_error(
      "Bad arguments: expecting -p drop [<time-spec>] <drop-spec> "
      "[<tone-specs...>]\n"
      "<drop-spec> is <digit><digit>[.<digit>...]<a-l>[s|k][+][^][/<amp>]\n"
      "The optional <time-spec> is t<drop-time>,<hold-time>,<wake-time>, all "
      "times\n"
      "  in minutes (the default is equivalent to 't30,30,3').\n"
      "The optional <tone-specs...> let you mix other stuff with the drop\n"
      "  sequence like pink noise or a mix soundtrack, e.g 'pink/20' or "
      "'mix/60'");
}

// "t<drop>,<hold>,<wake>": all three numbers, nothing but blanks after them.
// Negative or absurdly large numbers describe no session and get the usage
// text as well.
void read_time_spec(const char* text, DropSpec& spec) {
  double minutes[3];
  char rest;
  if (std::sscanf(text, "%lf,%lf,%lf %c", &minutes[0], &minutes[1],
                  &minutes[2], &rest) != 3)
    fail_drop_usage();
  for (double m : minutes)
    if (!time_spec_minutes_ok(m)) fail_drop_usage();
  spec.drop_time = static_cast<int>(minutes[0]) * 60;
  spec.hold_time = static_cast<int>(minutes[1]) * 60;
  spec.wake_time = static_cast<int>(minutes[2]) * 60;
}

// <number><a-l>[s|k][+][^][/<amp>], modifiers in this order only.
void read_drop_spec(const char* text, DropSpec& spec) {
  char* end;
  double number = std::strtod(text, &end);
  if (end == text || !std::isfinite(number)) fail_drop_usage();
  spec.carrier = 200.0 - 2.0 * number;
  if (spec.carrier < 0.0) fail_drop_usage();

  int letter = std::tolower(static_cast<unsigned char>(*end));
  if (letter < 'a' || letter > 'l') fail_drop_usage();
  spec.target = DROP_BEAT_TABLE[letter - 'a'];
  const char* p = end + 1;

  if (*p == 's') {
    spec.slide = true;
    spec.step_len = 60;
    ++p;
  } else if (*p == 'k') {
    spec.step_len = 60;
    ++p;
  }
  if (*p == '+') {
    spec.hold = true;
    ++p;
  }
  if (*p == '^') {
    spec.wake = true;
    ++p;
  }
  if (*p == '/') {
    spec.amp = std::strtod(p + 1, &end);
    if (end == p + 1 || !std::isfinite(spec.amp)) fail_drop_usage();
    p = end;
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p) fatal_error("Trailing rubbish after -p drop spec: \"%s\"", p);
}

DropSpec read_drop_args(int count, char** words) {
  DropSpec spec;
  if (count < 1) fail_drop_usage();
  int at = 0;
  if (words[0][0] == 't') {
    read_time_spec(words[0] + 1, spec);
    at = 1;
  }
  if (at >= count) fail_drop_usage();
  // The extras are collected first, so a too-long list is reported even when
  // the drop-spec is wrong as well.
  spec.extras = collect_extras(count - at - 1, words + at + 1,
                               "Too many extra tone-specs after -p drop");
  read_drop_spec(words[at], spec);
  return spec;
}

// Seconds rounded up to whole steps; 0 still makes one step.
int round_up_to_steps(int seconds, int step_len) {
  return ((seconds - 1) / step_len + 1) * step_len;
}

// A geometric fall from 10 Hz to the target, one entry per step, sized to the
// steps however many there are.  A single step has no fall to spread out: it
// goes straight to the target.
std::vector<double> beat_table(int steps, double target) {
  std::vector<double> beat(static_cast<std::size_t>(steps));
  if (steps == 1) {
    beat[0] = target;
    return beat;
  }
  for (int i = 0; i < steps; ++i)
    beat[i] = 10 * std::exp(i * std::log(target * 0.1) / (steps - 1));
  return beat;
}

}  // namespace

void prog_drop(int count, char** words) {
  DropSpec spec = read_drop_args(count, words);

  const int step_len = spec.step_len;
  const int steps = (spec.drop_time - 1) / step_len + 1;
  const int drop_len = steps * step_len;
  const int hold_len =
      spec.slide ? spec.hold_time : round_up_to_steps(spec.hold_time, step_len);
  const int total = spec.hold ? drop_len + hold_len : drop_len;
  const double carrier = spec.carrier;
  const double start = carrier + 5;
  const std::vector<double> beat = beat_table(steps, spec.target);
  const double amp = spec.amp;
  const char* extras = spec.extras.c_str();

  report("DROP summary:");
  if (spec.slide) {
    report(" Carrier slides from %gHz to %gHz over %d minutes", start, carrier,
           total / 60);
    report(" Beat frequency slides from %gHz to %gHz over %d minutes",
           beat[0], beat[steps - 1], drop_len / 60);
  } else {
    report(" Carrier steps from %gHz to %gHz over %d minutes", start, carrier,
           total / 60);
    report(" Beat frequency steps from %gHz to %gHz over %d minutes:", beat[0],
           beat[steps - 1], drop_len / 60);
    // The step list goes to standard error, not to the log view.
    std::fputs("   ", stderr);
    for (double b : beat) std::fprintf(stderr, " %.2f", b);
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
  if (spec.wake)
    report(" Final wake-up of %d minutes, to return to initial frequencies",
           spec.wake_time / 60);

  // The last tone-set line stands at `last`; 10 s later the session has
  // faded to silence, and that time must still fit in the day.
  const int gap = step_len >= 90 ? 10 : 5;
  int last = spec.slide ? total : total - gap;
  if (spec.wake) last += spec.wake_time;
  check_session_end(last + 10);

  parse_option_line("-SE");

  emit_definition_line("off: -");
  emit_time_line(86395, "== off ->");

  int end_time;
  if (spec.slide) {
    for (int i = 0; i < steps; ++i) {
      // 64 bits: a drop far longer than a day multiplies two large counts
      // before the time-line parser gets the chance to refuse it.
      int64_t t = steps == 1 ? 0 : int64_t{i} * drop_len / (steps - 1);
      emit_definition_line("ts%02d: %g+%g/%g %s", i,
                           start + (carrier - start) * t / total, beat[i], amp,
                           extras);
      emit_time_line(static_cast<int>(t), "== ts%02d ->", i);
    }
    // A single step has only its start point; the end point at the end of
    // the session lets the carrier slide down as the summary says.
    if (spec.hold || steps == 1) {
      emit_definition_line("tsend: %g+%g/%g %s", carrier, beat[steps - 1],
                           amp, extras);
      emit_time_line(total, "== tsend ->");
    }
    end_time = total;
  } else {
    const int step_count = total / step_len;
    for (int i = 0; i < step_count; ++i) {
      int t = i * step_len;
      int j = i < steps - 1 ? i : steps - 1;
      emit_definition_line("ts%02d: %g+%g/%g %s", i,
                           start + (carrier - start) * (t + step_len) / total,
                           beat[j], amp, extras);
      emit_time_line(t, "== ts%02d ->", i);
      emit_time_line(t + step_len - gap, "== ts%02d ->", i);
    }
    end_time = total - gap;
  }

  if (spec.wake) {
    emit_definition_line("tswake: %g+%g/%g %s", start, beat[0], amp, extras);
    end_time += spec.wake_time;
    emit_time_line(end_time, "== tswake ->");
  }
  emit_time_line(end_time + 10, "== off");
  finalize_sequence();
}
