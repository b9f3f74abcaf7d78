// Both sides of the mix-input ring.  The producer thread decodes into the
// ring and read_mix, on the engine's thread, empties it; they share nothing
// but the two indexes, the end-of-stream flag and, once that flag is set,
// the producer's failure text.
#include "engine/mix_input.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "audio/audio_reader.h"
#include "engine/sources.h"
#include "messages/messages.h"
#include "options/input_files.h"
#include "options/settings.h"
#include "platform/stop_event.h"

MixRing mix_ring;
int mix_input_active;

namespace {

constexpr int DEFAULT_NAP_MS = 1;
// How long one read of raw data waits for bytes before the producer looks
// at its stop flag again.
constexpr int RAW_WAIT_MS = 100;
// The most frames one read hands the ring.
constexpr int CHUNK_FRAMES = 8192;
// How long start_mix_input waits for the first values, so that the first
// block does not begin with one of read_mix's naps.
constexpr int FIRST_DATA_WAIT_MS = 200;

/// The producer of the current run: its source, its thread and how it ended.
struct MixProducer {
  AudioSource* source = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  // Written before end_of_stream is set (release) and read only after it
  // has been seen set (acquire).
  bool failed = false;
  std::string failure;
};

MixProducer producer;
int nap_ms = DEFAULT_NAP_MS;
// Raised (never lowered) by the producer before write_index moves past the
// values that raised it; reset for each run.
std::atomic<int64_t> peak{0};

// Raises peak to the largest magnitude among count values.
void raise_peak(const int32_t* values, int count) {
  int32_t lo = 0, hi = 0;
  for (int k = 0; k < count; k++) {
    lo = std::min(lo, values[k]);
    hi = std::max(hi, values[k]);
  }
  int64_t most = std::max(-int64_t{lo}, int64_t{hi});
  if (most > peak.load(std::memory_order_relaxed))
    peak.store(most, std::memory_order_relaxed);
}

// The cores this process may run on: taskset and cpusets narrow them, which
// hardware_concurrency does not see.
unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

// Decoders for a render: with one decoder a FLAC mix takes about six times
// as long as the render itself, so up to six share that work, leaving a
// core to the engine (and on two cores, two still halve the wait).
int mix_decoder_threads() {
  unsigned cores = usable_cores();
  return static_cast<int>(std::clamp(cores > 1 ? cores - 1 : 1u, 2u, 6u));
}

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The producer thread.  Values are stored before write_index moves past
// them, and write_index never reaches read_index again (one value stays
// free), as read_mix relies on.
void produce() {
  MixRing& ring = mix_ring;
  const int mask = ring.size - 1;
  while (!producer.stop.load(std::memory_order_relaxed)) {
    int read = ring.read_index.load(std::memory_order_acquire);
    int write = ring.write_index.load(std::memory_order_relaxed);
    int room = (read - write - 1) & mask;
    // Frames go in one piece up to the end of the buffer; write stays even.
    room = std::min(room, ring.size - write);
    int frames = std::min(room / 2, CHUNK_FRAMES);
    if (frames == 0) {
      nap(nap_ms);
      continue;
    }
    int got = 0;
    std::string error;
    ReadResult r = audio_source_read(producer.source, ring.buffer + write,
                                     frames, RAW_WAIT_MS, &got, &error);
    switch (r) {
      case ReadResult::kFrames:
        raise_peak(ring.buffer + write, 2 * got);
        ring.write_index.store((write + 2 * got) & mask,
                               std::memory_order_release);
        break;
      case ReadResult::kWouldBlock:
        break;
      case ReadResult::kError:
        producer.failure = error;
        producer.failed = true;
        [[fallthrough]];
      case ReadResult::kEnd:
        ring.end_of_stream.store(true, std::memory_order_release);
        return;
    }
  }
}

// Whether the run's -R can make blocks at rate, for the output the settings
// name: the test validate_settings makes.
bool recalc_rate_fits(int rate) {
  const bool file = settings.out_file || settings.out_stdout;
  int most = file ? largest_file_recalc_rate(rate) : 2 * rate;
  return settings.recalc_rate >= 1 && settings.recalc_rate <= most;
}

// A mix file's own rate becomes the output rate when -r is not given, so it
// must be one the output can play; its faults are the file's, and are named
// as such, not as those of options never given.
void check_mix_rate(const char* name, int rate) {
  if (!settings.rate_given) {
    if (rate > MAX_RATE)
      fatal_error("Can't open mix input \"%s\": its sample rate of %d Hz is "
                  "above %d Hz, the highest output rate; give -r to resample "
                  "it", name, rate, MAX_RATE);
    // Only a rate well below any usual one fails here, and only when the -R
    // in force would be fine at a usual rate (else -R is what is wrong).
    if (!recalc_rate_fits(rate) && recalc_rate_fits(44100)) {
      int least = rate + 1;
      while (!recalc_rate_fits(least)) ++least;
      fatal_error("Can't open mix input \"%s\": its sample rate of %d Hz is "
                  "too low to play at (at least %d Hz with -R %d); give -r to "
                  "resample it", name, rate, least, settings.recalc_rate);
    }
    return;
  }
  // A -r that no output can use is refused by validate_settings instead.
  const int out = settings.rate;
  if (out < 1 || out > MAX_RATE) return;
  if (!audio_rates_can_be_resampled(rate, out))
    fatal_error("Can't open mix input \"%s\": its sample rate of %d Hz "
                "can't be resampled to %d Hz (-r): the rates may differ by a "
                "factor of at most %d, beyond which the resampler can work "
                "for minutes before its first frame; convert the file to a "
                "usual rate first",
                name, rate, out, MAX_RESAMPLE_RATIO);
}

// Standard input holds one thing: a sequence read from "-" has used it up,
// and a mix from it would meet the end at once and make an empty output.
// Checked before the mix is opened, which would read (or wait on) it.
void refuse_standard_input_twice(const char* name, bool is_stdin) {
  bool sequence_on_stdin = false;
  for (const InputFile& f : input_files())
    if (f.role == InputRole::kSequence && f.path == "-") sequence_on_stdin = true;
  if (!sequence_on_stdin) return;
  struct stat mix, in;
  // -M, or a name (/dev/stdin, /proc/self/fd/0) of the same open file.
  bool same = is_stdin || (::stat(name, &mix) == 0 && ::fstat(0, &in) == 0 &&
                           mix.st_dev == in.st_dev && mix.st_ino == in.st_ino);
  if (same)
    fatal_error("Can't open mix input \"%s\": %s", name, STDIN_TWICE_REASON);
}

void reset_ring() {
  std::free(mix_ring.buffer);
  mix_ring.buffer = nullptr;
  mix_ring.size = 0;
  mix_ring.write_index.store(0);
  mix_ring.read_index.store(0);
  mix_ring.end_of_stream.store(false);
  mix_ring.poll_ms = MIX_POLL_MS;
}

}  // namespace

