// write_block: appends to a file or standard output, or fills the device
// ring buffer by buffer.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "messages/messages.h"
#include "output/output.h"
#include "output/output_target.h"
#include "output/wav_header.h"
#include "platform/stop_event.h"

OutputTarget output_target;

namespace {

constexpr int DEFAULT_STALL_TIMEOUT_MS = 5000;
int stall_timeout_ms = DEFAULT_STALL_TIMEOUT_MS;

/// Blocks SIGPIPE on this thread for one write, so that a reader that went
/// away yields EPIPE (and a clear message) instead of killing the process,
/// whichever front end runs us.  The signal such a write raises is taken off
/// the pending set before the old mask comes back.
struct PipeSignalBlock {
  sigset_t pipe_only;
  sigset_t old_mask;
  PipeSignalBlock() {
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
  }
  ~PipeSignalBlock() {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      timespec no_wait{};
      sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
};

// Waits until fd can take bytes, in short naps so that the stop request is
// seen.  Returns 0 when it can, ECANCELED when a stop has waited long enough
// for a reader that takes nothing, or the errno of a failed poll.
int wait_until_writable(int fd) {
  for (;;) {
    if (stop_event_waited_enough()) return ECANCELED;
    pollfd p = {fd, POLLOUT, 0};
    int n = ::poll(&p, 1, 20);
    if (n < 0 && errno != EINTR) return errno;
    // POLLERR and POLLHUP: the write that follows says what went wrong.
    if (n > 0) return 0;
  }
}

// One write to a descriptor that can wait on its reader: as much as the
// pipe takes now (RWF_NOWAIT, which leaves the descriptor's own flags alone,
// as they are shared with whoever gave us standard output), or, where that
// is refused, a write no larger than the pipe takes without waiting once
// poll says it has room.
ssize_t write_without_waiting(int fd, const uint8_t* bytes, size_t length) {
  if (!output_target.nowait_refused) {
    iovec piece = {const_cast<uint8_t*>(bytes), length};
    ssize_t n = ::pwritev2(fd, &piece, 1, -1, RWF_NOWAIT);
    if (n >= 0 || errno != EOPNOTSUPP) return n;
    output_target.nowait_refused = true;
  }
  int error = wait_until_writable(fd);
  if (error) {
    errno = error;
    return -1;
  }
  return ::write(fd, bytes, std::min(length, size_t{PIPE_BUF}));
}

// write(2) may take fewer bytes than offered (pipes, signals, the file-size
// limit); loop until all are out.  Returns 0, ECANCELED when a stop gave up
// on a reader that takes nothing, or the errno of the failure; *written
// counts what did go out either way.
int write_fully(int fd, const uint8_t* bytes, size_t length, size_t* written) {
  *written = 0;
  std::optional<PipeSignalBlock> no_sigpipe;
  if (output_target.guard_sigpipe) no_sigpipe.emplace();
  const bool may_wait = output_target.writes_may_wait;
  while (length > 0) {
    ssize_t n = may_wait ? write_without_waiting(fd, bytes, length)
                         : ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && may_wait) {
        int error = wait_until_writable(fd);
        if (error) return error;
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    bytes += n;
    length -= static_cast<size_t>(n);
    *written += static_cast<size_t>(n);
  }
  return 0;
}

void write_to_file(const uint8_t* bytes, int length) {
  int fd = output_state.out_handle;
  if (output_target.wav_header_pending) {
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    output_target.wav_header_pos = pos < 0 ? -1 : pos;
    output_target.wav_header_pending = false;
  }
  size_t written = 0;
  int error = write_fully(fd, bytes, static_cast<size_t>(length), &written);
  // Counted before a failure ends the run, so that closing sizes a WAV
  // header by what really reached the file.
  output_target.bytes_written += written;
  // A stop that gave up on a stalled reader: what went out stays, and the
  // run loop ends the run at its next look at the request.
  if (error == ECANCELED) return;
  if (error != 0) fatal_error("Output error: %s", std::strerror(error));
}

void write_to_device(const uint8_t* bytes, int length) {
  WaveBuffer* buffer = output_state.ring[output_state.ring_next];
  wait_for_buffer(buffer);
  std::memcpy(buffer->data, bytes, static_cast<size_t>(length));
  buffer->buffer_length = static_cast<uint32_t>(length);
  // A refused buffer keeps its done flag, so the ring simply moves on.
  (void)output_target.device->queue(buffer);
  output_state.ring_next = (output_state.ring_next + 1) % RING_SIZE;
}

}  // namespace

void decide_write_guards(int fd) {
  struct stat st;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  struct sigaction current;
  bool ignored = ::sigaction(SIGPIPE, nullptr, &current) == 0 &&
                 current.sa_handler == SIG_IGN;
  output_target.guard_sigpipe = !regular && !ignored;
  // A pipe, a FIFO, a socket or a terminal can wait on its reader; files,
  // block devices and the memory devices (/dev/null) never do, and take
  // large writes faster than the careful road.
  bool may_wait = false;
  if (!regular && ::fstat(fd, &st) == 0)
    may_wait = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
               (S_ISCHR(st.st_mode) && major(st.st_rdev) != 1);
  output_target.writes_may_wait = may_wait;
  output_target.nowait_refused = false;
}

void set_device_stall_timeout_ms(int ms) {
  stall_timeout_ms = ms > 0 ? ms : DEFAULT_STALL_TIMEOUT_MS;
}

void note_wav_header(uint64_t data_bytes, bool rf64) {
  output_target.wav_header_pending = true;
  output_target.wav_declared_data = data_bytes;
  output_target.wav_rf64 = rf64;
}

void wait_for_buffer(const WaveBuffer* buffer, int nap_ms) {
  if (buffer->flags.load(std::memory_order_acquire) & WAVE_BUFFER_DONE) return;
  const DeviceBackend& device = *output_target.device;
  device.play();
  const auto nap = std::chrono::milliseconds(
      nap_ms > 0 ? nap_ms : output_state.block_ms / 2 + 1);
  const auto stall = std::chrono::milliseconds(stall_timeout_ms);
  uint64_t progress = device.progress();
  auto last_progress = std::chrono::steady_clock::now();
  while (!(buffer->flags.load(std::memory_order_acquire) & WAVE_BUFFER_DONE)) {
    std::string fault = device.fault();
    if (!fault.empty()) fatal_error("Audio device stopped: %s", fault.c_str());
    std::this_thread::sleep_for(nap);
    auto now = std::chrono::steady_clock::now();
    uint64_t seen = device.progress();
    if (seen != progress) {
      progress = seen;
      last_progress = now;
    } else if (now - last_progress >= stall) {
      // A server that died can leave a stream that neither plays nor says so.
      fatal_error("Audio device stopped: no audio was played for %d ms",
                  stall_timeout_ms);
    }
  }
}

void write_block(const void* data, int length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (length < 0) fatal_error("Output error: a block of %d bytes", length);
  switch (output_target.kind) {
    case TargetKind::kFile:
      if (output_target.encoder) {
        encoded_output_write(output_target.encoder, bytes, length);
        output_target.bytes_written += static_cast<uint64_t>(length);
        return;
      }
      write_to_file(bytes, length);
      return;
    case TargetKind::kStdout:
      write_to_file(bytes, length);
      return;
    case TargetKind::kDevice:
      // A device block fills one buffer; anything longer is spread over as
      // many buffers as it needs rather than overrunning one.
      do {
        int piece = std::min(length, RING_DATA_BYTES);
        write_to_device(bytes, piece);
        bytes += piece;
        length -= piece;
      } while (length > 0);
      return;
    case TargetKind::kNone:
      break;
  }
  fatal_error("Output error: no output is open");
}
