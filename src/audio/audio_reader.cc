#include "audio/audio_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/segment_decoder.h"
#include "messages/messages.h"
#include "platform/file_name.h"
#include "platform/stop_event.h"

/// The thread that carries the bytes of a FIFO (or any stream that can
/// block) into a pipe of our own, which libsndfile reads instead.  libsndfile
/// reads with plain blocking calls that nothing can interrupt; closing the
/// pipe's writing end can, since it turns a read that waits into the end of
/// the data.  The cost is one copy of a stream that arrives in real time.
struct Relay {
  int from = -1;  // the stream, not blocking; the source owns it
  int to = -1;    // the pipe's writing end, not blocking; the thread closes it
  std::atomic<bool> cut{false};
  // While the header is read, a stop request (Ctrl-C, SIGTERM, the dialog's
  // Stop) cuts the stream too: sf_open_fd can wait in its first read.
  std::atomic<bool> cut_on_stop{true};
  std::thread thread;
  // The first bytes passed on, for explaining a header libsndfile refused;
  // written by the thread, read once it has been joined.
  std::string head;
};

/// See audio_reader.h.  A decoded file reads into int_buf (32-bit integers,
/// which a right shift by 12 brings to the mix scale exactly) unless its
/// samples are floating point or it is resampled, when it reads float_buf.
struct AudioSource {
  AudioSourceKind kind = AudioSourceKind::kRaw;
  int fd = -1;
  bool owns_fd = false;
  // For a stream that can block: the relay and the pipe end libsndfile reads.
  Relay* relay = nullptr;
  int relay_fd = -1;
  // Frames a relayed stream's header says are still to come, or -1 when it
  // gives no length: libsndfile reads past the last frame, and on a stream
  // that read waits until the writer closes.
  sf_count_t stream_frames_left = -1;
  SNDFILE* file = nullptr;
  SF_INFO info{};
  // Decoders of a long FLAC file working ahead (audio_source_set_decoders);
  // while they run, file is not read.
  SegmentDecoder* segments = nullptr;
  // A fault libsndfile reported with the last frames it decoded, reported
  // by the next read.
  bool fault_deferred = false;
  std::string deferred_fault;
  int rate = 44100;
  int channels = 2;
  bool float_samples = false;  // floating-point file: read as floats
  bool seekable = false;
  off_t start_offset = 0;      // where raw data starts, for a loop
  bool loop = false;
  bool frames_since_start = false;  // a pass that yields nothing ends a loop
  // A short file that loops is kept whole from its first pass (recording)
  // and from then on played from memory (replaying), so that a file of a few
  // frames does not cost a seek and a read for every few frames out.  What
  // is kept is what the source's reads hand on: the decoder's samples for a
  // decoded file (float_buf's or int_buf's kind), mix values for raw data.
  bool recording = false;
  bool replaying = false;
  std::vector<int32_t> kept_ints;
  std::vector<float> kept_floats;
  size_t kept_frames = 0;
  size_t replay_at = 0;  // the frame of the kept pass that comes next
  // Resampling: the decoded input waiting in float_buf from frame
  // pending_begin to pending_end, and whether the decoder has ended.
  soxr_t resampler = nullptr;
  bool input_done = false;
  size_t pending_begin = 0;
  size_t pending_end = 0;
  std::vector<int32_t> int_buf;
  std::vector<float> float_buf;
  std::vector<float> resampled;
  // Raw data: bytes of a frame that a read cut short.
  uint8_t carry[4] = {};
  int carry_len = 0;
  std::vector<uint8_t> bytes;
};

