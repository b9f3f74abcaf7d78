#include "output/encoded_target.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "messages/messages.h"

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
  bool bits16 = true;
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
  std::string failure;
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

void encode_blocks(EncodedOutput* out) {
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

// Tells the thread to stop (at once, or when the queue is empty) and waits.
void stop_thread(EncodedOutput* out, bool at_once) {
  {
    std::lock_guard<std::mutex> hold(out->lock);
    if (at_once)
      out->abandon = true;
    else
      out->closing = true;
  }
  out->has_block.notify_one();
  if (out->thread.joinable()) out->thread.join();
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
    out->has_room.wait(
        hold, [out] { return out->count < QUEUE_BLOCKS || out->failed; });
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
  if (++out->filling_blocks >= BATCH_BLOCKS) hand_over(out);
}

std::string finish_encoded_output(EncodedOutput* out) {
  if (!out) return "";
  hand_over(out);
  stop_thread(out, /*at_once=*/false);
  std::string reason = out->failed ? out->failure : "";
  std::string closing;
  if (!audio_encoder_close(out->encoder, &closing) && reason.empty())
    reason = closing;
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
