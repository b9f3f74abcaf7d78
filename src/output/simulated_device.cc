/*
 * A sound device backend that plays queued buffers on its own thread and records what happened to
 * them. The function table simulated_backend takes in opens, queued buffers and closes, the thread
 * works through the queue from its front, and tests steer and watch it through the functions at
 * the end. They share one structure with a mutex, and one condition variable announces a new
 * buffer, a credit, a played buffer or a stop. use_simulated_device comes first, and an open
 * device must be closed before it is opened again.
 */
#include "output/simulated_device.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "output/device.h"
#include "output/device_gain.h"

namespace {

/// Everything the simulated device keeps between calls; one instance.  A
/// mutex is fine here: the real writer/backend contract stays lock-free, this
/// is only a stand-in that must be easy to reason about in tests.
struct SimulatedDevice {
  std::mutex lock;
  std::condition_variable changed;
  SimulatedDeviceConfig config;
  SimulatedDeviceRecord record;
  std::thread player;
  std::deque<WaveBuffer*> queue;
  bool open = false;
  bool stopping = false;
  bool consuming = true;     // false once failed or hung
  std::string fault;
  int credits = 0;           // manual mode: buffers allowed to play
  // Starts again at 0 with each open, while record.played counts on across opens.
  int played_this_open = 0;
  int bytes_per_second = 0;
  uint64_t ticks = 0;
};

SimulatedDevice sim;

// Holds the lock except inside its two waits, so other threads can queue, release or close only
// while it waits.
void play_loop() {
  std::unique_lock<std::mutex> held(sim.lock);
  for (;;) {
    sim.changed.wait(held, [] {
      return sim.stopping ||
             (sim.consuming && !sim.queue.empty() &&
              (!sim.config.manual || sim.credits > 0));
    });
    // A stop wins over buffers still queued; sim_close counts those as dropped.
    if (sim.stopping) return;
    WaveBuffer* buffer = sim.queue.front();
    if (sim.config.manual) --sim.credits;
    // At 44100 Hz, stereo, 16 bits, bytes_per_second is 176400, so a 32768-byte buffer takes about
    // 186 ms at speed 1 and 93 ms at speed 2. A speed of 0 skips the wait.
    if (sim.config.speed > 0 && sim.bytes_per_second > 0) {
      auto length = std::chrono::duration<double>(
          buffer->buffer_length / (sim.bytes_per_second * sim.config.speed));
      // An abortive close must not wait for the buffer to finish.
      sim.changed.wait_for(held, length, [] { return sim.stopping; });
      // The buffer is still at the front of the queue, so sim_close counts it as dropped, not as
      // played.
      if (sim.stopping) return;
    }
    sim.queue.pop_front();
    // As a real backend does: the fade and the volume on the bytes as they
    // are played, and the rest of the queue dropped once a fade is silent.
    uint32_t heard = static_cast<uint32_t>(device_gain_apply(
        buffer->data, buffer->buffer_length, /*with_volume=*/true));
    // Fewer bytes than the buffer holds means the fade ended inside it. The shortened length is
    // what gets recorded, and the buffers behind it are marked done without being played.
    if (heard < buffer->buffer_length) {
      buffer->buffer_length = heard;
      for (WaveBuffer* rest : sim.queue)
        rest->flags.store(WAVE_BUFFER_DONE, std::memory_order_release);
      sim.record.dropped += static_cast<int>(sim.queue.size());
      sim.queue.clear();
    }
    sim.record.played++;
    sim.record.played_lengths.push_back(buffer->buffer_length);
    if (sim.config.record_bytes)
      sim.record.played_bytes.insert(sim.record.played_bytes.end(),
                                     buffer->data,
                                     buffer->data + buffer->buffer_length);
    // Comes after the recording, since the buffer may be reused once it is marked done. The
    // release order lets a thread that reads the flag with acquire see the new length and data
    // too.
    buffer->flags.store(WAVE_BUFFER_DONE, std::memory_order_release);
    ++sim.played_this_open;
    // The count is at least 1 here, so -1 never matches.
    if (sim.played_this_open == sim.config.fail_after_buffers) {
      sim.consuming = false;
      sim.fault = sim.config.fail_text;
    }
    // Unlike a failure this leaves the fault empty; only sim_progress standing still shows it.
    if (sim.played_this_open == sim.config.hang_after_buffers)
      sim.consuming = false;
    sim.changed.notify_all();
  }
}

std::string sim_open(const DeviceFormat& asked, DeviceFormat* granted) {
  std::lock_guard<std::mutex> held(sim.lock);
  // A refusal returns before any state or count changes.
  if (!sim.config.refuse_open.empty()) return sim.config.refuse_open;
  *granted = asked;
  if (sim.config.granted_channels) granted->channels = sim.config.granted_channels;
  if (sim.config.granted_bits) granted->bits = sim.config.granted_bits;
  sim.record.opens++;
  sim.record.open_channels = asked.channels;
  sim.record.open_rate = asked.rate;
  sim.record.open_bits = asked.bits;
  sim.open = true;
  sim.stopping = false;
  sim.consuming = true;
  sim.fault.clear();
  sim.queue.clear();
  sim.played_this_open = 0;
  sim.bytes_per_second = asked.rate * asked.channels * asked.bits / 8;
  // The new thread blocks on the lock until this function returns. The previous thread must have
  // been joined by sim_close, since assigning over a joinable std::thread ends the process.
  sim.player = std::thread(play_loop);
  return "";
}

void sim_prepare(WaveBuffer*) {
  std::lock_guard<std::mutex> held(sim.lock);
  sim.record.prepared++;
}

bool sim_queue(WaveBuffer* buffer) {
  std::lock_guard<std::mutex> held(sim.lock);
  if (!sim.open) return false;
  buffer->flags.store(0, std::memory_order_relaxed);
  sim.queue.push_back(buffer);
  sim.record.queued++;
  sim.changed.notify_all();
  return true;
}

// Nothing to start: the thread plays as soon as a buffer is queued and, in manual mode, a credit
// is there.
void sim_play() {}

std::string sim_fault() {
  std::lock_guard<std::mutex> held(sim.lock);
  return sim.fault;
}

// The value grows by one per call while the device consumes, so two equal results in a row mean it
// has failed or hung.
uint64_t sim_progress() {
  std::lock_guard<std::mutex> held(sim.lock);
  // A working device keeps consuming (silence when nothing is queued).
  if (sim.consuming) ++sim.ticks;
  return sim.ticks;
}

void sim_close(bool drain) {
  {
    // The lock is given up before the join, because the thread needs it to wake and see the stop.
    std::lock_guard<std::mutex> held(sim.lock);
    if (!sim.open) return;
    sim.stopping = true;
    sim.changed.notify_all();
  }
  // Set up before the simulated hang, so that the hang falls under its deadline.
  CloseWatchdog watchdog(CLOSE_DEADLINE_MS, /*announce=*/drain);
  if (sim.config.close_hangs)
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  sim.player.join();
  std::lock_guard<std::mutex> held(sim.lock);
  sim.record.dropped += static_cast<int>(sim.queue.size());
  sim.queue.clear();
  sim.record.closes++;
  if (drain) sim.record.drained_closes++;
  sim.open = false;
  sim.changed.notify_all();
}

const DeviceBackend simulated_backend = {
    "simulated", sim_open,  sim_prepare,  sim_queue,
    sim_play,    sim_fault, sim_progress, sim_close};

// Works for counters whose change is followed by a notify under the lock, as with queued and
// played; prepared changes without one.
bool wait_for_count(int SimulatedDeviceRecord::*field, int count,
                    int timeout_ms) {
  std::unique_lock<std::mutex> held(sim.lock);
  return sim.changed.wait_for(held, std::chrono::milliseconds(timeout_ms),
                              [&] { return sim.record.*field >= count; });
}

}  // namespace

void use_simulated_device(const SimulatedDeviceConfig& config) {
  // Must run before the lock is taken, as the mutex is not recursive, and before the config is
  // replaced, as the old thread still reads it. It returns at once when nothing is open.
  sim_close(false);  // a device left open by an earlier test stops here
  {
    std::lock_guard<std::mutex> held(sim.lock);
    sim.config = config;
    sim.record = SimulatedDeviceRecord();
    sim.credits = 0;
    sim.ticks = 0;
  }
  set_device_backend(&simulated_backend);
}

SimulatedDeviceRecord simulated_device_record() {
  std::lock_guard<std::mutex> held(sim.lock);
  return sim.record;
}

void simulated_device_release(int buffers) {
  std::lock_guard<std::mutex> held(sim.lock);
  sim.credits += buffers;
  sim.changed.notify_all();
}

bool simulated_device_wait_queued(int count, int timeout_ms) {
  return wait_for_count(&SimulatedDeviceRecord::queued, count, timeout_ms);
}

bool simulated_device_wait_played(int count, int timeout_ms) {
  return wait_for_count(&SimulatedDeviceRecord::played, count, timeout_ms);
}