namespace {

// Frames the decoder reads in one go when resampling.
constexpr size_t RESAMPLE_CHUNK_FRAMES = 4096;
// The longest looping file that is played from memory.  A longer pass costs
// one seek per pass, which is nothing beside its reads.
constexpr size_t LOOP_MEMORY_FRAMES = size_t{1} << 16;
// How long one wait for the writer of a FIFO lasts before the stop request
// is looked at again.
constexpr int FIFO_WAIT_MS = 100;

// libsndfile's reasons end in a full stop, and some begin "Error : "; the
// messages they go into do neither.
std::string trimmed_reason(const char* reason) {
  std::string text = reason ? reason : "unknown error";
  if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
  while (!text.empty() && (text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text;
}

int32_t float_to_mix(float x) {
  // A NaN is no level at all; left to the conversion it would become the
  // most negative integer, a full-scale click.
  if (std::isnan(x)) return 0;
  // Full scale is +-524288: a float of s / 32768 gives s x 16 exactly, and
  // anything beyond +-1.0 (lossy decoders overshoot on loud material) is
  // clipped, never wrapped.
  float v = std::nearbyint(x * 524288.0f);
  return static_cast<int32_t>(std::clamp(v, -524288.0f, 524288.0f));
}

// Writes n frames of c channels on the mix scale as stereo.
void store_ints(const int32_t* in, int c, size_t n, int32_t* dest) {
  for (size_t f = 0; f < n; ++f) {
    // Arithmetic shift: 32-bit samples to the 20-bit scale (s16 << 16 >> 12
    // is s16 x 16).
    int32_t l = in[f * c] >> 12;
    int32_t r = c == 2 ? in[f * c + 1] >> 12 : l;
    dest[2 * f] = l;
    dest[2 * f + 1] = r;
  }
}

void store_floats(const float* in, int c, size_t n, int32_t* dest) {
  for (size_t f = 0; f < n; ++f) {
    int32_t l = float_to_mix(in[f * c]);
    int32_t r = c == 2 ? float_to_mix(in[f * c + 1]) : l;
    dest[2 * f] = l;
    dest[2 * f + 1] = r;
  }
}

bool rewind_for_loop(AudioSource* s) {
  if (!s->loop || !s->seekable || !s->frames_since_start) return false;
  s->frames_since_start = false;
  if (s->file) return sf_seek(s->file, 0, SEEK_SET) == 0;
  return ::lseek(s->fd, s->start_offset, SEEK_SET) == s->start_offset;
}

// Adds values (count of them, frames of width values each) to the kept
// first pass of a looping source, or gives up keeping it once it is too
// long to be worth holding.
template <typename T>
void keep_pass(AudioSource* s, std::vector<T>* kept, const T* values,
               size_t frames, int width) {
  if (!s->recording) return;
  if (s->kept_frames + frames > LOOP_MEMORY_FRAMES) {
    s->recording = false;
    std::vector<T>().swap(*kept);
    return;
  }
  kept->insert(kept->end(), values, values + frames * width);
  s->kept_frames += frames;
}

// At the end of a looping source's first pass: true when the pass was kept
// whole, so that from now on it plays from memory.
bool start_replay(AudioSource* s) {
  if (!s->recording || s->kept_frames == 0) return false;
  s->recording = false;
  s->replaying = true;
  s->replay_at = 0;
  return true;
}

// Copies n frames of width values from the kept pass, round and round.
template <typename T>
void replay(AudioSource* s, const std::vector<T>& kept, size_t n, int width,
            T* dest) {
  while (n > 0) {
    size_t run = std::min(n, s->kept_frames - s->replay_at);
    std::memcpy(dest, kept.data() + s->replay_at * width,
                sizeof(T) * run * width);
    dest += run * width;
    n -= run;
    s->replay_at = (s->replay_at + run) % s->kept_frames;
  }
}

// A decoder's float samples before they are converted or resampled: a NaN
// or an infinity would poison the resampler's filter for the rest of the
// run, so they become silence and full scale.
void settle_floats(float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    float& v = values[i];
    if (std::isnan(v))
      v = 0.0f;
    else if (std::isinf(v))
      v = v > 0 ? 1.0f : -1.0f;
  }
}

// Decodes up to n frames into the buffer the source reads (floats when
// as_float).  Returns the frames read, 0 at the end (after any loop), -1 on
// an error with the reason in *error.
long decode(AudioSource* s, bool as_float, size_t n, size_t at,
            std::string* error) {
  const int c = s->channels;
  float* floats = s->float_buf.data() + at * c;
  int32_t* ints = s->int_buf.data() + at * c;
  if (s->segments) {
    long got = segment_decoder_read(
        s->segments, as_float ? static_cast<void*>(floats) : ints, n, error);
    if (got < 0) *error = trimmed_reason(error->c_str());
    if (got > 0 && as_float)
      settle_floats(floats, static_cast<size_t>(got) * c);
    return got;
  }
  if (s->fault_deferred) {
    *error = s->deferred_fault;
    return -1;
  }
  for (;;) {
    if (s->replaying) {
      if (as_float)
        replay(s, s->kept_floats, n, c, floats);
      else
        replay(s, s->kept_ints, n, c, ints);
      return static_cast<long>(n);
    }
    sf_count_t want = static_cast<sf_count_t>(n);
    if (s->stream_frames_left >= 0) {
      if (s->stream_frames_left == 0) return 0;  // the length it gave is out
      want = std::min(want, s->stream_frames_left);
    }
    sf_count_t got = as_float ? sf_readf_float(s->file, floats, want)
                              : sf_readf_int(s->file, ints, want);
    if (got > 0 && s->stream_frames_left > 0) s->stream_frames_left -= got;
    if (got > 0) {
      // A read that meets damage hands on the frames before it with the
      // fault already noted, and the next read, which finds nothing, has
      // forgotten it: the fault is kept for the next call.
      if (sf_error(s->file) != SF_ERR_NO_ERROR) {
        s->deferred_fault = trimmed_reason(sf_strerror(s->file));
        s->fault_deferred = true;
      }
      s->frames_since_start = true;
      size_t frames = static_cast<size_t>(got);
      if (as_float) {
        settle_floats(floats, frames * c);
        keep_pass(s, &s->kept_floats, floats, frames, c);
      } else {
        keep_pass(s, &s->kept_ints, ints, frames, c);
      }
      return static_cast<long>(got);
    }
    if (sf_error(s->file) != SF_ERR_NO_ERROR) {
      *error = trimmed_reason(sf_strerror(s->file));
      return -1;
    }
    if (start_replay(s)) continue;
    if (!rewind_for_loop(s)) return 0;
  }
}

ReadResult read_decoded(AudioSource* s, int32_t* dest, size_t max_frames,
                        int* frames, std::string* error) {
  std::vector<int32_t>& ints = s->int_buf;
  std::vector<float>& floats = s->float_buf;
  if (s->float_samples) {
    if (floats.size() < max_frames * s->channels)
      floats.resize(max_frames * s->channels);
  } else if (ints.size() < max_frames * s->channels) {
    ints.resize(max_frames * s->channels);
  }
  long got = decode(s, s->float_samples, max_frames, 0, error);
  if (got < 0) return ReadResult::kError;
  if (got == 0) return ReadResult::kEnd;
  if (s->float_samples)
    store_floats(floats.data(), s->channels, static_cast<size_t>(got), dest);
  else
    store_ints(ints.data(), s->channels, static_cast<size_t>(got), dest);
  *frames = static_cast<int>(got);
  return ReadResult::kFrames;
}

ReadResult read_resampled(AudioSource* s, int32_t* dest, size_t max_frames,
                          int* frames, std::string* error) {
  const int c = s->channels;
  if (s->resampled.size() < max_frames * c) s->resampled.resize(max_frames * c);
  for (;;) {
    if (s->pending_begin == s->pending_end && !s->input_done) {
      s->pending_begin = s->pending_end = 0;
      long got = decode(s, true, RESAMPLE_CHUNK_FRAMES, 0, error);
      if (got < 0) return ReadResult::kError;
      if (got == 0) s->input_done = true;
      s->pending_end = static_cast<size_t>(got);
    }
    size_t waiting = s->pending_end - s->pending_begin;
    // No input at all once the decoder has ended: soxr then drains its tail.
    const float* in = waiting > 0 ? s->float_buf.data() + s->pending_begin * c
                                  : nullptr;
    size_t used = 0, made = 0;
    soxr_error_t fault = soxr_process(s->resampler, in, waiting, &used,
                                      s->resampled.data(), max_frames, &made);
    if (fault) {
      *error = fault;
      return ReadResult::kError;
    }
    s->pending_begin += used;
    if (made > 0) {
      store_floats(s->resampled.data(), c, made, dest);
      *frames = static_cast<int>(made);
      return ReadResult::kFrames;
    }
    if (s->input_done && waiting == 0) return ReadResult::kEnd;
  }
}

ReadResult read_raw(AudioSource* s, int32_t* dest, size_t max_frames,
                    int wait_ms, int* frames, std::string* error) {
  for (;;) {
    if (s->replaying) {
      replay(s, s->kept_ints, max_frames, 2, dest);
      *frames = static_cast<int>(max_frames);
      return ReadResult::kFrames;
    }
    pollfd p{s->fd, POLLIN, 0};
    int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) {
      *error = std::strerror(errno);
      return ReadResult::kError;
    }
    if (ready <= 0) return ReadResult::kWouldBlock;
    s->bytes.resize(max_frames * 4);
    std::memcpy(s->bytes.data(), s->carry, static_cast<size_t>(s->carry_len));
    ssize_t n = ::read(s->fd, s->bytes.data() + s->carry_len,
                       s->bytes.size() - static_cast<size_t>(s->carry_len));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kWouldBlock;
      *error = std::strerror(errno);
      return ReadResult::kError;
    }
    if (n == 0) {
      // The end: a partial frame left over is dropped.
      s->carry_len = 0;
      if (start_replay(s) || rewind_for_loop(s)) continue;
      return ReadResult::kEnd;
    }
    size_t total = static_cast<size_t>(n) + static_cast<size_t>(s->carry_len);
    size_t whole = total / 4;
    const uint8_t* b = s->bytes.data();
    for (size_t v = 0; v < 2 * whole; ++v) {
      int16_t sample = static_cast<int16_t>(b[2 * v] | (b[2 * v + 1] << 8));
      dest[v] = sample * MIX_SCALE_16;
    }
    s->carry_len = static_cast<int>(total - 4 * whole);
    std::memcpy(s->carry, b + 4 * whole, static_cast<size_t>(s->carry_len));
    if (whole == 0) continue;
    s->frames_since_start = true;
    keep_pass(s, &s->kept_ints, dest, whole, 2);
    *frames = static_cast<int>(whole);
    return ReadResult::kFrames;
  }
}

