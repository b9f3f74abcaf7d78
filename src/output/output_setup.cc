// open_output and close_output: choosing the target, sizing the blocks,
// building and releasing the device ring.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "messages/messages.h"
#include "options/settings.h"
#include "output/output.h"
#include "output/output_format.h"
#include "output/output_target.h"
#include "output/wav_header.h"
#include "platform/stop_event.h"

OutputState output_state;

namespace {

// Device blocks always fill one ring buffer.
constexpr int DEVICE_BLOCK_BYTES = RING_DATA_BYTES;

// The largest power of two not above n (0 stays 0), by clearing the lowest
// set bit until one bit remains.
int64_t highest_power_of_two(int64_t n) {
  while (n & (n - 1)) n &= n - 1;
  return n;
}

// d = block_samples x 1000 ms x 65536 / 2 / rate, in 16.16 milliseconds.
// Returns -1 when d does not fit a signed 32-bit word (rates too low for the
// block size), which would also overflow the 16-bit whole part.
int64_t block_duration_16_16(int block_samples, int rate) {
  double d = block_samples * 32768000.0 / rate;
  if (d >= 2147483648.0) return -1;
  return static_cast<int32_t>(d);
}

void set_block_duration(int64_t d) {
  output_state.block_ms = static_cast<int16_t>(d >> 16);
  output_state.block_ms_frac = static_cast<int>(d & 0xFFFF);
}

void allocate_sample_buffers() {
  output_state.sample_buf = static_cast<int16_t*>(
      alloc_zeroed(2 * static_cast<size_t>(output_state.block_samples)));
  output_state.mix_buf = static_cast<int32_t*>(
      alloc_zeroed(4 * static_cast<size_t>(output_state.block_samples)));
}

WaveBuffer* new_wave_buffer() {
  // Zero-filled like every other engine allocation; the placement new makes
  // the atomic flags word a live object.
  return new (alloc_zeroed(sizeof(WaveBuffer))) WaveBuffer{};
}

void free_wave_buffer(WaveBuffer* buffer) {
  buffer->~WaveBuffer();
  std::free(buffer);
}

// The device's blocks always fill one ring buffer; only a rate so low that
// a block's duration overflows its 16.16 form is refused.
void size_device_blocks() {
  const int bits = settings.bits16 ? 16 : 8;
  output_state.block_bytes = DEVICE_BLOCK_BYTES;
  output_state.block_samples = settings.bits16 ? DEVICE_BLOCK_BYTES / 2
                                               : DEVICE_BLOCK_BYTES;
  output_state.frame_bytes = settings.bits16 ? 4 : 2;
  int64_t d = block_duration_16_16(output_state.block_samples, settings.rate);
  if (d < 0)
    fatal_error("Sample rate %d Hz is too low for the audio device: "
                "%d-bit output needs more than %d Hz",
                settings.rate, bits,
                static_cast<int>(output_state.block_samples * 32768000.0 /
                                 2147483648.0));
  set_block_duration(d);
}

void open_device() {
  const int bits = settings.bits16 ? 16 : 8;
  const DeviceBackend& device = current_device_backend();
  DeviceFormat asked{2, settings.rate, bits};
  DeviceFormat granted{};
  std::string error = device.open(asked, &granted);
  if (!error.empty()) fatal_error("Can't open audio device: %s", error.c_str());
  // From here on close_output knows to close the device, whatever fails.
  output_target.kind = TargetKind::kDevice;
  output_target.device = &device;
  output_state.out_handle = DEVICE_HANDLE;
  if (granted.channels != 2) fatal_error("Can't open audio device in stereo");
  if (granted.bits != bits)
    fatal_error("Can't open audio device in %d-bit mode", bits);

  output_state.ring_next = 0;
  for (int i = 0; i < RING_SIZE; ++i) {
    WaveBuffer* buffer = new_wave_buffer();
    output_state.ring[i] = buffer;
    buffer->data = buffer->bytes;
    buffer->buffer_length = RING_DATA_BYTES;
    device.prepare(buffer);
    buffer->flags.store(WAVE_BUFFER_DONE, std::memory_order_release);
  }
  allocate_sample_buffers();
  if (!settings.quiet)
    report("Outputting %d-bit audio at %d Hz with %d %d-sample fragments, "
           "%d ms per fragment",
           bits, settings.rate, RING_SIZE, output_state.block_samples / 2,
           output_state.block_ms);
}

void size_file_blocks() {
  // The run loop validates the settings first; these guards only keep a
  // direct caller from dividing by zero or sizing nothing.
  if (settings.rate <= 0 || settings.recalc_rate <= 0)
    fatal_error("Can't size output blocks: rate %d, recalc rate %d",
                settings.rate, settings.recalc_rate);
  int64_t n = 2 * static_cast<int64_t>(settings.rate) / settings.recalc_rate;
  int64_t samples = highest_power_of_two(n);
  if (samples == 0 || samples > (int64_t{1} << 30))
    fatal_error("Can't size output blocks: rate %d, recalc rate %d",
                settings.rate, settings.recalc_rate);
  output_state.block_samples = static_cast<int>(samples);
  output_state.block_bytes =
      settings.bits16 ? 2 * output_state.block_samples
                      : output_state.block_samples;
  output_state.frame_bytes = settings.bits16 ? 4 : 2;
  // At most two seconds of audio per block, so d always fits.
  set_block_duration(
      block_duration_16_16(output_state.block_samples, settings.rate));
  // The status interval counts 1999 / block_ms blocks, so a block must last
  // 1 ms or more; validate_settings refuses the same -R values first.
  if (output_state.block_ms < 1)
    fatal_error(
        "Blocks of %d frames at %d Hz last less than 1 ms; use a lower -R",
        output_state.block_samples / 2, settings.rate);
}

void announce_file_blocks() {
  EncodedFormat encoded;
  if (!settings.quiet && is_encoded(output_format(), &encoded)) {
    report("Outputting %s audio at %d Hz with %d-sample blocks, %d ms per "
           "block",
           encoded_format_title(encoded, settings.bits16 != 0), settings.rate,
           output_state.block_samples / 2, output_state.block_ms);
    return;
  }
  if (!settings.quiet && !settings.out_wav)
    report("Outputting %d-bit raw audio data at %d Hz with %d-sample blocks, "
           "%d ms per block",
           settings.bits16 ? 16 : 8, settings.rate,
           output_state.block_samples / 2, output_state.block_ms);
}

// A WAV file whose run ended before its declared length (or that declared no
// length at all) gets size fields that match what is really there, when the
// file allows writing at the header's place.
void finish_wav_sizes() {
  OutputTarget& t = output_target;
  const uint64_t header = t.wav_rf64 ? RF64_HEADER_BYTES : WAV_HEADER_BYTES;
  if (t.wav_header_pos < 0 || t.bytes_written < header) return;
  uint64_t data = t.bytes_written - header;
  if (data == t.wav_declared_data) return;
  int fd = output_state.out_handle;
  int flags = ::fcntl(fd, F_GETFL);
  // An O_APPEND descriptor would add the fields at the end instead.
  if (flags < 0 || (flags & O_APPEND)) return;
  (void)rewrite_wav_sizes(fd, t.wav_header_pos, t.wav_rf64, data,
                          output_state.frame_bytes);
}

// An encoded file is finished (everything queued encoded, the trailers
// written) when the run is kept, and dropped otherwise.  Returns the reason
// when finishing failed: the file is then not kept either.
std::string end_encoder(bool keep) {
  EncodedOutput* encoder = output_target.encoder;
  output_target.encoder = nullptr;
  if (!encoder) return "";
  if (!keep) {
    abandon_encoded_output(encoder);
    return "";
  }
  bool cut_short = false;
  std::string failure = finish_encoded_output(encoder, &cut_short);
  // A stop that gave up on a reader taking nothing (a FIFO written in
  // place) keeps what the reader took; the failed last writes are the
  // stall's, not a fault of the run.
  if (cut_short && output_target.named.in_place) return "";
  return failure;
}

// Whether the encoded output got no block and its format cannot be empty.
bool output_is_empty_and_invalid() {
  EncodedFormat encoded;
  return output_target.encoder &&
         encoded_output_is_empty(output_target.encoder) &&
         is_encoded(output_format(), &encoded) &&
         !encoded_format_can_be_empty(encoded);
}

// Closing is on the way to the next run (and to the user's prompt), so the
// drain looks more often than the writer's half-block naps.
constexpr int DRAIN_NAP_MS = 2;

void wait_for_whole_ring() {
  for (int i = 0; i < RING_SIZE; ++i)
    if (output_state.ring[i]) wait_for_buffer(output_state.ring[i], DRAIN_NAP_MS);
}

// keep: the run ended normally, so a temporary file takes the target's
// place; otherwise it is removed and the target stays as it was.
void release_everything(bool drain, bool keep) {
  OutputTarget& t = output_target;
  NamedOutput named;
  std::string encoder_failure;
  std::string not_written;  // a target left as it was, for want of audio
  switch (t.kind) {
    case TargetKind::kDevice:
      t.device->close(drain);
      break;
    case TargetKind::kFile:
      // A stop before the first block leaves nothing an Opus or MP3 file
      // can hold; rather than an invalid file, none.
      if (keep && !t.named.in_place && output_is_empty_and_invalid()) {
        keep = false;
        not_written = t.named.target;
      }
      // An encoded file written in place (a FIFO) is finished whatever
      // ended the run, so that its reader gets a whole stream.
      encoder_failure = end_encoder(keep || t.named.in_place);
      if (!encoder_failure.empty()) keep = false;
      // Patched before the rename, so the file appears whole or not at all;
      // a file written in place is patched whatever ended the run.
      if (keep || t.named.in_place) finish_wav_sizes();
      named = t.named;
      t.named = NamedOutput();
      break;
    case TargetKind::kStdout:
      finish_wav_sizes();
      break;
    case TargetKind::kNone:
      break;
  }
  // The ring can be half built when a fatal error cut the set-up short.
  for (WaveBuffer*& buffer : output_state.ring) {
    if (buffer) free_wave_buffer(buffer);
    buffer = nullptr;
  }
  std::free(output_state.sample_buf);
  std::free(output_state.mix_buf);
  output_state.sample_buf = nullptr;
  output_state.mix_buf = nullptr;
  output_state.out_handle = -1;
  output_state.ring_next = 0;
  t = OutputTarget();
  // Last, since moving the file onto its target can fail, fatally.  Not
  // cut off half way by a forced exit, which from here on has nothing to
  // say: the render is in place or gone.
  {
    ForcedExitHold hold;
    clear_forced_exit_note();
    if (keep)
      commit_named_output(&named);
    else
      discard_named_output(&named);
  }
  if (!encoder_failure.empty())
    fatal_error("Output error: %s", encoder_failure.c_str());
  if (!not_written.empty()) {
    report("Stopped before the file was finished: %s not written",
           not_written.c_str());
    exit_program(1);
  }
}

}  // namespace

