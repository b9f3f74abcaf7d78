#include "plot/session_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/channels.h"
#include "engine/compensation.h"
#include "engine/engine_clock.h"
#include "options/settings.h"

namespace {

int64_t wrap_day(int64_t t) { return ((t % DAY_MS) + DAY_MS) % DAY_MS; }

// The run loop's start time, without reading the wall clock twice.
int32_t run_start(int32_t wall_ms) {
  int32_t t = settings.start_time_ms;
  if (t == -1) t = settings.from_start ? settings.first_time_ms : wall_ms;
  return static_cast<int32_t>(wrap_day(t));
}

bool is_tone(int32_t type) { return is_tone_voice(type); }

void note_kind(std::vector<int32_t>& kinds, int32_t type) {
  if (type == VOICE_OFF) return;
  if (std::find(kinds.begin(), kinds.end(), type) == kinds.end())
    kinds.push_back(type);
}

// The moments to sample: an even grid plus both sides of every boundary.
std::vector<int64_t> sample_times(const PlotSpan& span, int steps,
                                  const std::vector<int64_t>& boundaries) {
  std::vector<int64_t> times;
  if (steps < 2) steps = 2;
  for (int i = 0; i <= steps; i++)
    times.push_back(span.length_ms * i / steps);
  for (int64_t b : boundaries) {
    times.push_back(b - 1);
    times.push_back(b);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  // The run plays up to the span's end, not at it: the moment there belongs
  // to the next period (for a whole day, to the day's start again), so the
  // last moment drawn is the one before.
  while (!times.empty() && times.back() >= span.length_ms) times.pop_back();
  if (span.length_ms > 0) times.push_back(span.length_ms - 1);
  times.erase(std::remove_if(times.begin(), times.end(),
                             [](int64_t t) { return t < 0; }),
              times.end());
  return times;
}

// Where the sum passes 4096 between two samples of one period, the moment it
// crosses, taking the sum as linear in between.
int64_t crossing(const SessionSample& a, const SessionSample& b) {
  double da = a.sum - 4096.0;
  double db = b.sum - 4096.0;
  double f = da / (da - db);
  // A sum beyond any number (an absurd amplitude) has no crossing to find.
  if (!(f >= 0.0 && f <= 1.0)) return b.elapsed_ms;
  return a.elapsed_ms +
         static_cast<int64_t>(std::llround(f * (b.elapsed_ms - a.elapsed_ms)));
}

void find_clipping(SessionSamples& s) {
  bool over = false;
  int64_t from = 0;
  for (size_t i = 0; i < s.samples.size(); i++) {
    const SessionSample& cur = s.samples[i];
    bool now_over = passes_full_scale(cur.sum);
    if (now_over == over) continue;
    int64_t at = i == 0 ? cur.elapsed_ms : crossing(s.samples[i - 1], cur);
    if (now_over) {
      from = at;
    } else {
      s.clipping.push_back(Stretch{from, at});
    }
    over = now_over;
  }
  if (over && !s.samples.empty())
    s.clipping.push_back(Stretch{from, s.samples.back().elapsed_ms});
  // A bell struck loud enough clips at its strike, where it is loudest,
  // even when the voices under it do not.
  for (const BellStrike& b : s.strikes) {
    if (!passes_full_scale(b.sum)) continue;
    bool covered = std::any_of(s.clipping.begin(), s.clipping.end(), [&](const Stretch& c) {
      return c.from_ms <= b.elapsed_ms && b.elapsed_ms <= c.to_ms;
    });
    if (!covered) s.clipping.push_back(Stretch{b.elapsed_ms, b.elapsed_ms});
  }
  std::sort(s.clipping.begin(), s.clipping.end(),
            [](const Stretch& a, const Stretch& b) { return a.from_ms < b.from_ms; });
}

}  // namespace

PlotSpan span_of_run(int32_t wall_ms) {
  PlotSpan span;
  const int fast = settings.fast_mult;
  span.follows_clock = fast == 0;
  span.start_ms = run_start(wall_ms);
  int64_t length = 0;
  if (settings.run_to_end) {
    // -E overrides -L; a span of 0 is a run without end.
    length = wrap_day(static_cast<int64_t>(settings.last_time_ms) -
                      span.start_ms);
  } else if (settings.length_ms > 0) {
    length = static_cast<int64_t>(settings.length_ms) * std::max(fast, 1);
  }
  if (length > 0) {
    span.limited = true;
    span.length_ms = std::min<int64_t>(length, DAY_MS);
    return span;
  }
  span.length_ms = DAY_MS;
  if (span.follows_clock) {
    span.present_ms = span.start_ms;
    span.start_ms = 0;
  }
  return span;
}

int32_t clock_of_elapsed(const PlotSpan& span, int64_t elapsed_ms) {
  return static_cast<int32_t>(wrap_day(span.start_ms + elapsed_ms));
}

int64_t elapsed_of_clock(const PlotSpan& span, int32_t clock_ms) {
  return wrap_day(static_cast<int64_t>(clock_ms) - span.start_ms);
}

SessionSamples sample_session(const PlotSpan& span, int steps) {
  SessionSamples s;
  s.span = span;
  if (!cur_period) return s;

  // Period starts inside the span (a one-entry ring has no boundary).
  if (cur_period->next != cur_period) {
    const Period* p = cur_period;
    do {
      int64_t e = wrap_day(static_cast<int64_t>(p->time) - span.start_ms);
      if (e > 0 && e < span.length_ms) s.boundaries.push_back(e);
      p = p->next;
    } while (p != cur_period);
    std::sort(s.boundaries.begin(), s.boundaries.end());
    s.boundaries.erase(std::unique(s.boundaries.begin(), s.boundaries.end()),
                       s.boundaries.end());
  }
  for (const TimeLineName& line : time_line_names) {
    int64_t e = wrap_day(static_cast<int64_t>(line.time) - span.start_ms);
    if (e < span.length_ms) s.labels.push_back(PlotLabel{e, line.name});
  }
  std::stable_sort(s.labels.begin(), s.labels.end(),
                   [](const PlotLabel& a, const PlotLabel& b) {
                     return a.elapsed_ms < b.elapsed_ms;
                   });

  const double spin_limit = 127000000.0 / settings.rate;
  const bool compensate = comp_point_count != 0;
  // As the run loop's first set-up: from the ring's head to the period that
  // holds the start, a move that strikes that period's bells.
  const Period* period = cur_period;
  // The day of a clock-following run is drawn from 00:00, where no run
  // begins: a bell strikes there only when a period begins there.
  if (span.present_ms >= 0) period = find_period(period, DAY_MS - 1);
  Voice voices[VOICE_COUNT] = {};
  for (int64_t e : sample_times(span, steps, s.boundaries)) {
    int32_t clock = clock_of_elapsed(span, e);
    const Period* held = find_period(period, clock);
    bool changed = held != period;
    period = held;
    sample_voices(*period, clock, spin_limit, voices);

    SessionSample sample;
    sample.elapsed_ms = e;
    double sum_left = 0.0, sum_right = 0.0;
    for (int i = 0; i < VOICE_COUNT; i++) {
      const Voice& v = voices[i];
      sample.voice[i] = v;
      sample.level[i] = 0.0;
      note_kind(s.kinds[i], v.type);
      if (v.type == VOICE_OFF || v.type == VOICE_BELL) continue;
      double left, right;
      ear_levels(v, compensate, &left, &right);
      left = std::fabs(left);
      right = std::fabs(right);
      sample.level[i] = std::max(left, right);
      sum_left += left;
      sum_right += right;
    }
    sample.sum = std::max(sum_left, sum_right);
    if (changed) {
      for (int i = 0; i < VOICE_COUNT; i++) {
        const Voice& v = voices[i];
        if (v.type != VOICE_BELL) continue;
        double level = std::fabs(v.amp);
        s.strikes.push_back(
            BellStrike{e, i, level, v.carr, sample.sum + level});
      }
    }
    s.samples.push_back(sample);
  }
  find_clipping(s);
  return s;
}

bool passes_full_scale(double sum) {
  // Limiting under -c brings a sum to 100 % give or take the last bit of a
  // double; the engine's integer amplitudes make that exactly full scale.
  return sum > 4096.0 * (1 + 1e-9);
}

const SessionSample* sample_at(const SessionSamples& session,
                               int64_t elapsed_ms) {
  const auto& v = session.samples;
  auto it = std::upper_bound(
      v.begin(), v.end(), elapsed_ms,
      [](int64_t t, const SessionSample& s) { return t < s.elapsed_ms; });
  if (it == v.begin()) return nullptr;
  return &*(it - 1);
}

int loudest_tone_slot(const SessionSample& sample) {
  int best = -1;
  for (int i = 0; i < VOICE_COUNT; i++) {
    if (!is_tone(sample.voice[i].type)) continue;
    if (best < 0 || sample.level[i] > sample.level[best]) best = i;
  }
  return best;
}

std::string voice_kind_name(int32_t type) {
  switch (type) {
    case VOICE_OFF: return "off";
    case VOICE_BINAURAL: return "binaural";
    case VOICE_PINK: return "pink";
    case VOICE_BELL: return "bell";
    case VOICE_SPIN: return "spin";
    case VOICE_MIX: return "mix";
    case VOICE_ISOCHRONIC: return "isochronic";
    case VOICE_MONAURAL: return "monaural";
    case VOICE_WHITE: return "white";
    case VOICE_BROWN: return "brown";
    default: break;
  }
  if (is_wave_voice(type)) {
    char text[8];
    std::snprintf(text, sizeof text, "wave%02d", -1 - type);
    return text;
  }
  return "unknown";
}
