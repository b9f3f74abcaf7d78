// The ramp arithmetic shared by the engine's gain stage and the device's,
// the fade request, and the device-side stage.
#include "output/device_gain.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/stop_event.h"

namespace {

std::atomic<int> pending_fade_ms{0};
// Between device_gain_start and device_gain_end: a run plays, and a fade
// request waits for its stage to take it.
std::atomic<bool> run_active{false};
std::atomic<int64_t> volume_q30{GAIN_ONE};
std::atomic<bool> faded_out{false};
std::atomic<GainRoute> route{GainRoute::kEngine};

/// The device-side stage: started by the engine's thread before the first
/// buffer is queued, then run only by the backend's thread.
struct DeviceGain {
  GainStage stage;
  int rate = 44100;
  int bits = 16;
  bool volume_taken = false;  // a run starts at the volume, not gliding to it
};

DeviceGain device;

// Moves the volume one frame on towards its target.
void glide_volume(GainStage& s) {
  if (s.volume == s.volume_target) return;
  if (s.volume_step <= 0) {
    s.volume = s.volume_target;
  } else if (s.volume < s.volume_target) {
    s.volume = std::min(s.volume_target, s.volume + s.volume_step);
  } else {
    s.volume = std::max(s.volume_target, s.volume - s.volume_step);
  }
}

// The product of the stage's gains at one frame.
int64_t stage_gain(const GainStage& s, int64_t frame) {
  int64_t g = ramp_gain(s.fade_in, frame);
  g = g * ramp_gain(s.fade_out, frame) >> 30;
  g = g * ramp_gain(s.end_fade, frame) >> 30;
  return g * s.volume >> 30;
}

bool ramp_unity_over(const GainRamp& r, int64_t first, int64_t last) {
  if (r.end <= r.start) return true;
  if (r.rising) return first >= r.end;
  return last < r.start && r.from == GAIN_ONE;
}

// Whether every frame in [first, first + frames) is at unity gain.
bool unity_over(const GainStage& s, int64_t first, int64_t frames) {
  int64_t last = first + frames - 1;
  return s.volume == GAIN_ONE && s.volume_target == GAIN_ONE &&
         ramp_unity_over(s.fade_in, first, last) &&
         ramp_unity_over(s.fade_out, first, last) &&
         ramp_unity_over(s.end_fade, first, last);
}

}  // namespace

int64_t ramp_gain(const GainRamp& r, int64_t frame) {
  if (r.end <= r.start) return GAIN_ONE;
  const int64_t length = r.end - r.start;
  if (r.rising) {
    if (frame <= r.start) return 0;
    if (frame >= r.end) return GAIN_ONE;
    return static_cast<int64_t>(static_cast<__int128>(frame - r.start) *
                                GAIN_ONE / length);
  }
  if (frame <= r.start) return r.from;
  if (frame >= r.end) return 0;
  // 128-bit, since a ramp of hours at a high rate has a distance beyond
  // 2^33 frames, whose product with a gain no longer fits 64 bits.
  return static_cast<int64_t>(static_cast<__int128>(r.from) *
                              (r.end - frame) / length);
}

void gain_stage_apply(GainStage& s, void* samples, int64_t frames, int bits) {
  if (frames <= 0) return;
  if (unity_over(s, s.frame, frames)) {
    s.frame += frames;
    return;
  }
  if (bits == 8) {
    auto* b = static_cast<uint8_t*>(samples);
    for (int64_t i = 0; i < frames; i++) {
      glide_volume(s);
      int64_t g = stage_gain(s, s.frame + i);
      if (g == GAIN_ONE) continue;
      for (int c = 0; c < 2; c++) {
        int64_t v = int64_t{b[2 * i + c]} - 128;
        b[2 * i + c] = static_cast<uint8_t>((v * g >> 30) + 128);
      }
    }
  } else {
    auto* p = static_cast<int16_t*>(samples);
    for (int64_t i = 0; i < frames; i++) {
      glide_volume(s);
      int64_t g = stage_gain(s, s.frame + i);
      if (g == GAIN_ONE) continue;
      for (int c = 0; c < 2; c++)
        p[2 * i + c] = static_cast<int16_t>(p[2 * i + c] * g >> 30);
    }
  }
  s.frame += frames;
}

void gain_request_fade(int ms) {
  if (ms <= 0 || !run_active.load()) {
    stop_event_set();
    return;
  }
  int current = pending_fade_ms.load();
  while ((current == 0 || ms < current) &&
         !pending_fade_ms.compare_exchange_weak(current, ms)) {
  }
}

int gain_take_fade_request() { return pending_fade_ms.exchange(0); }

void gain_set_volume(double v) {
  if (!(v >= 0)) v = 0;  // NaN too
  if (v > 1) v = 1;
  volume_q30.store(static_cast<int64_t>(std::llround(v * GAIN_ONE)));
}

int64_t gain_volume() { return volume_q30.load(); }

void gain_start_fade(GainStage& s, int ms, int rate) {
  const int64_t length =
      std::max<int64_t>(1, static_cast<int64_t>(ms) * rate / 1000);
  const int64_t end = s.frame + length;
  GainRamp& f = s.fade_out;
  const bool running = f.end > f.start && s.frame > f.start;
  if (running && f.end <= end) return;
  int64_t level = ramp_gain(f, s.frame);
  f.start = s.frame;
  f.end = end;
  f.from = level;
  f.rising = false;
}

void device_gain_start(GainRoute r, int rate, int bits) {
  device.stage = GainStage();
  device.stage.volume_step = std::max<int64_t>(
      1, GAIN_ONE / (std::max<int64_t>(1, rate) * VOLUME_GLIDE_MS / 1000));
  device.rate = rate;
  device.bits = bits;
  device.volume_taken = false;
  pending_fade_ms.store(0);
  faded_out.store(false);
  route.store(r, std::memory_order_release);
  run_active.store(true);
}

void device_gain_end() {
  run_active.store(false);
  pending_fade_ms.store(0);
}

GainRoute gain_route() { return route.load(std::memory_order_acquire); }

size_t device_gain_apply(uint8_t* bytes, size_t n, bool with_volume) {
  GainStage& s = device.stage;
  const size_t frame_bytes = device.bits == 8 ? 2 : 4;
  if (faded_out.load(std::memory_order_relaxed)) {
    std::memset(bytes, device.bits == 8 ? 0x80 : 0, n);
    return 0;
  }
  if (gain_route() == GainRoute::kDevice) {
    if (int ms = gain_take_fade_request()) gain_start_fade(s, ms, device.rate);
  }
  s.volume_target = with_volume ? gain_volume() : GAIN_ONE;
  if (!device.volume_taken) {
    s.volume = s.volume_target;
    device.volume_taken = true;
  }
  const int64_t frames = static_cast<int64_t>(n / frame_bytes);
  const int64_t first = s.frame;
  gain_stage_apply(s, bytes, frames, device.bits);
  const GainRamp& f = s.fade_out;
  if (f.end > f.start && s.frame >= f.end) {
    // Everything from the ramp's end on is silence already; say how much of
    // this piece is still heard.
    size_t heard = static_cast<size_t>(std::max<int64_t>(0, f.end - first)) *
                   frame_bytes;
    gain_finish_fade();
    return std::min(heard, n);
  }
  return n;
}

int64_t device_gain_fade_end() {
  const GainRamp& f = device.stage.fade_out;
  return f.end > f.start ? f.end : -1;
}

bool gain_faded_out() { return faded_out.load(); }

void gain_finish_fade() {
  faded_out.store(true);
  stop_event_set();
}
