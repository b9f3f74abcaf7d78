// Channel set-up, once per block: find the period that holds the engine
// clock, interpolate its tone-sets into the 16 channels, limit the summed
// amplitude when compensation is in force, and turn every voice into the
// integers of the sample loop.  All floating point of synthesis is here; the
// order of every double operation is kept as written, because renders are
// compared sample for sample.
#include "engine/channels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/display.h"
#include "engine/compensation.h"
#include "engine/engine_clock.h"
#include "engine/fixed_point.h"
#include "options/settings.h"

Channel channels[VOICE_COUNT];
double spin_limit_us;

namespace {

// Moves cur_period forward to the period that holds now_ms.  Returns whether
// it moved.  A clock outside every period (only a clock outside 0..D could
// be) stops the walk after one round instead of spinning for ever.
bool find_current_period(bool show_changes) {
  bool changed = false;
  const Period* first = cur_period;
  while (!period_holds(cur_period, now_ms)) {
    cur_period = cur_period->next;
    changed = true;
    if (show_changes) {
      // Blank the old status line so the period text starts on a clean one.
      if (prev_status_len != 0) {
        std::fprintf(stderr, "%*s\r", prev_status_len, "");
        prev_status_len = 0;
      }
      show_period();
      show_channel_status(nullptr);
    }
    if (cur_period == first) break;
  }
  return changed;
}

// Interpolates one slot by the start voice's type; v holds the channel's
// previous voice, whose fields a type does not interpolate stay.
void interpolate_voice(Voice& v, const Voice& s, const Voice& e, double t,
                       double u, double spin_limit) {
  v.type = s.type;
  switch (s.type) {
    case VOICE_PINK:
    case VOICE_MIX:
    case VOICE_WHITE:
    case VOICE_BROWN:
      v.amp = e.amp * t + u * s.amp;
      break;
    case VOICE_BELL:
      v.amp = s.amp;
      v.carr = s.carr;
      break;
    case VOICE_SPIN:
      v.amp = e.amp * t + u * s.amp;
      v.carr = e.carr * t + u * s.carr;
      v.res = e.res * t + u * s.res;
      if (v.carr > spin_limit) v.carr = spin_limit;
      if (v.carr < -spin_limit) v.carr = -spin_limit;
      break;
    default:  // binaural, iso, mono, waveform, off and unknown codes
      v.amp = e.amp * t + u * s.amp;
      v.carr = e.carr * t + u * s.carr;
      v.res = e.res * t + u * s.res;
      break;
  }
}

// Isochronic and monaural tones are compensated as binaural ones are, by
// one factor: that of their carrier.
bool compensated_by_carrier(int32_t type) {
  return type == VOICE_ISOCHRONIC || type == VOICE_MONAURAL;
}

// Keeps the summed amplitude at or below 100 %: binaural voices, weighted by
// their larger ear factor, keep their level unless they alone exceed it
// (isochronic and monaural tones count with them, weighted by their
// carrier's factor); the other voices share what is left.
void limit_amplitudes(Voice voices[VOICE_COUNT]) {
  double binaural = 0.0;
  double others = 0.0;
  for (int i = 0; i < VOICE_COUNT; i++) {
    const Voice& v = voices[i];
    if (v.type == VOICE_BINAURAL) {
      double fl = v.carr + v.res * 0.5;
      double fr = v.carr - v.res * 0.5;
      binaural += v.amp * std::max(comp_amplitude(fl), comp_amplitude(fr));
    } else if (compensated_by_carrier(v.type)) {
      binaural += v.amp * comp_amplitude(v.carr);
    } else if (v.type != VOICE_OFF) {
      others += v.amp;
    }
  }
  if (!(binaural + others > 4096.0)) return;
  double kb = binaural > 4096.0 ? 4096 / binaural : 1.0;
  // With nothing else on (others == 0) there is nothing to scale; 0 keeps
  // the division defined.
  double ko = others != 0.0 ? (4096 - kb * binaural) / others : 0.0;
  for (int i = 0; i < VOICE_COUNT; i++) {
    Voice& v = voices[i];
    if (v.type == VOICE_BINAURAL || compensated_by_carrier(v.type))
      v.amp *= kb;
    else if (v.type != VOICE_OFF)
      v.amp *= ko;
  }
}

void set_integers(Channel& ch, bool period_changed, bool compensate) {
  const int rate = settings.rate;
  const double r = rate;
  const Voice& v = ch.voice;
  switch (ch.type) {
    case VOICE_BINAURAL: {
      double fl = v.carr + v.res * 0.5;
      double fr = v.carr - v.res * 0.5;
      double left, right;
      ear_levels(v, compensate, &left, &right);
      ch.amp1 = trunc_saturate(left);
      ch.amp2 = trunc_saturate(right);
      ch.inc1 = trunc_increment((1 / r) * fl * PHASE_CYCLE);
      ch.inc2 = trunc_increment((1 / r) * fr * PHASE_CYCLE);
      break;
    }
    case VOICE_PINK:
    case VOICE_MIX:
    case VOICE_WHITE:
    case VOICE_BROWN:
      ch.amp1 = trunc_saturate(v.amp);
      break;
    case VOICE_ISOCHRONIC: {
      // The carrier, gated at the pulse rate; a negative rate pulses as
      // the positive one does.
      double left, right;
      ear_levels(v, compensate, &left, &right);
      ch.amp1 = trunc_saturate(left);
      ch.inc1 = trunc_increment(v.carr / r * PHASE_CYCLE);
      ch.inc2 = trunc_increment(std::fabs(v.res) / r * PHASE_CYCLE);
      break;
    }
    case VOICE_MONAURAL: {
      // Two tones in both ears, each at half the level, so that their sum
      // peaks at the voice's amplitude.
      double left, right;
      ear_levels(v, compensate, &left, &right);
      ch.amp1 = trunc_saturate(left * 0.5);
      ch.inc1 = trunc_increment((v.carr + v.res * 0.5) / r * PHASE_CYCLE);
      ch.inc2 = trunc_increment((v.carr - v.res * 0.5) / r * PHASE_CYCLE);
      break;
    }
    case VOICE_BELL:
      ch.amp1 = trunc_saturate(v.amp);
      ch.inc1 = trunc_increment(v.carr / r * PHASE_CYCLE);
      if (period_changed) {
        ch.off2 = ch.amp1;      // strike: the current amplitude
        ch.inc2 = rate / 20;    // and the decay countdown
      }
      break;
    case VOICE_SPIN:
      ch.amp1 = trunc_saturate(v.amp);
      ch.inc1 = trunc_increment(v.res / r * PHASE_CYCLE);
      // 2^24 / 524287 * 1e-6: times a sine value, shifted right by 24, the
      // swing in samples (width in microseconds * rate / 1e6).
      ch.inc2 = trunc_saturate(r * v.carr * 3.2000061035272667e-05);
      break;
    default:  // waveform, and off or unknown (computed, never played)
      ch.amp1 = trunc_saturate(v.amp);
      ch.inc1 = trunc_increment((v.carr + v.res * 0.5) / r * PHASE_CYCLE);
      ch.inc2 = trunc_increment((v.carr - v.res * 0.5) / r * PHASE_CYCLE);
      // One ear runs through the table backwards.
      if (ch.inc1 > ch.inc2)
        ch.inc2 = negate_wrapping(ch.inc2);
      else
        ch.inc1 = negate_wrapping(ch.inc1);
      break;
  }
}

}  // namespace