// Samples that are floating point in the file, or in the decoder (the lossy
// codecs), are read as floats and converted here, with clipping: libsndfile
// turns a lossy decoder's overshoot beyond +-1.0 into wrapped integers.
bool reads_as_float(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

// A FIFO opened for reading blocks until a writer comes, which may be never;
// it is opened without waiting and the writer is waited for here in short
// polls, so that a stop (Ctrl-C, SIGTERM, the dialog's Stop) still ends the
// run, as a stop with nothing played.  A writer that comes and goes without
// writing leaves an empty source.
void wait_for_writer(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, FIFO_WAIT_MS);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;  // the first read will say why
    if (stop_event_is_set()) {
      ::close(fd);
      exit_program(0);
    }
  }
}

// How much of a file's start is kept to explain a refused header: the
// headers looked at here all lie in the first few hundred bytes.
constexpr size_t HEAD_BYTES = 4096;

uint32_t le32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

/// What the start of a file says it is, as far as a refused header needs:
/// the container (empty when none is known) and the rate it claims (-1
/// when it claims none that could be read).
struct HeaderGuess {
  std::string format;
  int64_t rate = -1;
};

HeaderGuess guess_header(const std::string& b) {
  HeaderGuess g;
  auto starts = [&](size_t at, const char* magic) {
    return b.compare(at, std::strlen(magic), magic) == 0;
  };
  if ((starts(0, "RIFF") || starts(0, "RF64")) && starts(8, "WAVE")) {
    g.format = "WAV";
    // The chunks after "WAVE", up to the format chunk with the rate.
    for (size_t at = 12; at + 8 <= b.size();) {
      uint32_t size = le32(b, at + 4);
      if (starts(at, "fmt ")) {
        if (at + 16 <= b.size()) g.rate = le32(b, at + 12);
        break;
      }
      if (size > b.size()) break;
      at += 8 + size + (size & 1);
    }
  } else if (starts(0, "fLaC")) {
    g.format = "FLAC";
    // STREAMINFO comes first; its rate is 20 bits from byte 18.
    if (b.size() >= 21)
      g.rate = (static_cast<uint8_t>(b[18]) << 12) |
               (static_cast<uint8_t>(b[19]) << 4) |
               (static_cast<uint8_t>(b[20]) >> 4);
  } else if (starts(0, "OggS")) {
    // The first packet follows the page header (27 bytes) and its segment
    // table.
    size_t packet = b.size() > 26 ? 27 + static_cast<uint8_t>(b[26]) : b.size();
    if (starts(packet, "\x01vorbis")) {
      g.format = "Ogg Vorbis";
      if (packet + 16 <= b.size()) g.rate = le32(b, packet + 12);
    } else if (starts(packet, "OpusHead")) {
      g.format = "Ogg Opus";
    } else if (starts(packet, "\x7f" "FLAC")) {
      g.format = "Ogg FLAC";
    } else {
      g.format = "Ogg";
    }
  } else if (starts(0, "FORM") && (starts(8, "AIFF") || starts(8, "AIFC"))) {
    g.format = "AIFF";
  }
  return g;
}

