#include "frontend/run_status.h"

#include <algorithm>
#include <string>

#include "display/voice_text.h"
#include "options/settings.h"
#include "sequence/time_line.h"

namespace {

int64_t wrap_day(int64_t t) { return ((t % DAY_MS) + DAY_MS) % DAY_MS; }

// The clock time the run loop started from: a whole-day plot of a run that
// follows the clock starts at 00:00 and marks the start as its present.
int32_t start_clock(const PlotSpan& span) {
  return span.present_ms >= 0 ? static_cast<int32_t>(span.present_ms)
                              : span.start_ms;
}

std::string hms(int64_t ms) {
  std::string text;
  append_hms(text, static_cast<int32_t>(ms));
  return text;
}

}  // namespace

RunPicture picture_of_run(int32_t wall_ms) {
  RunPicture run;
  run.session = sample_session(span_of_run(wall_ms), PLOT_STEPS);
  run.clock_speed = std::max(settings.fast_mult, 1);
  run.to_file = settings.out_file != nullptr || settings.out_stdout != 0;
  return run;
}

RunMoment moment_of_run(const RunPicture& run, int32_t clock_ms) {
  const PlotSpan& span = run.session.span;
  RunMoment moment;
  // Session time, not output time: under -q 60 a minute of the line is a
  // minute of the axis under the playhead, which is what a listener reads.
  int64_t played = wrap_day(static_cast<int64_t>(clock_ms) - start_clock(span));
  if (span.limited) {
    played = std::min(played, span.length_ms);
    // Up to the second, so that the two shown times add up to the length.
    moment.remaining_ms = (span.length_ms - played + 999) / 1000 * 1000;
  }
  moment.elapsed_ms = played;

  const std::vector<SessionSample>& samples = run.session.samples;
  const int64_t at = elapsed_of_clock(span, clock_ms);
  auto after = std::upper_bound(
      samples.begin(), samples.end(), at,
      [](int64_t t, const SessionSample& s) { return t < s.elapsed_ms; });
  if (after == samples.begin()) return moment;
  const SessionSample& before = *(after - 1);
  const int slot = loudest_tone_slot(before);
  if (slot < 0 || before.level[slot] <= 0) return moment;
  moment.tone_slot = slot;
  const Voice& from = before.voice[slot];
  moment.carrier = from.carr;
  moment.beat = from.res;
  if (after != samples.end() && after->voice[slot].type == from.type &&
      after->elapsed_ms > before.elapsed_ms) {
    const Voice& to = after->voice[slot];
    const double f = static_cast<double>(at - before.elapsed_ms) /
                     static_cast<double>(after->elapsed_ms - before.elapsed_ms);
    moment.carrier += f * (to.carr - from.carr);
    moment.beat += f * (to.res - from.res);
  }
  return moment;
}

QString run_status_text(const RunPicture& run, int32_t clock_ms, bool ended) {
  const RunMoment moment = moment_of_run(run, clock_ms);
  std::string text = hms(clock_ms);
  text += "   elapsed " + hms(moment.elapsed_ms);
  if (moment.remaining_ms >= 0 && !ended)
    text += "   remaining " + hms(moment.remaining_ms);
  QString line = QString::fromStdString(text);
  if (moment.tone_slot >= 0)
    line += QStringLiteral("   carrier %1 Hz, beat %2 Hz")
                .arg(moment.carrier, 0, 'f', 2)
                .arg(moment.beat, 0, 'f', 2);
  return line;
}
