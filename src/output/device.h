// The small device interface the block writer plays through, and the buffer
// record it shares with a backend.  A backend opens the default output for a
// format, takes prepared buffers in queue order, and sets a buffer's done flag
// once it has played the whole buffer; the writer only ever polls those flags.
#ifndef TRELVO_OUTPUT_DEVICE_H_
#define TRELVO_OUTPUT_DEVICE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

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
  // What the backend is, for benchmarks and messages ("pulse", "portaudio").
  const char* name;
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
  // and never marked done.  Safe when nothing is open.  Bounded in time: a
  // sound server that stops answering ends the process (see CloseWatchdog).
  void (*close)(bool drain);
};

/// The backend the writer uses from the next open_output on: the system's
/// sound output (system_device_backend) unless a test installed another.
const DeviceBackend& current_device_backend();

/// Installs a backend (tests, benchmarks); null restores the system's.
void set_device_backend(const DeviceBackend* backend);

/// Plays through the system's sound output again (the initial choice).
void use_default_device();

/// Plays through PortAudio whether or not a PulseAudio server is reachable.
void use_portaudio_device();

/// The system's sound output: a PulseAudio server when one answers (one
/// connection, one stream on the default sink), PortAudio's default output
/// device where there is none.  A server that is there but silent fails the
/// open.  The choice is made anew by every open.
const DeviceBackend& system_device_backend();

/// The backend system_device_backend opened last; null before any open
/// succeeded.
const DeviceBackend* system_device_choice();

/// Plays through PortAudio's default output device.
const DeviceBackend& portaudio_backend();

/// Plays through one stream on a PulseAudio server's default sink.  Opening
/// fails at once, with nothing written anywhere, when no server answers.
const DeviceBackend& pulse_backend();

/// Whether the last open of pulse_backend failed because a server took the
/// connection and then gave no answer (it is stopped), rather than because
/// there is none: PortAudio would wait on the same server.
bool pulse_server_silent();

/// The stream volume, 0..1, on a backend whose stream has one of its own
/// (PulseAudio: the desktop's mixer shows and moves the same value, on its
/// own scale).  Returns false when no such stream is open; the value is
/// taken by every later stream either way.  Any thread.
bool device_stream_set_volume(double volume);

/// Called, on the sound server's thread, when someone else (the desktop's
/// mixer) moves the stream's volume, after playback_volume has taken the new
/// value; null for none.  The player's own changes are not echoed.
void set_device_volume_listener(void (*listener)(double volume));

/// The stream's title on the sound server (media.name): the open stream's
/// at once, and every later stream's.  Any thread.
void set_device_stream_title(const std::string& title);

/// How long a backend's close may spend in its library's shutdown calls
/// before the process gives up on them.
constexpr int CLOSE_DEADLINE_MS = 2000;

/// Bounds the library calls a close makes while it lives: if it is still
/// alive deadline_ms after it was made, a watchdog thread ends the process
/// with status 1, after writing "Audio device stopped: it did not close
/// within %d ms" to the standard error stream (as it was at construction)
/// when announce is set.  A sound server that is stopped, not dead, makes
/// the libraries wait for its answer forever.  An abortive close follows a
/// fatal message or a stop, so it passes announce false and the message on
/// the screen stays the last; a drain after a normal end passes true.
class CloseWatchdog {
 public:
  CloseWatchdog(int deadline_ms, bool announce);
  ~CloseWatchdog();
  CloseWatchdog(const CloseWatchdog&) = delete;
  CloseWatchdog& operator=(const CloseWatchdog&) = delete;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // also held by the watchdog thread
  // Joined by the destructor, which wakes it: no watchdog outlives the close
  // it guarded, so none is still starting when the process ends.
  std::thread thread_;
};

#endif  // TRELVO_OUTPUT_DEVICE_H_