// libsndfile's reason for refusing a header, in the terms of the file (what
// it is, its rate, what to do) where the cause is known; otherwise what the
// file is, followed by libsndfile's own text.  head holds the file's first
// bytes; stream tells that it came through a pipe or FIFO.
std::string explain_refused_header(const std::string& head, bool stream,
                                   const std::string& reason) {
  // sox and others leave an empty file behind when their encoder refuses
  // (libvorbis does for Ogg Vorbis above 200000 Hz), and libsndfile then
  // speaks of a format.
  if (head.empty())
    return stream ? "the stream ended before any audio came"
                  : "the file is empty, so it holds no audio; an encoder that "
                    "failed (libvorbis above 200000 Hz, for one) leaves such "
                    "a file: make it again";
  const HeaderGuess g = guess_header(head);
  const std::string rate = std::to_string(g.rate) + " Hz";
  const bool unrecognised = reason.find("not recognised") != std::string::npos;
  if (g.rate == 0)
    return "the " + g.format + " file gives a sample rate of 0 Hz, so it "
           "holds no audio to play; make it again";
  if (g.format == "Ogg Vorbis" && g.rate > 200000 && unrecognised)
    return "Ogg Vorbis at " + rate + " is above the 200000 Hz that "
           "libsndfile decodes; convert it to FLAC or WAV";
  const bool flac_fault = reason.find("flac decoder") != std::string::npos;
  if (g.format == "FLAC" && flac_fault && stream)
    return "FLAC can't be read from a pipe or FIFO (its decoder must seek); "
           "give the file itself, or send WAV through the pipe";
  if (g.format == "FLAC" && reason.find("initiali") != std::string::npos)
    return "the FLAC decoder refuses FLAC at " + rate + "; convert it to "
           "WAV, or to FLAC at a usual rate";
  if (g.format == "Ogg FLAC" && flac_fault)
    return "FLAC inside Ogg is not read by libsndfile; convert it to plain "
           "FLAC or to WAV";
  if (g.format.empty() && unrecognised)
    return "not an audio format libsndfile reads (WAV, FLAC, Ogg, MP3, AIFF "
           "and more); headerless 16-bit stereo needs a name ending in .raw "
           "or .pcm";
  if (g.format.empty()) return "libsndfile can't read it: " + reason;
  return "libsndfile can't read this " + g.format + " file: " + reason;
}