void open_mix_input() {
  close_mix_input();
  const char* name = settings.mix_file;
  if (name) {
    refuse_standard_input_twice(name, false);
    std::string reason;
    producer.source = audio_source_open_file(name, &reason);
    if (!producer.source)
      fatal_error("Can't open mix input \"%s\": %s", name, reason.c_str());
  } else if (settings.mix_stdin) {
    name = "-";
    refuse_standard_input_twice(name, true);
    producer.source = audio_source_open_raw_fd(0);
  } else {
    return;
  }
  // Raw data has no rate of its own: it is taken at the output rate.
  if (settings.mix_file && !is_raw_audio_name(name))
    check_mix_rate(name, audio_source_rate(producer.source));
  // The output must not overwrite what the mix plays from.
  note_input_file(name, audio_source_fd(producer.source), InputRole::kMix);
  if (!settings.rate_given) settings.rate = audio_source_rate(producer.source);
  audio_source_set_loop(producer.source, settings.mix_loop != 0);
}

void start_mix_input() {
  if (!producer.source) return;
  std::string reason;
  if (!audio_source_set_output_rate(producer.source, settings.rate, &reason))
    fatal_error("Mix input error: %s", reason.c_str());
  // A render to a file or a pipe outpaces one FLAC decoder; playing in real
  // time never does, and keeps the memory of several segments in flight.
  if (settings.out_file || settings.out_stdout)
    audio_source_set_decoders(producer.source, mix_decoder_threads());
  reset_ring();
  mix_ring.buffer = static_cast<int32_t*>(
      alloc_zeroed(sizeof(int32_t) * static_cast<size_t>(MIX_RING_VALUES)));
  mix_ring.size = MIX_RING_VALUES;
  producer.stop.store(false);
  peak.store(0);
  producer.failed = false;
  producer.failure.clear();
  producer.thread = std::thread(produce);
  mix_input_active = 1;
  for (int waited = 0; waited < FIRST_DATA_WAIT_MS; ++waited) {
    if (mix_ring.write_index.load(std::memory_order_acquire) != 0 ||
        mix_ring.end_of_stream.load(std::memory_order_acquire))
      break;
    nap(1);
  }
}

void close_mix_input() {
  mix_input_active = 0;
  if (producer.thread.joinable()) {
    producer.stop.store(true);
    // A read waiting on a stalled stream would hold the join until the
    // writer closes; cut short, it ends as the end of the data.
    audio_source_interrupt(producer.source);
    producer.thread.join();
  }
  audio_source_close(producer.source);
  producer.source = nullptr;
  reset_ring();
}

int64_t mix_input_peak() { return peak.load(std::memory_order_relaxed); }

void set_mix_producer_nap_ms(int ms) {
  nap_ms = ms > 0 ? ms : DEFAULT_NAP_MS;
}

int read_mix(int32_t* dest, int count) {
  if (count <= 0) return 0;
  MixRing& ring = mix_ring;
  const int mask = ring.size - 1;
  int delivered = 0;
  int waited = 0;
  while (count > 0) {
    // The producer stores values before it advances write_index, so what
    // lies before the index read here is complete.
    int write = ring.write_index.load(std::memory_order_acquire);
    int read = ring.read_index.load(std::memory_order_relaxed);
    int available = (write - read) & mask;
    available = std::min(available, ring.size - read);
    available = std::min(available, count);
    if (available > 0) {
      std::memcpy(dest, ring.buffer + read, sizeof(int32_t) * available);
      ring.read_index.store((read + available) & mask,
                            std::memory_order_release);
      dest += available;
      count -= available;
      delivered += available;
      waited = 0;
      continue;
    }
    if (ring.end_of_stream.load(std::memory_order_acquire)) {
      // A decoder that failed ends the stream too, but as an error: the
      // values it delivered before have been played.
      if (producer.failed)
        fatal_error("Mix input error: %s", producer.failure.c_str());
      break;
    }
    // A stop request ends the wait: the rest of the block is silence, and the
    // run loop stops before the next one.  Returning short would read as the
    // end of the mix instead.
    if (stop_event_is_set()) {
      std::memset(dest, 0, sizeof(int32_t) * static_cast<size_t>(count));
      return delivered + count;
    }
    if (waited > 10000)
      fatal_error(
          "Mix stream problem; waited more than 10 seconds for data; "
          "aborting");
    int quarter = ring.poll_ms / 4;
    int nap_time = quarter > 100 ? 100 : quarter + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(nap_time));
    waited += nap_time;
  }
  return delivered;
}
