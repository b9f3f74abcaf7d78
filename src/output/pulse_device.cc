// The PulseAudio backend: one connection to the server and one playback
// stream on its default sink, driven by libpulse's threaded main loop.
//
// The server asks for bytes as its buffer empties; the loop thread answers
// from the queued buffers in order, and each buffer's done flag is set once
// its last byte has gone to the server.  The queue is guarded by the loop's
// own lock, which the writer takes only for a moment per buffer: unlike
// PortAudio's callback, nothing here runs on a real-time audio thread.
//
// The stream is the desktop's view of the player: it carries the
// application's name, id and icon, the role "music" and the session's title,
// and its volume is the player's volume (the mixer moves both).  A fade is
// run on the bytes as they go to the server.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "output/device.h"
#include "output/device_gain.h"

namespace {

// Twice the ring, so a full ring never fills the queue.
constexpr unsigned QUEUE_SLOTS = 2 * RING_SIZE;

// The server's buffer for the stream.  A fade (a pause, a seek, a stop in
// the dialog, a faded Ctrl-C) runs on the bytes as they go to the server, so
// it is heard after this buffer and the sink's latency: short enough that a
// pause answers at once, long enough that the stream never runs dry with
// few wake-ups.  The fade could be heard sooner by writing again over what
// the server holds and has not played (it rewinds its sink for that), but a
// recording of the sink's monitor then keeps what was replaced, and loses
// up to a second and a half around it, so every measurement of the fade
// showed a cut that the listener never heard.
constexpr double TARGET_BUFFER_S = 0.2;

// The server asks for more each time this much has played, so the loop
// thread wakes twenty times a second.  The server also runs its sink at the
// buffer less twice this (when no other stream wants less): at half the
// buffer or more, the stream would ask for the sink's smallest latency, and
// the server would wake every half millisecond, at some 7 % of a core, for
// the whole session.
constexpr double REQUEST_S = TARGET_BUFFER_S / 4;

// No silence goes before the first buffer: the server rewinds a running
// sink to play a new stream at once, so the session is heard within a few
// milliseconds.  The price is paid by a recording of the sink's monitor
// only, which can miss the first milliseconds of the rewound part (the
// listener hears them); a lead of silence long enough to cover that (20 ms)
// would delay every start by as much.

// What the desktop shows for the application and its stream.
constexpr char APP_NAME[] = "trelvo";
constexpr char APP_ID[] = "io.github.trelvo.Trelvo";

// A server that is there but stopped (SIGSTOP, a debugger) accepts the
// connection and never answers; libpulse would wait 30 s for it, and
// PortAudio after it as long again for each of its connections.  A server
// that answers takes a few milliseconds.
constexpr int OPEN_DEADLINE_MS = 5000;

// A drain waits for what the server holds (the stream's buffer and the
// sink's own latency); a server that answers takes far less than this.
constexpr int DRAIN_DEADLINE_MS = 5000;

/// The one connection, its stream and the queue the loop thread drains.
/// Fields below `loop` are guarded by the loop's lock once it runs.
struct PulseDevice {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool started = false;  // held back until the writer first waits
  size_t frame_bytes = 4;
  uint8_t silence = 0;  // 0 for signed 16-bit, 0x80 for unsigned 8-bit
  WaveBuffer* slots[QUEUE_SLOTS] = {};
  unsigned head = 0;    // next slot to send from
  unsigned tail = 0;    // next slot the writer fills
  uint32_t offset = 0;  // bytes sent from the front buffer
  bool open_overdue = false;  // the open's deadline passed
  bool server_silent = false;  // the last open failed for want of an answer
  std::atomic<uint64_t> bytes_sent{0};
  uint32_t stream_index = PA_INVALID_INDEX;  // the sink input, once ready
};

PulseDevice pd;

/// What outlives one stream: the volume and the title every stream takes,
/// and who hears of volume changes.  The dialog's thread writes them, the
/// writer's and the loop's threads read them.
struct StreamSettings {
  std::mutex lock;  // guards title
  std::string title = APP_NAME;
  std::atomic<double> volume{1.0};
  // The volume this process asked for last, in the server's units; a change
  // event that only echoes it is not the desktop's doing.
  std::atomic<pa_volume_t> asked{PA_VOLUME_NORM};
  std::atomic<void (*)(double)> listener{nullptr};
};

StreamSettings stream_settings;

pa_volume_t server_volume(double v) {
  return static_cast<pa_volume_t>(std::lround(v * PA_VOLUME_NORM));
}

// Guards pd.loop's coming and going against the threads that reach the
// stream from outside the writer (volume, title): taken before the loop's
// own lock, by them and by open and tear-down.
std::mutex loop_lifetime;

// Set on the loop thread while it runs a listener, which may call back in:
// that thread holds the loop's lock already, and the loop cannot go away
// under it.
thread_local bool in_loop_callback = false;

/// The stream as another thread may touch it: the lifetime lock and the
/// loop's lock, or nothing on the loop thread inside a callback.
class ServerAccess {
 public:
  ServerAccess() {
    if (in_loop_callback) return;
    lifetime_ = std::unique_lock<std::mutex>(loop_lifetime);
    if (pd.loop) {
      pa_threaded_mainloop_lock(pd.loop);
      locked_ = pd.loop;
    }
  }
  ~ServerAccess() {
    if (locked_) pa_threaded_mainloop_unlock(locked_);
  }
  ServerAccess(const ServerAccess&) = delete;
  ServerAccess& operator=(const ServerAccess&) = delete;

