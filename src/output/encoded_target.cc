#include "output/encoded_target.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "messages/messages.h"
#include "platform/stop_event.h"

namespace {

// Slots the queue holds: enough to ride out the encoder's uneven pace (a
// FLAC frame, an Ogg page) without letting memory grow with the run.
constexpr int QUEUE_BLOCKS = 8;
// Blocks the writer gathers into a slot before handing it over.  One block
// per hand-over woke the encoder thread (and, on one core, switched to it)
// five times a second of 44.1 kHz audio, thousands of times a second of a
// fast render, which cost about what running beside synthesis gains; eight
// blocks a slot cut that eightfold for 2 MB of queue (it was 1 MB), and the
// encoder gets longer runs per call.
constexpr int BATCH_BLOCKS = 8;

}  // namespace

/// See encoded_target.h.  The slots form a ring: the writer fills the slot
/// after the last full one while count < QUEUE_BLOCKS, the encoder empties
/// the one at head; each owns its slot outside the lock.
struct EncodedOutput {
  AudioEncoder* encoder = nullptr;
  int fd = -1;
  EncodedFormat format = EncodedFormat::kFlac;
  int rate = 0;
  bool bits16 = true;
  bool any_block = false;  // the writer has queued something
  std::vector<std::vector<uint8_t>> slots;
  std::vector<int> lengths;
  // The slot the writer is filling, not yet handed over (-1 for none), and
  // the blocks in it; only the writer touches these.
  int filling = -1;
  int filling_blocks = 0;
  size_t batch_bytes = 0;
  std::mutex lock;
  std::condition_variable has_block;  // the encoder waits on it
  std::condition_variable has_room;   // the writer waits on it
  int head = 0;
  int count = 0;
  bool closing = false;  // no more blocks: encode the rest and stop
  bool abandon = false;  // stop now
  bool failed = false;
  bool ended = false;  // the thread has returned
  std::string failure;
  std::condition_variable has_ended;
  std::thread thread;
};

namespace {

// The output's bytes as the encoder's 32-bit samples: a 16-bit sample s is
// s x 65536, an 8-bit one (unsigned, 128 the middle) (b - 128) x 2^24.
void widen(const uint8_t* bytes, int length, bool bits16,
           std::vector<int32_t>* samples) {
  if (bits16) {
    int count = length / 2;
    samples->resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      int16_t s = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      (*samples)[i] = static_cast<int32_t>(static_cast<uint32_t>(s) << 16);
    }
  } else {
    samples->resize(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
      (*samples)[i] = static_cast<int32_t>(
          static_cast<uint32_t>(static_cast<int>(bytes[i]) - 128) << 24);
  }
}

void encode_blocks_until_told(EncodedOutput* out);

void encode_blocks(EncodedOutput* out) {
  encode_blocks_until_told(out);
  std::lock_guard<std::mutex> hold(out->lock);
  out->ended = true;
  out->has_ended.notify_all();
}

void encode_blocks_until_told(EncodedOutput* out) {
  // A pipe whose reader went away must give EPIPE here, as it does on the
  // writer's thread, not end the process.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  std::vector<int32_t> samples;
  for (;;) {
    int slot;
    {
      std::unique_lock<std::mutex> hold(out->lock);
      out->has_block.wait(hold, [out] {
        return out->count > 0 || out->closing || out->abandon;
      });
      if (out->abandon || out->count == 0) return;
      slot = out->head;
    }
    const std::vector<uint8_t>& block = out->slots[static_cast<size_t>(slot)];
    widen(block.data(), out->lengths[static_cast<size_t>(slot)], out->bits16,
          &samples);
    std::string reason;
    bool ok = audio_encoder_write(out->encoder, samples.data(),
                                  static_cast<int>(samples.size() / 2),
                                  &reason);
    std::lock_guard<std::mutex> hold(out->lock);
    out->head = (out->head + 1) % QUEUE_BLOCKS;
    --out->count;
    if (!ok) {
      out->failed = true;
      out->failure = reason;
    }
    out->has_room.notify_one();
    if (!ok) return;
  }
}

void on_wake_signal(int) {}

// A thread blocked writing to a reader that takes nothing (a FIFO) wakes
// only for a signal; its descriptor, our own open of the FIFO, is made
// non-blocking first, so that the write it goes back to fails at once
// instead of waiting again.  SIGURG is ignored by default and used by no
// front end; its handler does nothing and restarts nothing.
void wake_stuck_writer(EncodedOutput* out) {
  struct stat st;
  if (::fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode)) return;
  int flags = ::fcntl(out->fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK))
    (void)::fcntl(out->fd, F_SETFL, flags | O_NONBLOCK);
  struct sigaction current;
  if (::sigaction(SIGURG, nullptr, &current) == 0 &&
      current.sa_handler != on_wake_signal) {
    struct sigaction wake = {};
    wake.sa_handler = on_wake_signal;
    sigemptyset(&wake.sa_mask);
    ::sigaction(SIGURG, &wake, nullptr);
  }
  pthread_kill(out->thread.native_handle(), SIGURG);
}

// Tells the thread to stop (at once, or when the queue is empty) and waits
// for it.  A stop request that has waited long enough (or asks for the end
// at once) turns a closing into an abandon, and wakes a thread stuck on its
// reader.  Returns whether the thread was cut short so.
bool stop_thread(EncodedOutput* out, bool at_once) {
  bool cut_short = false;
  std::unique_lock<std::mutex> hold(out->lock);
  if (at_once)
    out->abandon = true;
  else
    out->closing = true;
  out->has_block.notify_one();
  bool looked = false;
  while (!out->ended) {
    if (!out->abandon && stop_event_waited_enough()) {
      out->abandon = true;
      cut_short = true;
      out->has_block.notify_one();
    }
    // Abandoned and still not back after a nap: stuck on its reader.
    if (out->abandon && looked) wake_stuck_writer(out);
    looked = true;
    out->has_ended.wait_for(hold, std::chrono::milliseconds(20));
  }
  hold.unlock();
  if (out->thread.joinable()) out->thread.join();
  return cut_short;
}

