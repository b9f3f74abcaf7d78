// A sound device for tests: plays queued buffers on its own thread at a
// chosen speed, records every byte it played, and refuses to open, grants
// another format, fails or hangs mid-run, or hangs in its close on cue.
#ifndef TRELVO_OUTPUT_SIMULATED_DEVICE_H_
#define TRELVO_OUTPUT_SIMULATED_DEVICE_H_

#include <cstdint>
#include <string>
#include <vector>

/// How the simulated device behaves from its next open on.
struct SimulatedDeviceConfig {
  // Playing speed as a multiple of real time (1 = a 185 ms block takes
  // 185 ms); 0 or less plays each buffer the moment it is queued.
  double speed = 0;
  // When set, a buffer is played only once simulated_device_release allows
  // it, so a test decides exactly when each buffer becomes free again.
  bool manual = false;
  // Non-empty: open fails with this text.
  std::string refuse_open;
  // The format in effect; 0 grants what was asked.
  int granted_channels = 0;
  int granted_bits = 0;
  // After this many buffers of one open have been played, the device stops
  // and reports fail_text as its fault (a server that died); -1 never.
  int fail_after_buffers = -1;
  std::string fail_text = "the simulated device failed";
  // After this many buffers, the device silently stops consuming (a stream
  // that hangs without saying so); -1 never.
  int hang_after_buffers = -1;
  // A close never returns, as a library waiting on a stopped sound server
  // does; the close watchdog must end the process.
  bool close_hangs = false;
  // Keep the played bytes (lengths and counts are always kept).
  bool record_bytes = true;
};

/// What the simulated device has seen since use_simulated_device.
struct SimulatedDeviceRecord {
  int opens = 0;              // successful opens
  int closes = 0;             // closes of an open device
  int drained_closes = 0;     // of those, closes with drain set
  int open_channels = 0;      // the format of the latest open
  int open_rate = 0;
  int open_bits = 0;
  int prepared = 0;           // prepare calls
  int queued = 0;             // buffers accepted for playing
  int played = 0;             // buffers played to their end
  int dropped = 0;            // buffers still queued at an abortive close
  std::vector<uint32_t> played_lengths;  // byte count of each played buffer
  std::vector<uint8_t> played_bytes;     // all played data, in order
};

/// Installs the simulated device as the backend for the next open_output and
/// clears its record.
void use_simulated_device(const SimulatedDeviceConfig& config);

/// A copy of the record, taken under the device's lock.
SimulatedDeviceRecord simulated_device_record();

/// Manual mode: lets `buffers` more queued buffers be played.
void simulated_device_release(int buffers);

/// Waits until at least `count` buffers have been queued in all since
/// use_simulated_device, for at most timeout_ms; returns whether they were.
bool simulated_device_wait_queued(int count, int timeout_ms);

/// Waits until at least `count` buffers have been played in all since
/// use_simulated_device, for at most timeout_ms; returns whether they were.
bool simulated_device_wait_played(int count, int timeout_ms);

#endif  // TRELVO_OUTPUT_SIMULATED_DEVICE_H_
