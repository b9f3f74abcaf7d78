// The PortAudio backend: a callback-mode stream on the default output device
// that takes bytes from the queued buffers in order.
//
// The writer and the callback share a single-producer single-consumer queue
// of buffer pointers; neither takes a lock, so the audio thread never waits
// on the engine.  Each buffer's done flag is the hand-back.
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "output/device.h"
#include "output/device_gain.h"

namespace {

// Twice the ring, so a full ring never fills the queue.
constexpr unsigned QUEUE_SLOTS = 2 * RING_SIZE;

// Low latency is not the aim, an uninterrupted stream is: ask for at least
// this much buffering inside the library.  Half a second also means few,
// large hand-overs (about half the CPU time of 0.25 s); the price is that
// much more wait when a run drains at its end.  A stop aborts, so Ctrl-C
// does not pay it.
constexpr double MIN_SUGGESTED_LATENCY_S = 0.5;

// Silence played before the first buffer.  A sound server mixing a new
// stream into a running sink rewinds and re-renders its first milliseconds,
// and a monitor of the sink (or a device waking up) can lose them; a short
// lead of silence keeps the start of the session whole.
constexpr double LEAD_SILENCE_S = 0.05;

// Heard after the last buffer is done, on top of the stream's own latency,
// before the stream is stopped.
constexpr int DRAIN_MARGIN_MS = 150;

/// The one PortAudio stream and the queue its callback drains.
struct PortAudioDevice {
  bool initialized = false;
  PaStream* stream = nullptr;
  bool started = false;    // held back until the writer first waits
  std::string start_error;
  int frame_bytes = 4;
  uint8_t silence = 0;  // 0 for signed 16-bit, 0x80 for unsigned 8-bit
  WaveBuffer* slots[QUEUE_SLOTS] = {};
  std::atomic<unsigned> head{0};  // next slot the callback takes (callback)
  std::atomic<unsigned> tail{0};  // next slot the writer fills (writer)
  uint32_t offset = 0;            // bytes taken from the front buffer
  size_t lead_bytes = 0;          // silence still to play before the queue
  std::atomic<uint64_t> frames{0};
};

PortAudioDevice pa;

// Hands every queued buffer back unplayed (the callback's side of the
// queue): after a fade has reached silence, what is left is silence.
void drop_queued() {
  unsigned head = pa.head.load(std::memory_order_relaxed);
  const unsigned tail = pa.tail.load(std::memory_order_acquire);
  for (; head != tail; ++head)
    pa.slots[head % QUEUE_SLOTS]->flags.store(WAVE_BUFFER_DONE,
                                              std::memory_order_release);
  pa.offset = 0;
  pa.head.store(head, std::memory_order_release);
}

int play_callback(const void*, void* output, unsigned long frame_count,
                  const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                  void*) {
  uint8_t* out = static_cast<uint8_t*>(output);
  size_t wanted = frame_count * static_cast<size_t>(pa.frame_bytes);
  const size_t total = wanted;
  if (gain_faded_out()) drop_queued();
  if (pa.lead_bytes > 0) {
    size_t n = std::min(pa.lead_bytes, wanted);
    std::memset(out, pa.silence, n);
    out += n;
    wanted -= n;
    pa.lead_bytes -= n;
  }
  while (wanted > 0) {
    unsigned head = pa.head.load(std::memory_order_relaxed);
    if (head == pa.tail.load(std::memory_order_acquire)) {
      std::memset(out, pa.silence, wanted);  // nothing queued: silence
      break;
    }
    WaveBuffer* buffer = pa.slots[head % QUEUE_SLOTS];
    size_t left = buffer->buffer_length - pa.offset;
    size_t n = std::min(left, wanted);
    std::memcpy(out, buffer->data + pa.offset, n);
    out += n;
    wanted -= n;
    pa.offset += static_cast<uint32_t>(n);
    // The callback's frame counts don't divide a buffer: it crosses from one
    // buffer into the next within one call.
    if (pa.offset == buffer->buffer_length) {
      pa.offset = 0;
      pa.head.store(head + 1, std::memory_order_release);
      buffer->flags.store(WAVE_BUFFER_DONE, std::memory_order_release);
    }
  }
  // The fade and the volume run here, on the last bytes before the device,
  // so they are heard after the library's latency only.
  if (device_gain_apply(static_cast<uint8_t*>(output), total,
                        /*with_volume=*/true) < total)
    drop_queued();
  pa.frames.fetch_add(frame_count, std::memory_order_relaxed);
  return paContinue;
}

/// Holds standard error aside while the library and its host layers (ALSA,
/// JACK) start up and chatter: dozens of lines about cards and servers that
/// are not there, useless when the open succeeds.  The text is kept so that a
/// failed open can name the sound server's reason.
class StderrHold {
 public:
  StderrHold() {
    std::fflush(stderr);
    held_ = std::tmpfile();
    saved_ = ::dup(2);
    if (held_ && saved_ >= 0) ::dup2(fileno(held_), 2);
  }
  ~StderrHold() {
    restore();
    if (held_) std::fclose(held_);
  }
  StderrHold(const StderrHold&) = delete;
  StderrHold& operator=(const StderrHold&) = delete;

  // Puts standard error back and returns what was written meanwhile (at
  // most 64 KiB of it).
  std::string restore() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    std::string text;
    if (held_) {
      std::rewind(held_);
      char piece[4096];
      size_t n;
      while (text.size() < 65536 &&
             (n = std::fread(piece, 1, sizeof piece, held_)) > 0)
        text.append(piece, n);
    }
    return text;
  }

