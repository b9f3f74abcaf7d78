// Placeholder behaviour of the playback gain until the ramps are built: a
// fade stops at once and the volume is only remembered.
#include "engine/playback_gain.h"

#include <atomic>

#include "platform/stop_event.h"

namespace {
std::atomic<double> volume{1.0};
std::atomic<void (*)(double)> volume_listener{nullptr};
}  // namespace

void fade_out_and_stop(int) { stop_event_set(); }
void set_run_fade_in(int) {}
void set_playback_volume(double v) {
  volume.store(v < 0 ? 0 : v > 1 ? 1 : v);
}
double playback_volume() { return volume.load(); }
void set_playback_volume_listener(void (*listener)(double)) {
  volume_listener.store(listener);
}
