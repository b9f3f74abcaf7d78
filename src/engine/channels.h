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

/// Moves cur_period forward to the period holding now_ms (showing each step
/// when show_changes is set), interpolates the voices, limits the summed
/// amplitude when compensation points exist, and computes the integers;
/// bells are struck only when the period changed.  Does nothing without a
/// ring.
void setup_channels(int show_changes);

#endif  // TRELVO_ENGINE_CHANNELS_H_