void size_output() {
  choose_output_format();
  if (settings.out_stdout || settings.out_file)
    size_file_blocks();
  else
    size_device_blocks();
}

void open_output() {
  // A run that ended without closing (a caller's bug) must not leak the
  // previous target or leave its device playing.
  close_output(false);
  size_output();
  if (settings.out_stdout) {
    std::fflush(stdout);
    output_target.kind = TargetKind::kStdout;
    output_state.out_handle = 1;
    decide_write_guards(1);
    allocate_sample_buffers();
    announce_file_blocks();
  } else if (settings.out_file) {
    // A run of no length has nothing to put in an Opus or MP3 file, and
    // their encoders would leave an invalid one: refused before the target
    // is touched, as a rate the format cannot take is.
    EncodedFormat encoded;
    if (is_encoded(output_format(), &encoded) &&
        !encoded_format_can_be_empty(encoded) && settings.output_bytes == 0 &&
        (settings.length_ms != -1 || settings.run_to_end))
      fatal_error("Can't write an empty %s file: the run's length is 0",
                  encoded_format_title(encoded, settings.bits16 != 0));
    // A sequence file's -o may replace only the file the command line named.
    bool may_replace = !settings.out_file_create_only ||
                       (settings.out_file_command_line &&
                        names_same_file(settings.out_file_command_line,
                                        settings.out_file));
    if (!may_replace)
      refuse_foreign_output_name(settings.out_file, settings.out_file_sequence);
    NamedOutput named = open_named_output(settings.out_file, may_replace);
    output_target.kind = TargetKind::kFile;
    output_target.named = named;
    // A process ended before the temporary file is in place loses the
    // render; the target keeps what it held.
    if (!named.in_place) {
      std::string lost = "Stopped before the file was finished: " +
                         named.target + " not written";
      set_forced_exit_note(lost.c_str(), named.temp_path.c_str());
    }
    output_state.out_handle = named.fd;
    decide_write_guards(output_state.out_handle);
    allocate_sample_buffers();
    if (is_encoded(output_format(), &encoded))
      output_target.encoder = start_encoded_output(
          named.fd, encoded, settings.rate, settings.bits16 != 0,
          output_state.block_bytes, settings.flac_level);
    announce_file_blocks();
  } else {
    open_device();
  }
}

void close_output(bool drain) {
  if (drain && output_target.kind == TargetKind::kDevice) {
    try {
      wait_for_whole_ring();
    } catch (...) {
      release_everything(false, false);
      throw;
    }
  }
  release_everything(drain, true);
}

void discard_output() { release_everything(false, false); }