// How long the relay waits for the stream (or for room in the pipe) before
// it looks at its cut flags again: the bound on how late a cut takes effect.
constexpr int RELAY_WAIT_MS = 50;

bool relay_should_stop(const Relay* r) {
  return r->cut.load() || (r->cut_on_stop.load() && stop_event_is_set());
}

// Waits up to RELAY_WAIT_MS for events on fd; false on a fault other than
// an interruption.
bool relay_wait(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, RELAY_WAIT_MS) >= 0 || errno == EINTR;
}

void relay_run(Relay* r) {
  std::vector<char> buf(1 << 16);
  for (bool more = true; more && !relay_should_stop(r);) {
    if (!relay_wait(r->from, POLLIN)) break;
    ssize_t n = ::read(r->from, buf.data(), buf.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // The writer's end, or a fault of the stream: to the reader both are the
    // end of the data, as libsndfile on the stream itself would see them.
    if (n <= 0) break;
    if (r->head.size() < HEAD_BYTES)
      r->head.append(buf.data(), std::min(static_cast<size_t>(n),
                                          HEAD_BYTES - r->head.size()));
    for (ssize_t done = 0; done < n;) {
      if (relay_should_stop(r) || !relay_wait(r->to, POLLOUT)) {
        more = false;
        break;
      }
      ssize_t w = ::write(r->to, buf.data() + done,
                          static_cast<size_t>(n - done));
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (w < 0) {  // the reader is gone
        more = false;
        break;
      }
      done += w;
    }
  }
  ::close(r->to);
  r->to = -1;
}

// Starts the relay of the stream on s->fd; false (with the reason) when the
// pipe cannot be made.
bool start_relay(AudioSource* s, std::string* error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  int flags = ::fcntl(ends[1], F_GETFL);
  (void)::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  flags = ::fcntl(s->fd, F_GETFL);
  (void)::fcntl(s->fd, F_SETFL, flags | O_NONBLOCK);
  s->relay = new Relay;
  s->relay->from = s->fd;
  s->relay->to = ends[1];
  s->relay_fd = ends[0];
  s->relay->thread = std::thread(relay_run, s->relay);
  return true;
}

// Cuts and joins the relay; its copy of the stream's start is handed to
// *head when asked for.
void stop_relay(AudioSource* s, std::string* head = nullptr) {
  if (!s->relay) return;
  s->relay->cut.store(true);
  s->relay->thread.join();
  if (head) head->swap(s->relay->head);
  delete s->relay;
  s->relay = nullptr;
}

}  // namespace

