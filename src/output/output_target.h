// What the output keeps about the open target beyond OutputState: which kind
// it is, the file stream, the device backend in use, and the byte count that
// lets close_output finish a WAV header.  Shared by set-up and the writer.
#ifndef TRELVO_OUTPUT_OUTPUT_TARGET_H_
#define TRELVO_OUTPUT_OUTPUT_TARGET_H_

#include <cstdint>
#include <cstdio>

#include "output/device.h"
#include "output/encoded_target.h"
#include "output/file_target.h"

enum class TargetKind { kNone, kDevice, kFile, kStdout };

/// The open target of the current run; one instance, output_target.
struct OutputTarget {
  TargetKind kind = TargetKind::kNone;
  NamedOutput named;                      // the -o file
  const DeviceBackend* device = nullptr;  // the backend that was opened
  uint64_t bytes_written = 0;             // file or stdout, header included
  bool wav_header_pending = false;        // the next write is the header
  int64_t wav_header_pos = -1;            // its file offset; -1 unknown
  uint64_t wav_declared_data = 0;         // data size the header declares
  bool wav_rf64 = false;                  // the header is RF64's
  EncodedOutput* encoder = nullptr;       // an encoded -o file's encoder
  // Whether a write can raise SIGPIPE that would end the process: not for a
  // regular file, nor when the front end ignores the signal.  Decided once
  // at open, since guarding every write costs three system calls a block.
  bool guard_sigpipe = false;
  // Whether a write can wait on a reader (a pipe, a FIFO, a terminal): such
  // writes never block for long, so that a stop is seen while the reader
  // takes nothing.  Regular files are written straight.
  bool writes_may_wait = false;
  bool nowait_refused = false;  // the descriptor takes no RWF_NOWAIT writes
};

/// For the file or stdout target just opened on fd: sets guard_sigpipe and
/// writes_may_wait.
void decide_write_guards(int fd);

extern OutputTarget output_target;

/// Blocks until the done flag of buffer is set, napping nap_ms between looks
/// (block_ms / 2 + 1 when 0).  A device that reports a fault, or whose
/// progress count stands still for the stall time-out, ends the run with a
/// fatal error.
void wait_for_buffer(const WaveBuffer* buffer, int nap_ms = 0);

#endif  // TRELVO_OUTPUT_OUTPUT_TARGET_H_
