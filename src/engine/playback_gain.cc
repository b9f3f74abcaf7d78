// The gain stage of the engine's side: the fade-in of a run, the fade into a
// run's known end, and fade requests on runs that write files; plus the
// public door to volume and fades that both front ends use.
#include "engine/playback_gain.h"

#include <algorithm>
#include <atomic>

#include "output/device.h"
#include "output/device_gain.h"

namespace {

/// The engine's stage of the current run; the engine's thread only.
struct EngineGain {
  GainStage stage;
  int rate = 44100;
};

EngineGain engine;
std::atomic<int> next_fade_in_ms{0};
}  // namespace

void fade_out_and_stop(int ms) { gain_request_fade(ms); }

void set_run_fade_in(int ms) { next_fade_in_ms.store(std::max(0, ms)); }

void set_playback_volume(double v) {
  gain_set_volume(v);
  // A stream with a volume of its own carries it (the desktop's mixer shows
  // the same value); the software gain then stays at unity there.
  device_stream_set_volume(static_cast<double>(gain_volume()) / GAIN_ONE);
}

double playback_volume() {
  return static_cast<double>(gain_volume()) / GAIN_ONE;
}

void set_playback_volume_listener(void (*listener)(double)) {
  set_device_volume_listener(listener);
}

void set_stream_title(const std::string& title) {
  set_device_stream_title(title);
}

void playback_gain_start_run(const GainRunSetup& setup) {
  engine.stage = GainStage();
  engine.rate = setup.rate;
  const int64_t per_ms = setup.rate;  // frames x 1000 per ms
  if (int ms = next_fade_in_ms.exchange(0)) {
    engine.stage.fade_in.start = 0;
    engine.stage.fade_in.end = std::max<int64_t>(1, ms * per_ms / 1000);
    engine.stage.fade_in.rising = true;
  }
  if (setup.budget_frames > 0 && setup.end_fade_ms > 0) {
    const int64_t total = static_cast<int64_t>(setup.budget_frames);
    const int64_t length =
        std::max<int64_t>(1, setup.end_fade_ms * per_ms / 1000);
    engine.stage.end_fade.start = total - length;
    engine.stage.end_fade.end = total;
  }
  device_gain_start(setup.device ? GainRoute::kDevice : GainRoute::kEngine,
                    setup.rate, setup.bits);
}

int playback_gain_apply_block(int16_t* samples, int frames) {
  GainStage& s = engine.stage;
  if (gain_route() == GainRoute::kEngine) {
    if (int ms = gain_take_fade_request()) gain_start_fade(s, ms, engine.rate);
  }
  const int64_t first = s.frame;
  gain_stage_apply(s, samples, frames, 16);
  const GainRamp& f = s.fade_out;
  if (f.end > f.start && s.frame >= f.end) {
    gain_finish_fade();
    return static_cast<int>(std::clamp<int64_t>(f.end - first, 0, frames));
  }
  return frames;
}

bool playback_faded_out() { return gain_faded_out(); }

void playback_gain_end_run() { device_gain_end(); }
