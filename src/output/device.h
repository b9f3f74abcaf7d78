// The small device interface the block writer plays through, and the buffer
// record it shares with a backend.  A backend opens the default output for a
// format, takes prepared buffers in queue order, and sets a buffer's done flag
// once it has played the whole buffer; the writer only ever polls those flags.
#ifndef TRELVO_OUTPUT_DEVICE_H_
#define TRELVO_OUTPUT_DEVICE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "output/output.h"

constexpr uint32_t WAVE_BUFFER_DONE = 1;  // bit 0 of WaveBuffer::flags

/// One device buffer: a header the writer and the backend share, then the
/// data.  The writer owns it while the done flag is set, the backend from the
/// queueing call until it sets the flag again.
struct WaveBuffer {
  uint8_t* data;                  // points at bytes[]
  uint32_t buffer_length;         // bytes to play, set by the writer per write
  std::atomic<uint32_t> flags;    // WAVE_BUFFER_DONE once played
  uint8_t bytes[RING_DATA_BYTES];
};

/// A PCM sample format: interleaved channels, frames per second, bits per
/// sample (16 signed little-endian or 8 unsigned).
struct DeviceFormat {
  int channels;
  int rate;
  int bits;
};

/// The operations of one backend.  Every call comes from the writer's thread;
/// a backend plays on its own thread and touches only the queued buffers.
struct DeviceBackend {
  // Opens the default output for *asked.  Returns "" and fills *granted with
  // the format in effect, or returns the backend's error text.
  std::string (*open)(const DeviceFormat& asked, DeviceFormat* granted);
  // Readies a buffer once, before its first use.
  void (*prepare)(WaveBuffer* buffer);
  // Clears the done flag and hands the buffer over for playing after those
  // queued before it.  Returns false (flag left set) when it cannot.
  bool (*queue)(WaveBuffer* buffer);
  // Plays what has been queued.  The writer calls it before it waits for a
  // buffer; until then a backend may hold the queue back, so that playing
  // starts with the whole ring queued rather than racing the first writes.
  void (*play)();
  // "" while the device plays; otherwise why it stopped.
  std::string (*fault)();
  // A count that grows for as long as the device consumes audio (silence
  // included); the writer takes a count that stands still as a stall.
  uint64_t (*progress)();
  // Stops playing: after what the backend itself still holds has been heard
  // when drain is set, at once otherwise.  Buffers still queued are dropped
  // and never marked done.  Safe when nothing is open.
  void (*close)(bool drain);
};

/// The backend the writer uses from the next open_output on: PortAudio
/// unless a test installed another.
const DeviceBackend& current_device_backend();

/// Installs a backend (tests); null restores PortAudio.
void set_device_backend(const DeviceBackend* backend);

/// Plays through PortAudio's default output device (the initial choice).
void use_portaudio_device();

/// The PortAudio backend itself.
const DeviceBackend& portaudio_backend();

#endif  // TRELVO_OUTPUT_DEVICE_H_