 private:
  std::unique_lock<std::mutex> lifetime_;
  pa_threaded_mainloop* locked_ = nullptr;
};

bool context_gone(pa_context_state_t state) {
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

bool stream_gone(pa_stream_state_t state) {
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// Hands every queued buffer back unplayed: after a fade has reached
// silence, what is left would only be silence.
void drop_queued() {
  while (pd.head != pd.tail) {
    pd.slots[pd.head % QUEUE_SLOTS]->flags.store(WAVE_BUFFER_DONE,
                                                 std::memory_order_release);
    ++pd.head;
  }
  pd.offset = 0;
}

// Copies up to room bytes of queued audio to out; returns how many.  Buffers
// sent to their end are handed back to the writer.  The fade runs here, on
// the last bytes before the server, so it is heard after the server's
// buffer only (not after the ring); the volume is the stream's own.
size_t take_queued(uint8_t* out, size_t room) {
  if (gain_faded_out()) drop_queued();
  size_t taken = 0;
  while (taken < room && pd.head != pd.tail) {
    WaveBuffer* buffer = pd.slots[pd.head % QUEUE_SLOTS];
    size_t n = std::min<size_t>(buffer->buffer_length - pd.offset,
                                room - taken);
    std::memcpy(out + taken, buffer->data + pd.offset, n);
    taken += n;
    pd.offset += static_cast<uint32_t>(n);
    if (pd.offset == buffer->buffer_length) {
      pd.offset = 0;
      ++pd.head;
      buffer->flags.store(WAVE_BUFFER_DONE, std::memory_order_release);
    }
  }
  size_t heard = device_gain_apply(out, taken, /*with_volume=*/false);
  if (heard < taken) {
    drop_queued();
    taken = heard;
  }
  return taken;
}

// Sends the server as much as it asked for and the queue holds.  Called with
// the loop's lock held: by the loop thread when the server asks, by the
// writer when it queues or starts.
void send_to_server() {
  if (!pd.started || !pd.stream ||
      pa_stream_get_state(pd.stream) != PA_STREAM_READY)
    return;
  for (;;) {
    size_t room = pa_stream_writable_size(pd.stream);
    if (room == static_cast<size_t>(-1)) return;
    room -= room % pd.frame_bytes;
    if (room == 0 || pd.head == pd.tail) return;
    // Filling the server's own memory block saves a copy.
    void* block = nullptr;
    size_t length = room;
    if (pa_stream_begin_write(pd.stream, &block, &length) < 0 || !block)
      return;
    length -= length % pd.frame_bytes;
    size_t taken = take_queued(static_cast<uint8_t*>(block), length);
    // A buffer whose length is not whole frames would leave the stream
    // between two samples: pad to the next frame boundary.
    size_t partial = taken % pd.frame_bytes;
    if (partial) {
      std::memset(static_cast<uint8_t*>(block) + taken, pd.silence,
                  pd.frame_bytes - partial);
      taken += pd.frame_bytes - partial;
    }
    if (taken == 0) {
      pa_stream_cancel_write(pd.stream);
      return;
    }
    if (pa_stream_write(pd.stream, block, taken, nullptr, 0,
                        PA_SEEK_RELATIVE) < 0)
      return;
    pd.bytes_sent.fetch_add(taken, std::memory_order_relaxed);
  }
}

void on_sink_input_info(pa_context*, const pa_sink_input_info* info, int eol,
                        void*) {
  if (eol || !info || info->index != pd.stream_index) return;
  pa_volume_t now = pa_cvolume_avg(&info->volume);
  if (now == stream_settings.asked.load()) return;  // our own change
  stream_settings.asked.store(now);
  double v = std::min(1.0, static_cast<double>(now) / PA_VOLUME_NORM);
  stream_settings.volume.store(v);
  gain_set_volume(v);  // playback_volume() reads what the mixer set
  if (auto* listener = stream_settings.listener.load()) {
    in_loop_callback = true;
    listener(v);
    in_loop_callback = false;
  }
}

void on_server_event(pa_context* context, pa_subscription_event_type_t event,
                     uint32_t index, void*) {
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) !=
          PA_SUBSCRIPTION_EVENT_SINK_INPUT ||
      (event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) !=
          PA_SUBSCRIPTION_EVENT_CHANGE ||
      index != pd.stream_index)
    return;
  if (pa_operation* op = pa_context_get_sink_input_info(
          context, index, on_sink_input_info, nullptr))
    pa_operation_unref(op);
}

void on_context_state(pa_context*, void*) {
  pa_threaded_mainloop_signal(pd.loop, 0);
}

void on_stream_state(pa_stream*, void*) {
  pa_threaded_mainloop_signal(pd.loop, 0);
}

void on_write_request(pa_stream*, size_t, void*) { send_to_server(); }

// A stream operation (a drain, a timing update) has been answered.
void on_operation_done(pa_stream*, int, void*) {
  pa_threaded_mainloop_signal(pd.loop, 0);
}

// Waits, with the loop's lock held, until the server has answered op or the
// stream has gone, and lets op go.  False when there was no op to wait for.
bool await_operation(pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING &&
         pa_stream_get_state(pd.stream) == PA_STREAM_READY)
    pa_threaded_mainloop_wait(pd.loop);
  pa_operation_unref(op);
  return true;
}