bool period_holds(const Period* p, int32_t now) {
  // b > a: a <= now < b.  Otherwise the period crosses midnight (or, with
  // b == a, lasts the whole day): now >= a or now < b.
  int32_t a = p->time;
  int32_t b = p->next->time;
  if (b > a) return a <= now && now < b;
  return now >= a || now < b;
}

const Period* find_period(const Period* p, int32_t now) {
  const Period* first = p;
  while (!period_holds(p, now)) {
    p = p->next;
    if (p == first) break;
  }
  return p;
}

void sample_voices(const Period& p, int32_t now, double spin_limit,
                   Voice voices[VOICE_COUNT]) {
  int32_t elapsed = now - p.time;
  if (elapsed < 0) elapsed += DAY_MS;
  int32_t length = p.next->time - p.time;
  if (length <= 0) length += DAY_MS;
  double t = static_cast<double>(elapsed) / static_cast<double>(length);
  double u = 1 - t;

  for (int i = 0; i < VOICE_COUNT; i++)
    interpolate_voice(voices[i], p.start.voice[i], p.end.voice[i], t, u,
                      spin_limit);
  if (comp_point_count != 0) limit_amplitudes(voices);
}

void ear_levels(const Voice& v, bool compensate, double* left, double* right) {
  if (v.type == VOICE_BINAURAL && compensate) {
    *left = comp_amplitude(v.carr + v.res * 0.5) * v.amp;
    *right = comp_amplitude(v.carr - v.res * 0.5) * v.amp;
  } else if (compensated_by_carrier(v.type) && compensate) {
    *left = *right = comp_amplitude(v.carr) * v.amp;
  } else {
    *left = *right = v.amp;
  }
}

void setup_channels(bool show_changes) {
  if (!cur_period) return;
  bool changed = find_current_period(show_changes);

  Voice voices[VOICE_COUNT];
  for (int i = 0; i < VOICE_COUNT; i++) voices[i] = channels[i].voice;
  sample_voices(*cur_period, now_ms, spin_limit_us, voices);

  for (int i = 0; i < VOICE_COUNT; i++) {
    Channel& ch = channels[i];
    if (voices[i].type != ch.voice.type) {
      ch.type = voices[i].type;
      // Pink noise and the mix input have no phase to restart; for a bell
      // the zeroed amplitude also silences it until it is struck.
      if (ch.type != VOICE_PINK && ch.type != VOICE_MIX) {
        ch.off1 = 0;
        ch.off2 = 0;
      }
    }
    ch.voice = voices[i];
  }

  bool compensate = comp_point_count != 0;
  for (Channel& ch : channels) set_integers(ch, changed, compensate);
}

void show_channel_status(const char* extra) {
  // The display takes plain voices, so that it needs nothing of the engine.
  Voice voices[VOICE_COUNT];
  for (int i = 0; i < VOICE_COUNT; ++i) voices[i] = channels[i].voice;
  show_status(voices, extra);
}