 private:
  FILE* held_ = nullptr;
  int saved_ = -1;
};

// The sound server's own complaint, when the chatter holds one: on Linux
// that is what tells a user why there is no device ("PulseAudio: Unable to
// connect: Connection refused").
std::string server_reason(const std::string& chatter) {
  size_t at = chatter.find("PulseAudio: ");
  if (at == std::string::npos) return "";
  size_t end = chatter.find('\n', at);
  return chatter.substr(at, end == std::string::npos ? end : end - at);
}

std::string error_text(PaError code) {
  std::string text = Pa_GetErrorText(code);
  if (code == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && host->errorText[0]) {
      text += ": ";
      text += host->errorText;
    }
  }
  return text;
}

void shut_down() {
  StderrHold hold;
  if (pa.stream) {
    Pa_AbortStream(pa.stream);
    Pa_CloseStream(pa.stream);
    pa.stream = nullptr;
  }
  if (pa.initialized) Pa_Terminate();
  pa.initialized = false;
}

// Opens and starts the stream on the default device; "" or the error text.
std::string open_stream(const DeviceFormat& asked) {
  PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo* info =
      device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
  if (!info) return "no default output device";
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = asked.channels;
  params.sampleFormat = asked.bits == 8 ? paUInt8 : paInt16;
  params.suggestedLatency =
      std::max(info->defaultHighOutputLatency, MIN_SUGGESTED_LATENCY_S);
  PaError code = Pa_OpenStream(&pa.stream, nullptr, &params, asked.rate,
                               paFramesPerBufferUnspecified,
                               paClipOff | paDitherOff, play_callback, nullptr);
  return code == paNoError ? "" : error_text(code);
}

std::string pa_open(const DeviceFormat& asked, DeviceFormat* granted) {
  pa.head.store(0);
  pa.tail.store(0);
  pa.offset = 0;
  pa.frames.store(0);
  pa.started = false;
  pa.start_error.clear();
  pa.frame_bytes = asked.channels * asked.bits / 8;
  pa.silence = asked.bits == 8 ? 0x80 : 0;
  pa.lead_bytes = static_cast<size_t>(LEAD_SILENCE_S * asked.rate) *
                  static_cast<size_t>(pa.frame_bytes);
  std::string failure;
  {
    StderrHold hold;
    PaError code = Pa_Initialize();
    if (code != paNoError) {
      failure = error_text(code);
    } else {
      pa.initialized = true;
      failure = open_stream(asked);
    }
    if (!failure.empty()) {
      std::string reason = server_reason(hold.restore());
      if (!reason.empty()) failure += " (" + reason + ")";
    }
  }
  if (!failure.empty()) {
    shut_down();
    return failure;
  }
  // PortAudio converts to what the hardware takes, so the format asked for
  // is the format the stream plays.
  *granted = asked;
  return "";
}

void pa_prepare(WaveBuffer*) {}

bool pa_queue(WaveBuffer* buffer) {
  if (!pa.stream) return false;
  unsigned tail = pa.tail.load(std::memory_order_relaxed);
  if (tail - pa.head.load(std::memory_order_acquire) >= QUEUE_SLOTS)
    return false;
  buffer->flags.store(0, std::memory_order_relaxed);
  pa.slots[tail % QUEUE_SLOTS] = buffer;
  pa.tail.store(tail + 1, std::memory_order_release);
  return true;
}

// The stream starts once the writer has queued what it can: started with
// the open, the callback's first (large) request would race the writer's
// first blocks and could play a gap of silence between them.
void pa_play() {
  if (!pa.stream || pa.started) return;
  pa.started = true;
  StderrHold hold;
  PaError code = Pa_StartStream(pa.stream);
  if (code != paNoError) pa.start_error = "can't start: " + error_text(code);
}

std::string pa_fault() {
  if (!pa.stream) return "the stream is closed";
  if (!pa.start_error.empty()) return pa.start_error;
  if (!pa.started) return "";
  PaError active = Pa_IsStreamActive(pa.stream);
  if (active == 1) return "";
  if (active == 0) return "the stream is no longer active";
  return error_text(active);
}

uint64_t pa_progress() { return pa.frames.load(std::memory_order_relaxed); }

void pa_close(bool drain) {
  if (!pa.initialized) return;
  if (drain && pa.stream && pa.started) {
    // Stopping discards what the library still holds, so let it play out:
    // the reported output latency plus a margin.
    const PaStreamInfo* info = Pa_GetStreamInfo(pa.stream);
    double latency = info ? info->outputLatency : MIN_SUGGESTED_LATENCY_S;
    int wait_ms = static_cast<int>(latency * 1000) + DRAIN_MARGIN_MS;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    CloseWatchdog watchdog(CLOSE_DEADLINE_MS, /*announce=*/true);
    StderrHold hold;
    Pa_StopStream(pa.stream);
  }
  // Through ALSA's pulse plugin, a stopped server makes the abort wait for
  // its answer forever.
  CloseWatchdog watchdog(CLOSE_DEADLINE_MS, /*announce=*/drain);
  shut_down();
}

const DeviceBackend backend = {"portaudio", pa_open,     pa_prepare,
                               pa_queue,    pa_play,     pa_fault,
                               pa_progress, pa_close};

}  // namespace

const DeviceBackend& portaudio_backend() { return backend; }