// Hands the slot being filled to the encoder.
void hand_over(EncodedOutput* out) {
  if (out->filling < 0) return;
  {
    std::lock_guard<std::mutex> hold(out->lock);
    ++out->count;
  }
  out->filling = -1;
  out->filling_blocks = 0;
  out->has_block.notify_one();
}

}  // namespace

EncodedOutput* start_encoded_output(int fd, EncodedFormat format, int rate,
                                    bool bits16, int block_bytes,
                                    int flac_level) {
  std::string reason;
  AudioEncoder* encoder = audio_encoder_open(fd, format, rate, bits16 ? 16 : 8,
                                             flac_level, &reason);
  if (!encoder) fatal_error("Output error: %s", reason.c_str());
  auto* out = new EncodedOutput;
  out->encoder = encoder;
  out->fd = fd;
  out->format = format;
  out->rate = rate;
  out->bits16 = bits16;
  out->batch_bytes = static_cast<size_t>(block_bytes) * BATCH_BLOCKS;
  out->slots.assign(QUEUE_BLOCKS, std::vector<uint8_t>(out->batch_bytes));
  out->lengths.assign(QUEUE_BLOCKS, 0);
  out->thread = std::thread(encode_blocks, out);
  return out;
}

void encoded_output_write(EncodedOutput* out, const uint8_t* bytes,
                          int length) {
  const size_t size = static_cast<size_t>(length);
  if (out->filling >= 0 &&
      static_cast<size_t>(out->lengths[static_cast<size_t>(out->filling)]) + size >
          out->batch_bytes)
    hand_over(out);
  if (out->filling < 0) {
    std::unique_lock<std::mutex> hold(out->lock);
    // Looked at in short naps: an encoder stuck on a reader that takes
    // nothing must not hold a stop off.  The block is then dropped, as the
    // run ends at the run loop's next look at the request.
    while (out->count >= QUEUE_BLOCKS && !out->failed) {
      if (stop_event_waited_enough()) return;
      out->has_room.wait_for(hold, std::chrono::milliseconds(20));
    }
    if (out->failed) fatal_error("Output error: %s", out->failure.c_str());
    out->filling = (out->head + out->count) % QUEUE_BLOCKS;
    out->lengths[static_cast<size_t>(out->filling)] = 0;
  }
  // A failure of the encoder shows at the next hand-over, a slot later.
  std::vector<uint8_t>& slot = out->slots[static_cast<size_t>(out->filling)];
  int& used = out->lengths[static_cast<size_t>(out->filling)];
  // The writer's blocks are never longer than at the start, but a caller
  // may hand over more; the slot grows rather than overruns.
  if (slot.size() < static_cast<size_t>(used) + size)
    slot.resize(static_cast<size_t>(used) + size);
  std::memcpy(slot.data() + used, bytes, size);
  used += length;
  out->any_block = true;  // the writer's own: read by it and after the join
  if (++out->filling_blocks >= BATCH_BLOCKS) hand_over(out);
}

namespace {

// A FLAC stream of no audio: the marker and a STREAMINFO block marked last,
// with a block size of 4096 frames (any valid one), unknown frame sizes, the
// rate, 2 channels, the width, 0 frames and an unset MD5 signature.  libFLAC
// (flac -t), ffmpeg and libsndfile take it; libsndfile itself writes
// nothing at all when no frame came.
std::string write_empty_flac(int fd, int rate, bool bits16) {
  uint8_t bytes[42] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0, 0x10, 0};
  uint64_t packed = static_cast<uint64_t>(rate) << 44 | uint64_t{1} << 41 |
                    static_cast<uint64_t>(bits16 ? 15 : 7) << 36;
  for (int i = 0; i < 8; ++i)
    bytes[18 + i] = static_cast<uint8_t>(packed >> (56 - 8 * i));
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t done = 0;
  while (done < sizeof bytes) {
    ssize_t n = regular ? ::pwrite(fd, bytes + done, sizeof bytes - done,
                                   static_cast<off_t>(done))
                        : ::write(fd, bytes + done, sizeof bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (regular && ::ftruncate(fd, sizeof bytes) != 0)
    return std::strerror(errno);
  return "";
}

}  // namespace

bool encoded_format_can_be_empty(EncodedFormat format) {
  return format == EncodedFormat::kFlac || format == EncodedFormat::kVorbis;
}

bool encoded_output_is_empty(const EncodedOutput* out) {
  return out && !out->any_block;
}

std::string finish_encoded_output(EncodedOutput* out, bool* cut_short) {
  if (cut_short) *cut_short = false;
  if (!out) return "";
  hand_over(out);
  bool cut = stop_thread(out, /*at_once=*/false);
  if (cut_short) *cut_short = cut;
  std::string reason = out->failed ? out->failure : "";
  std::string closing;
  if (!audio_encoder_close(out->encoder, &closing) && reason.empty())
    reason = closing;
  if (reason.empty() && !out->any_block && out->format == EncodedFormat::kFlac)
    reason = write_empty_flac(out->fd, out->rate, out->bits16);
  delete out;
  return reason;
}

void abandon_encoded_output(EncodedOutput* out) {
  if (!out) return;
  stop_thread(out, /*at_once=*/true);
  std::string ignored;
  (void)audio_encoder_close(out->encoder, &ignored);
  delete out;
}