void on_open_deadline(pa_mainloop_api*, pa_time_event*, const timeval*,
                      void*) {
  pd.open_overdue = true;
  pa_threaded_mainloop_signal(pd.loop, 0);
}

// Takes down the stream, the connection and the loop, whatever state they
// are in.  None of these calls waits for the server.
void tear_down() {
  std::lock_guard<std::mutex> lifetime(loop_lifetime);
  if (pd.loop) pa_threaded_mainloop_lock(pd.loop);
  if (pd.stream) {
    pa_stream_set_state_callback(pd.stream, nullptr, nullptr);
    pa_stream_set_write_callback(pd.stream, nullptr, nullptr);
    if (pa_stream_get_state(pd.stream) == PA_STREAM_READY)
      pa_stream_disconnect(pd.stream);
    pa_stream_unref(pd.stream);
    pd.stream = nullptr;
    pd.stream_index = PA_INVALID_INDEX;
  }
  if (pd.context) {
    pa_context_set_state_callback(pd.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(pd.context, nullptr, nullptr);
    pa_context_disconnect(pd.context);
    pa_context_unref(pd.context);
    pd.context = nullptr;
  }
  if (pd.loop) {
    pa_threaded_mainloop_unlock(pd.loop);
    pa_threaded_mainloop_stop(pd.loop);
    pa_threaded_mainloop_free(pd.loop);
    pd.loop = nullptr;
  }
}

std::string context_error() {
  return pa_strerror(pa_context_errno(pd.context));
}

std::string no_answer() {
  pd.server_silent = true;
  return "the sound server did not answer within " +
         std::to_string(OPEN_DEADLINE_MS) + " ms";
}

// Connects and opens the stream, with the loop's lock held; "" or why not.
std::string connect_stream(const DeviceFormat& asked) {
  pa_context_set_state_callback(pd.context, on_context_state, nullptr);
  // No autospawn: where no server runs, the open fails at once and
  // PortAudio gets its turn.
  if (pa_context_connect(pd.context, nullptr, PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0)
    return context_error();
  for (;;) {
    pa_context_state_t state = pa_context_get_state(pd.context);
    if (state == PA_CONTEXT_READY) break;
    if (context_gone(state)) return context_error();
    if (pd.open_overdue) return no_answer();
    pa_threaded_mainloop_wait(pd.loop);
  }

  pa_sample_spec spec{};
  spec.format = asked.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(asked.rate);
  spec.channels = static_cast<uint8_t>(asked.channels);
  if (!pa_sample_spec_valid(&spec)) return "unsupported sample format";
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  {
    std::lock_guard<std::mutex> held(stream_settings.lock);
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, stream_settings.title.c_str());
  }
  pd.stream = pa_stream_new_with_proplist(pd.context, nullptr, &spec,
                                          nullptr, props);
  pa_proplist_free(props);
  if (!pd.stream) return context_error();
  pa_stream_set_state_callback(pd.stream, on_stream_state, nullptr);
  pa_stream_set_write_callback(pd.stream, on_write_request, nullptr);

  pa_buffer_attr attr{};
  auto bytes_of = [&spec](double seconds) {
    return static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(seconds * 1e6), &spec));
  };
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = bytes_of(TARGET_BUFFER_S);
  attr.prebuf = static_cast<uint32_t>(-1);  // start once the buffer is full
  attr.minreq = bytes_of(REQUEST_S);
  attr.fragsize = static_cast<uint32_t>(-1);
  // The stream starts at the volume the player has, not at one the server
  // remembers: the player's own control is what the user set last.
  pa_cvolume volume;
  pa_volume_t asked_volume = server_volume(stream_settings.volume.load());
  stream_settings.asked.store(asked_volume);
  pa_cvolume_set(&volume, spec.channels, asked_volume);
  if (pa_stream_connect_playback(pd.stream, nullptr, &attr,
                                 PA_STREAM_NOFLAGS, &volume, nullptr) < 0)
    return context_error();
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(pd.stream);
    if (state == PA_STREAM_READY) {
      pd.stream_index = pa_stream_get_index(pd.stream);
      // Heard of from now on: the desktop's mixer moving this stream.
      pa_context_set_subscribe_callback(pd.context, on_server_event, nullptr);
      if (pa_operation* op = pa_context_subscribe(
              pd.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
        pa_operation_unref(op);
      return "";
    }
    if (stream_gone(state)) return context_error();
    if (pd.open_overdue) return no_answer();
    pa_threaded_mainloop_wait(pd.loop);
  }
}