bool is_raw_audio_name(const char* name) {
  return name_ends_with(name, ".raw") || name_ends_with(name, ".pcm");
}

AudioSource* audio_source_open_file(const char* path, std::string* error) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  int fault = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (fault != 0) {
    *error = std::strerror(fault);
    ::close(fd);
    return nullptr;
  }
  if (S_ISFIFO(st.st_mode)) wait_for_writer(fd);
  const bool raw = is_raw_audio_name(path);
  // Raw data is read with polls of its own; only libsndfile needs the relay
  // for a stream that can stall (a FIFO, <(...), a character device).
  const bool relayed = !raw && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
  if (!relayed) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  auto* s = new AudioSource;
  s->fd = fd;
  s->owns_fd = true;
  if (raw) {
    s->kind = AudioSourceKind::kRaw;
    s->start_offset = ::lseek(fd, 0, SEEK_CUR);
    s->seekable = s->start_offset >= 0 && S_ISREG(st.st_mode);
    return s;
  }
  s->kind = AudioSourceKind::kDecoded;
  SF_INFO& info = s->info;
  if (relayed && !start_relay(s, error)) {
    audio_source_close(s);
    return nullptr;
  }
  // libsndfile gets a descriptor of its own to close: it closes the one it
  // is given when it refuses the header, whatever it was told, and ours must
  // stay open (to explain the refusal, and since closing a number twice can
  // close another thread's file).
  int given = ::fcntl(relayed ? s->relay_fd : fd, F_DUPFD_CLOEXEC, 0);
  s->file = given < 0 ? nullptr : sf_open_fd(given, SFM_READ, &info, SF_TRUE);
  if (s->relay) s->relay->cut_on_stop.store(false);
  if (!s->file && s->relay && stop_event_is_set()) {
    // Stopped while the header was awaited: a stop with nothing played.
    audio_source_close(s);
    exit_program(0);
  }
  if (!s->file) {
    std::string reason = trimmed_reason(sf_strerror(nullptr));
    std::string head;
    if (s->relay) {
      stop_relay(s, &head);
    } else {
      head.resize(HEAD_BYTES);
      ssize_t n = ::pread(fd, head.data(), head.size(), 0);
      head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    *error = explain_refused_header(head, relayed, reason);
    audio_source_close(s);
    return nullptr;
  }
  if (info.channels < 1 || info.channels > 2) {
    *error = std::to_string(info.channels) +
             " channels; only mono and stereo files can be mixed";
    audio_source_close(s);
    return nullptr;
  }
  if (info.samplerate <= 0) {
    *error = "the file gives no sample rate";
    audio_source_close(s);
    return nullptr;
  }
  s->rate = info.samplerate;
  s->channels = info.channels;
  if (s->relay && info.frames > 0 && info.frames < SF_COUNT_MAX)
    s->stream_frames_left = info.frames;
  s->float_samples = reads_as_float(info.format);
  s->seekable = info.seekable != 0;
  return s;
}

