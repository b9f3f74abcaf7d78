#include "frontend/engine_clock_probe.h"

#include <atomic>

#include "output/device.h"
#include "sequence/model.h"

namespace {

std::atomic<int32_t> probed_clock{-1};
std::atomic<bool> probing{false};

// The output opens, and says so in the log, before the run loop sets its
// clock: until now_ms moves off the value it had when the probe was made, or
// a block is queued, a line publishes nothing.  Worker only.
int32_t clock_before_run = 0;
bool clock_set = false;

// The backend the probe forwards to.  Only the worker sets it, and only one
// worker runs at a time; it outlives the probe, since the output keeps a
// pointer to the wrapper until it is closed.
const DeviceBackend* inner = nullptr;

std::string probe_open(const DeviceFormat& asked, DeviceFormat* granted) {
  return inner->open(asked, granted);
}
void probe_prepare(WaveBuffer* buffer) { inner->prepare(buffer); }
bool probe_queue(WaveBuffer* buffer) {
  clock_set = true;  // blocks are made only once the clock is set
  publish_engine_clock();
  return inner->queue(buffer);
}
void probe_play() { inner->play(); }
std::string probe_fault() { return inner->fault(); }
uint64_t probe_progress() { return inner->progress(); }
void probe_close(bool drain) { inner->close(drain); }

// Its name is the inner backend's, filled in when the probe is made.
DeviceBackend probe_backend = {nullptr,    probe_open,  probe_prepare,
                               probe_queue, probe_play, probe_fault,
                               probe_progress, probe_close};

}  // namespace

void publish_engine_clock() {
  if (!probing.load()) return;
  if (!clock_set && now_ms == clock_before_run) return;
  clock_set = true;
  probed_clock.store(now_ms);
}

int32_t probed_engine_clock() { return probed_clock.load(); }

void forget_engine_clock() { probed_clock.store(-1); }

EngineClockProbe::EngineClockProbe() {
  clock_before_run = now_ms;
  clock_set = false;
  inner = &current_device_backend();
  probe_backend.name = inner->name;
  set_device_backend(&probe_backend);
  probing.store(true);
}

EngineClockProbe::~EngineClockProbe() {
  probing.store(false);
  set_device_backend(inner);
}