std::string pulse_open(const DeviceFormat& asked, DeviceFormat* granted) {
  tear_down();  // an earlier run that was never closed
  pd.started = false;
  pd.head = pd.tail = 0;
  pd.offset = 0;
  pd.bytes_sent.store(0);
  pd.open_overdue = false;
  pd.server_silent = false;
  pd.frame_bytes = static_cast<size_t>(asked.channels * asked.bits / 8);
  pd.silence = asked.bits == 8 ? 0x80 : 0;
  {
    std::lock_guard<std::mutex> lifetime(loop_lifetime);
    pd.loop = pa_threaded_mainloop_new();
  }
  if (!pd.loop) return "can't create the PulseAudio main loop";
  // application.process.* and the like libpulse fills in itself.
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, APP_NAME);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, APP_ID);
  pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, APP_ID);
  pd.context = pa_context_new_with_proplist(
      pa_threaded_mainloop_get_api(pd.loop), APP_NAME, props);
  pa_proplist_free(props);
  if (!pd.context) {
    tear_down();
    return "can't create a PulseAudio context";
  }
  if (pa_threaded_mainloop_start(pd.loop) < 0) {
    tear_down();
    return "can't start the PulseAudio main loop";
  }
  pa_threaded_mainloop_lock(pd.loop);
  pa_time_event* deadline = pa_context_rttime_new(
      pd.context,
      pa_rtclock_now() + static_cast<pa_usec_t>(OPEN_DEADLINE_MS) * 1000,
      on_open_deadline, nullptr);
  std::string failure = connect_stream(asked);
  if (deadline) pa_threaded_mainloop_get_api(pd.loop)->time_free(deadline);
  pa_threaded_mainloop_unlock(pd.loop);
  if (!failure.empty()) {
    tear_down();
    return failure;
  }
  // The server converts to what its sink takes, so the format asked for is
  // the format the stream plays.
  *granted = asked;
  return "";
}

