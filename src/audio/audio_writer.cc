#include "audio/audio_writer.h"

#include <errno.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/// Where libsndfile's bytes go: a descriptor, through calls that keep the
/// system's reason when a write fails (libsndfile's own text for that is
/// only "Unspecified internal error"), or a scratch buffer for the check.
struct ByteSink {
  int fd = -1;               // -1: the scratch buffer
  int error = 0;             // errno of the first failed write or seek
  std::vector<char> memory;  // the scratch file
  sf_count_t position = 0;
};

sf_count_t sink_length(void* user) {
  auto* sink = static_cast<ByteSink*>(user);
  if (sink->fd < 0) return static_cast<sf_count_t>(sink->memory.size());
  struct stat st;
  if (::fstat(sink->fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
  auto* sink = static_cast<ByteSink*>(user);
  if (sink->fd >= 0) {
    off_t to = ::lseek(sink->fd, offset, whence);
    return to < 0 ? -1 : to;
  }
  sf_count_t base = whence == SEEK_SET   ? 0
                    : whence == SEEK_CUR ? sink->position
                                         : sink_length(user);
  if (base + offset < 0) return -1;
  sink->position = base + offset;
  return sink->position;
}

sf_count_t sink_read(void* dest, sf_count_t count, void* user) {
  auto* sink = static_cast<ByteSink*>(user);
  if (sink->fd >= 0) {
    ssize_t n;
    do {
      n = ::read(sink->fd, dest, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : n;
  }
  sf_count_t size = static_cast<sf_count_t>(sink->memory.size());
  sf_count_t n = std::max<sf_count_t>(
      0, std::min(count, size - sink->position));
  std::memcpy(dest, sink->memory.data() + sink->position,
              static_cast<size_t>(n));
  sink->position += n;
  return n;
}

// Short only when the descriptor fails; the reason is kept for the message.
sf_count_t sink_write(const void* source, sf_count_t count, void* user) {
  auto* sink = static_cast<ByteSink*>(user);
  if (sink->fd < 0) {
    size_t end = static_cast<size_t>(sink->position + count);
    if (sink->memory.size() < end) sink->memory.resize(end);
    std::memcpy(sink->memory.data() + sink->position, source,
                static_cast<size_t>(count));
    sink->position += count;
    return count;
  }
  const char* bytes = static_cast<const char*>(source);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = ::write(sink->fd, bytes + done,
                        static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (sink->error == 0) sink->error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  return done;
}

sf_count_t sink_tell(void* user) {
  auto* sink = static_cast<ByteSink*>(user);
  if (sink->fd < 0) return sink->position;
  off_t at = ::lseek(sink->fd, 0, SEEK_CUR);
  return at < 0 ? -1 : at;
}

SF_VIRTUAL_IO sink_calls = {sink_length, sink_seek, sink_read, sink_write,
                            sink_tell};

int sndfile_format(EncodedFormat format, int bits) {
  switch (format) {
    case EncodedFormat::kFlac:
      return SF_FORMAT_FLAC | (bits == 8 ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16);
    case EncodedFormat::kVorbis:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case EncodedFormat::kOpus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case EncodedFormat::kMp3:
      return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return 0;
}

// libsndfile's texts start "Error : " for some failures and end in a full
// stop or a newline; the messages they go into have their own framing.
std::string trimmed(const char* text) {
  std::string s = text ? text : "unknown error";
  const std::string prefix = "Error : ";
  if (s.compare(0, prefix.size(), prefix) == 0) s.erase(0, prefix.size());
  while (!s.empty() && (s.back() == '\n' || s.back() == '.' || s.back() == ' '))
    s.pop_back();
  return s;
}

std::string reason_of(const ByteSink& sink, SNDFILE* file) {
  if (sink.error != 0) return std::strerror(sink.error);
  return trimmed(sf_strerror(file));
}

SNDFILE* open_on(ByteSink* sink, EncodedFormat format, int rate, int bits) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = sndfile_format(format, bits);
  return sf_open_virtual(&sink_calls, SFM_WRITE, &info, sink);
}

}  // namespace

/// See audio_writer.h.  The sink is the encoder's own, so that the reason
/// of a failed write stays with the file it belongs to.
struct AudioEncoder {
  ByteSink sink;
  SNDFILE* file = nullptr;
};

std::string audio_encoder_check(EncodedFormat format, int rate, int bits) {
  ByteSink scratch;
  SNDFILE* file = open_on(&scratch, format, rate, bits);
  if (!file) return trimmed(sf_strerror(nullptr));
  // Some encoders take the rate at open and refuse it at the first block
  // (Vorbis above its highest rate), so a little is written.
  constexpr int frames = 1024;
  std::vector<int32_t> silence(2 * frames, 0);
  std::string reason;
  if (sf_writef_int(file, silence.data(), frames) != frames)
    reason = reason_of(scratch, file);
  if (sf_close(file) != 0 && reason.empty()) reason = reason_of(scratch, nullptr);
  return reason;
}

AudioEncoder* audio_encoder_open(int fd, EncodedFormat format, int rate,
                                 int bits, int flac_level, std::string* error) {
  auto* encoder = new AudioEncoder;
  encoder->sink.fd = fd;
  encoder->file = open_on(&encoder->sink, format, rate, bits);
  if (!encoder->file) {
    *error = reason_of(encoder->sink, nullptr);
    delete encoder;
    return nullptr;
  }
  if (format == EncodedFormat::kFlac) {
    // libsndfile takes the level as a fraction of 8, before the first write.
    double level = flac_level / 8.0;
    sf_command(encoder->file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  return encoder;
}

bool audio_encoder_write(AudioEncoder* encoder, const int32_t* samples,
                         int count, std::string* error) {
  sf_count_t done = sf_writef_int(encoder->file, samples, count);
  if (done == count && encoder->sink.error == 0) return true;
  *error = reason_of(encoder->sink, encoder->file);
  return false;
}

bool audio_encoder_close(AudioEncoder* encoder, std::string* error) {
  if (!encoder) return true;
  int failed = sf_close(encoder->file);
  bool ok = failed == 0 && encoder->sink.error == 0;
  if (!ok) *error = reason_of(encoder->sink, nullptr);
  delete encoder;
  return ok;
}