AudioSource* audio_source_open_raw_fd(int fd) {
  auto* s = new AudioSource;
  s->fd = fd;
  s->kind = AudioSourceKind::kRaw;
  struct stat st;
  s->start_offset = ::lseek(fd, 0, SEEK_CUR);
  s->seekable = s->start_offset >= 0 && ::fstat(fd, &st) == 0 &&
                S_ISREG(st.st_mode);
  return s;
}

int audio_source_rate(const AudioSource* source) { return source->rate; }

int audio_source_fd(const AudioSource* source) { return source->fd; }

int audio_source_channels(const AudioSource* source) {
  return source->channels;
}

bool audio_rates_can_be_resampled(int from, int to) {
  int64_t lo = std::min(from, to), hi = std::max(from, to);
  return lo > 0 && hi <= lo * MAX_RESAMPLE_RATIO;
}

bool audio_source_set_output_rate(AudioSource* s, int rate,
                                  std::string* error) {
  if (s->kind == AudioSourceKind::kRaw || rate == s->rate) return true;
  if (!audio_rates_can_be_resampled(s->rate, rate)) {
    *error = "the rates " + std::to_string(s->rate) + " Hz and " +
             std::to_string(rate) + " Hz are too far apart to resample";
    return false;
  }
  soxr_error_t fault = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  s->resampler = soxr_create(s->rate, rate, static_cast<unsigned>(s->channels),
                             &fault, &io, &quality, &runtime);
  if (!s->resampler) {
    *error = fault ? fault : "the resampler could not be made";
    return false;
  }
  s->float_buf.resize(RESAMPLE_CHUNK_FRAMES * s->channels);
  return true;
}

void audio_source_set_decoders(AudioSource* s, int threads,
                               int segment_frames) {
  if (s->kind != AudioSourceKind::kDecoded || s->segments || !s->seekable ||
      threads < 2 || segment_frames <= 0 ||
      (s->info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC ||
      s->info.frames < 2 * static_cast<sf_count_t>(segment_frames) ||
      s->info.frames == SF_COUNT_MAX)  // a length the file does not give
    return;
  s->segments = segment_decoder_start(
      s->fd, s->info, s->float_samples || s->resampler != nullptr, s->loop,
      threads, static_cast<size_t>(segment_frames));
  // The decoders loop on their own; a kept first pass is not needed.
  if (s->segments) s->recording = false;
}

void audio_source_set_loop(AudioSource* source, bool loop) {
  source->loop = loop;
  source->recording = loop && source->seekable;
}

ReadResult audio_source_read(AudioSource* s, int32_t* dest, int max_frames,
                             int wait_ms, int* frames, std::string* error) {
  *frames = 0;
  if (max_frames <= 0) return ReadResult::kWouldBlock;
  size_t n = static_cast<size_t>(max_frames);
  if (s->kind == AudioSourceKind::kRaw)
    return read_raw(s, dest, n, wait_ms, frames, error);
  if (s->resampler) return read_resampled(s, dest, n, frames, error);
  return read_decoded(s, dest, n, frames, error);
}

void audio_source_interrupt(AudioSource* s) {
  if (s && s->relay) s->relay->cut.store(true);
}

void audio_source_close(AudioSource* s) {
  if (!s) return;
  segment_decoder_stop(s->segments);
  if (s->resampler) soxr_delete(s->resampler);
  // Cut first: a read of libsndfile's may be waiting on the relay.
  stop_relay(s);
  if (s->file) sf_close(s->file);
  if (s->relay_fd >= 0) ::close(s->relay_fd);
  if (s->owns_fd && s->fd >= 0) ::close(s->fd);
  delete s;
}