void pulse_prepare(WaveBuffer*) {}

bool pulse_queue(WaveBuffer* buffer) {
  if (!pd.loop) return false;
  pa_threaded_mainloop_lock(pd.loop);
  bool queued = pd.stream && pd.tail - pd.head < QUEUE_SLOTS;
  if (queued) {
    buffer->flags.store(0, std::memory_order_relaxed);
    pd.slots[pd.tail % QUEUE_SLOTS] = buffer;
    ++pd.tail;
    // After an underrun the server asks for nothing more until it has
    // been given something: send at once.
    send_to_server();
  }
  pa_threaded_mainloop_unlock(pd.loop);
  return queued;
}

// Sending starts once the writer has queued what it can, so the stream
// begins with the whole ring behind it rather than racing the first writes.
void pulse_play() {
  if (!pd.loop) return;
  pa_threaded_mainloop_lock(pd.loop);
  if (!pd.started) {
    pd.started = true;
    send_to_server();
  }
  pa_threaded_mainloop_unlock(pd.loop);
}

std::string pulse_fault() {
  if (!pd.loop) return "the stream is closed";
  std::string fault;
  pa_threaded_mainloop_lock(pd.loop);
  if (!pd.stream || !pd.context) {
    fault = "the stream is closed";
  } else if (context_gone(pa_context_get_state(pd.context))) {
    fault = context_error();
  } else if (stream_gone(pa_stream_get_state(pd.stream))) {
    fault = "the stream is no longer active";
  }
  pa_threaded_mainloop_unlock(pd.loop);
  return fault;
}

uint64_t pulse_progress() {
  return pd.bytes_sent.load(std::memory_order_relaxed);
}

// Lets the server play what it holds.
void drain_stream() {
  pa_threaded_mainloop_lock(pd.loop);
  // Draining also starts a stream that never filled its buffer (a run
  // shorter than the buffer).
  if (pd.stream && pa_stream_get_state(pd.stream) == PA_STREAM_READY)
    await_operation(pa_stream_drain(pd.stream, on_operation_done, nullptr));
  pa_threaded_mainloop_unlock(pd.loop);
}

