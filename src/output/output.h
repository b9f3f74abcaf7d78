// Output set-up and the block writer: the sound device (through a small device
// interface), a raw or WAV file, or standard output.
#ifndef TRELVO_OUTPUT_OUTPUT_H_
#define TRELVO_OUTPUT_OUTPUT_H_

#include <cstdint>

constexpr int DEVICE_HANDLE = -9999;
constexpr int RING_SIZE = 8;
constexpr int RING_DATA_BYTES = 32768;
constexpr int WAV_HEADER_BYTES = 44;

struct WaveBuffer;  // defined by the device ring

/// The opened target, its block sizes and duration, and the sample buffers.
struct OutputState {
  int out_handle;
  int block_ms_frac;
  int block_ms;
  int frame_bytes;
  int block_samples;
  int block_bytes;
  int16_t* sample_buf;
  int32_t* mix_buf;
  WaveBuffer* ring[RING_SIZE];
  int ring_next;
};

extern OutputState output_state;

/// Sizes the blocks of the target the settings choose (device, file or
/// standard output) and their duration, touching nothing: refuses sizes the
/// run cannot use with a fatal message.  open_output calls it first.
void size_output();

/// Chooses and opens the target, sizes the blocks, announces the result.
void open_output();

/// Appends length bytes to the file or queues them on the device.
void write_block(const void* data, int length);

/// Writes the WAV header (through write_block) and announces it: 44 bytes,
/// or the 80-byte RF64 header when settings.output_bytes is beyond what
/// the classic size fields hold.
void write_wav_header();

/// Ends the output of a run that ended normally (its budget, the end of the
/// mix, a stop request): closes the device (after the queued audio has
/// played when drain is set; at once otherwise), frees the ring and the
/// buffers, finishes and closes a file and moves it onto its target (fatal
/// when that fails).  A file that could not be finished in a valid form (no
/// audio for a format that cannot be empty; a copy a stop at once did not
/// wait for) is not written: the run then ends with status 1, saying so.
/// Safe to call more than once, and when nothing is open.
void close_output(bool drain);

/// Ends the output of a run that failed: closes at once and removes the
/// file being written, so that a named target keeps what it held before
/// the run.  Never fails.
void discard_output();

/// How long the device writer waits on a device that has stopped consuming
/// before it gives up with a fatal error; 0 restores the default, 5000 ms.
/// Tests shorten it.
void set_device_stall_timeout_ms(int ms);

#endif  // TRELVO_OUTPUT_OUTPUT_H_
