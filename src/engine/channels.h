// The 16 synthesis channels and their set-up from the current period.
#ifndef TRELVO_ENGINE_CHANNELS_H_
#define TRELVO_ENGINE_CHANNELS_H_

#include <cstdint>

#include "sequence/model.h"

/// Runtime state of one synthesis channel (integers for the sample loop).
struct Channel {
  Voice voice;
  int32_t type;
  int32_t amp1;
  int32_t amp2;
  int32_t inc1;
  int32_t off1;
  int32_t inc2;
  int32_t off2;
};

// Channel i plays slot i of the tone-sets; phases carry on across blocks,
// periods and runs.
extern Channel channels[VOICE_COUNT];
// The widest swing of spinning noise, 127000000 / rate microseconds (127
// samples); the run loop sets it before the first set-up.
extern double spin_limit_us;

/// True when the clock lies in period p, which the time of p->next ends.
/// A period that is its own successor, or whose successor starts at the same
/// time, lasts the whole day.
bool period_holds(const Period* p, int32_t now);

/// The period that holds now, walking forward from p (p itself when it holds
/// it); stops after one round for a clock outside the day.  Changes nothing.
const Period* find_period(const Period* p, int32_t now);

/// The voices of period p at clock now, exactly as channel set-up makes
/// them: each slot takes the start tone-set's type and is interpolated by
/// it, spinning widths are clamped to +-spin_limit, and with compensation
/// points the summed amplitude is limited.  On entry voices holds what the
/// channels held before (fields a type does not interpolate keep those
/// values).  Reads the compensation table; writes nothing else, so the plot
/// samples a session with the very arithmetic that plays it.
void sample_voices(const Period& p, int32_t now, double spin_limit,
                   Voice voices[VOICE_COUNT]);

/// The level that each ear of a sampled voice plays at (4096 = 100 %): a
/// binaural voice times its ear's compensation factor when compensation
/// points exist, every other voice its amplitude in both ears.
void ear_levels(const Voice& v, bool compensate, double* left, double* right);

/// Moves cur_period forward to the period holding now_ms (showing each step
/// when show_changes is set), interpolates the voices, limits the summed
/// amplitude when compensation points exist, and computes the integers;
/// bells are struck only when the period changed.  Does nothing without a
/// ring.
void setup_channels(int show_changes);

#endif  // TRELVO_ENGINE_CHANNELS_H_