// A run that ended in a fade: what the server holds past the fade's end is
// silence, so the close waits until the end of the ramp has played rather
// than for the rest of the server's buffer (before a pause or a seek can
// start the next run).  False when the server's timing cannot say, or the
// stream never started (it starts once its buffer is full, which a drain
// sees to): a drain must do.
bool wait_for_fade_heard() {
  pa_threaded_mainloop_lock(pd.loop);
  const int64_t end_frame = device_gain_fade_end();
  const pa_sample_spec* spec = pd.stream ? pa_stream_get_sample_spec(pd.stream) : nullptr;
  // Nothing past what was sent can be waited for.
  const int64_t end_bytes =
      std::min(end_frame * static_cast<int64_t>(pd.frame_bytes),
               static_cast<int64_t>(pd.bytes_sent.load()));
  int64_t last_wait_us = -1;  // set once the sink has taken the ramp's end
  while (end_frame >= 0 && spec && pa_stream_get_state(pd.stream) == PA_STREAM_READY &&
         await_operation(pa_stream_update_timing_info(pd.stream, on_operation_done, nullptr))) {
    const pa_timing_info* timing = pa_stream_get_timing_info(pd.stream);
    if (!timing || timing->read_index_corrupt) break;
    const int64_t in_sink =
        static_cast<int64_t>(pa_usec_to_bytes(timing->sink_usec, spec));
    const int64_t left =
        std::max<int64_t>(0, end_bytes - (timing->read_index - in_sink));
    const int64_t left_us =
        static_cast<int64_t>(pa_bytes_to_usec(static_cast<uint64_t>(left), spec));
    if (timing->read_index >= end_bytes) {
      // The sink has taken the ramp's end; the sink's latency then is what
      // it still needs.  (Once the stream runs dry its read index stands
      // still while the sink's latency goes on cycling, so the position of
      // the stream's last byte must not be asked again.)
      last_wait_us = left_us;
      break;
    }
    if (!timing->playing) break;  // not started: the drain starts it
    // Ask again in a while (at most 20 ms: the server's clock is not ours),
    // with the loop free to answer the server.
    pa_threaded_mainloop_unlock(pd.loop);
    ::usleep(static_cast<useconds_t>(std::min<int64_t>(20000, left_us + 1000)));
    pa_threaded_mainloop_lock(pd.loop);
  }
  pa_threaded_mainloop_unlock(pd.loop);
  if (last_wait_us > 0) ::usleep(static_cast<useconds_t>(last_wait_us));
  return last_wait_us >= 0;
}

void pulse_close(bool drain) {
  if (!pd.loop) return;
  if (drain && pd.started) {
    // The server answers a drain only once it has played the stream out;
    // a stopped server never does.  The wait for a fade's end is bounded
    // the same way.
    CloseWatchdog watchdog(DRAIN_DEADLINE_MS, /*announce=*/true);
    if (gain_faded_out() && wait_for_fade_heard())
      drain = false;
    else
      drain_stream();
  }
  CloseWatchdog watchdog(CLOSE_DEADLINE_MS, /*announce=*/drain);
  tear_down();
}

const DeviceBackend backend = {"pulse",     pulse_open,  pulse_prepare,
                               pulse_queue, pulse_play,  pulse_fault,
                               pulse_progress, pulse_close};

}  // namespace

const DeviceBackend& pulse_backend() { return backend; }

bool device_stream_set_volume(double v) {
  stream_settings.volume.store(v);
  ServerAccess held;
  if (!pd.loop || !pd.context || pd.stream_index == PA_INVALID_INDEX) return false;
  pa_cvolume volume;
  pa_volume_t asked = server_volume(v);
  stream_settings.asked.store(asked);
  pa_cvolume_set(&volume, 2, asked);
  if (pa_operation* op = pa_context_set_sink_input_volume(
          pd.context, pd.stream_index, &volume, nullptr, nullptr))
    pa_operation_unref(op);
  return true;
}

void set_device_volume_listener(void (*listener)(double)) {
  stream_settings.listener.store(listener);
}

void set_device_stream_title(const std::string& title) {
  {
    std::lock_guard<std::mutex> held(stream_settings.lock);
    stream_settings.title = title.empty() ? APP_NAME : title;
  }
  ServerAccess held;
  if (!pd.loop || !pd.stream || pa_stream_get_state(pd.stream) != PA_STREAM_READY) return;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_MEDIA_NAME, title.empty() ? APP_NAME : title.c_str());
  if (pa_operation* op = pa_stream_proplist_update(pd.stream, PA_UPDATE_REPLACE,
                                                   props, nullptr, nullptr))
    pa_operation_unref(op);
  pa_proplist_free(props);
}

bool pulse_server_silent() { return pd.server_silent; }
