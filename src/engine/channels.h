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

extern Channel channels[VOICE_COUNT];
extern double spin_limit_us;

/// Moves cur_period to the period holding now_ms (showing each change when
/// show_changes is set), interpolates the voices and computes the integers.
void setup_channels(int show_changes);

#endif  // TRELVO_ENGINE_CHANNELS_H_
