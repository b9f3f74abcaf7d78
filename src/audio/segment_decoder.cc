#include "audio/segment_decoder.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Frames asked of libsndfile in one read, as the mix producer asks.
constexpr size_t READ_FRAMES = 8192;

/// One decoder's own position in the shared file.  libsndfile reads it
/// through virtual I/O over pread, so that the decoders never move each
/// other's place (descriptors made by dup would share one offset).
struct FileView {
  int fd = -1;
  sf_count_t position = 0;
  sf_count_t length = 0;
};

sf_count_t view_length(void* user) {
  return static_cast<FileView*>(user)->length;
}

sf_count_t view_seek(sf_count_t offset, int whence, void* user) {
  auto* view = static_cast<FileView*>(user);
  sf_count_t base = whence == SEEK_CUR   ? view->position
                    : whence == SEEK_END ? view->length
                                         : 0;
  if (base + offset < 0) return -1;
  view->position = base + offset;
  return view->position;
}

sf_count_t view_read(void* dest, sf_count_t count, void* user) {
  auto* view = static_cast<FileView*>(user);
  char* out = static_cast<char*>(dest);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(view->fd, out + done, static_cast<size_t>(count - done),
                        static_cast<off_t>(view->position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the decoder sees a short read and says why
    done += n;
    view->position += n;
  }
  return done;
}

sf_count_t view_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t view_tell(void* user) {
  return static_cast<FileView*>(user)->position;
}

SF_VIRTUAL_IO view_io = {view_length, view_seek, view_read, view_write,
                         view_tell};

/// One of the decoders: its view of the file and its libsndfile handle.
struct Decoder {
  FileView view;
  SNDFILE* file = nullptr;
};

// Opens a decoder's handle afresh; null unless it is the file described by
// info.
SNDFILE* open_view(FileView* view, const SF_INFO& info) {
  view->position = 0;
  SF_INFO mine{};
  SNDFILE* file = sf_open_virtual(&view_io, SFM_READ, &mine, view);
  if (file && (mine.frames != info.frames || mine.channels != info.channels ||
               mine.format != info.format)) {
    sf_close(file);
    file = nullptr;
  }
  return file;
}

/// A segment being decoded or waiting to be read.  The decoder that claimed
/// it owns its values until ready is set; from then on the reader does.
struct Slot {
  long segment = -1;
  bool ready = false;
  bool failed = false;
  std::string error;
  size_t frames = 0;
  std::vector<int32_t> ints;
  std::vector<float> floats;
};

}  // namespace

/// See segment_decoder.h.  Segment k of the endless run of segments lies in
/// slot k % slots.size(); a decoder may claim segment k only once the reader
/// has left segment k - slots.size(), so a slot is never written while read.
struct SegmentDecoder {
  int channels = 2;
  bool as_float = false;
  bool loop = false;
  size_t segment_frames = 0;
  sf_count_t total_frames = 0;
  long segments_per_pass = 0;
  SF_INFO info{};
  std::unique_ptr<Decoder[]> decoders;  // libsndfile keeps their addresses
  int decoder_count = 0;
  std::vector<Slot> slots;
  std::vector<std::thread> threads;

  std::mutex mutex;
  std::condition_variable work_wanted;   // decoders wait here
  std::condition_variable segment_done;  // the reader waits here
  long next_to_claim = 0;
  long next_to_read = 0;
  int busy = 0;           // decoders at work on a segment
  bool stopping = false;  // segment_decoder_stop was called
  bool finished = false;  // the reader needs no further segment
  // Touched by the reader alone.
  size_t read_at = 0;      // frames of next_to_read already handed on
  size_t pass_frames = 0;  // frames handed on in the current pass
};

namespace {

// The frame of the file where a segment starts, and how many it holds.
sf_count_t segment_start(const SegmentDecoder* d, long segment) {
  return static_cast<sf_count_t>(segment % d->segments_per_pass) *
         static_cast<sf_count_t>(d->segment_frames);
}

size_t expected_frames(const SegmentDecoder* d, long segment) {
  return static_cast<size_t>(
      std::min<sf_count_t>(static_cast<sf_count_t>(d->segment_frames),
                           d->total_frames - segment_start(d, segment)));
}

// Decodes a segment into its slot; false when the decoder's handle should
// be opened afresh before its next segment.  A seek that fails means the
// file holds no such frame (it is shorter than its header says, or damaged
// before it): the segment is empty, and the reader ends the pass there, as
// one decoder meeting the end of the data would.  After that, or after a
// fault, libFLAC's state is of no further use.
bool decode_segment(SegmentDecoder* d, SNDFILE* file, long segment,
                    Slot* slot) {
  const size_t want = expected_frames(d, segment);
  const sf_count_t start = segment_start(d, segment);
  slot->frames = 0;
  slot->failed = false;
  if (sf_seek(file, start, SEEK_SET) != start) return false;
  size_t got = 0;
  while (got < want) {
    sf_count_t ask =
        static_cast<sf_count_t>(std::min(want - got, READ_FRAMES));
    sf_count_t n =
        d->as_float
            ? sf_readf_float(file, slot->floats.data() + got * d->channels, ask)
            : sf_readf_int(file, slot->ints.data() + got * d->channels, ask);
    if (n > 0) got += static_cast<size_t>(n);
    // A read that meets damage may still hand on the frames before it; the
    // fault then comes after them.
    if (sf_error(file) != SF_ERR_NO_ERROR) {
      slot->failed = true;
      slot->error = sf_strerror(file);
      break;
    }
    if (n <= 0) break;
  }
  slot->frames = got;
  return got == want && !slot->failed;
}

bool may_claim(const SegmentDecoder* d) {
  const long slots = static_cast<long>(d->slots.size());
  return d->next_to_claim < d->next_to_read + slots &&
         (d->loop || d->next_to_claim < d->segments_per_pass);
}

void run_decoder(SegmentDecoder* d, Decoder* decoder) {
  std::unique_lock<std::mutex> lock(d->mutex);
  for (;;) {
    d->work_wanted.wait(
        lock, [d] { return d->stopping || d->finished || may_claim(d); });
    if (d->stopping || d->finished) return;
    long segment = d->next_to_claim++;
    Slot& slot = d->slots[static_cast<size_t>(segment) % d->slots.size()];
    slot.segment = segment;
    slot.ready = false;
    ++d->busy;
    lock.unlock();
    if (!decode_segment(d, decoder->file, segment, &slot)) {
      // A handle that cannot be opened again stays as it is: its segments
      // then come back empty, which ends the pass rather than the wait.
      if (SNDFILE* fresh = open_view(&decoder->view, d->info)) {
        sf_close(decoder->file);
        decoder->file = fresh;
      }
    }
    lock.lock();
    slot.ready = true;
    --d->busy;
    d->segment_done.notify_all();
  }
}

// After a segment came back short (the file holds fewer frames than its
// header says) in a loop: once no decoder is at work, every segment left in
// this pass is dropped and the next pass begins.
void skip_to_next_pass(SegmentDecoder* d, std::unique_lock<std::mutex>& lock) {
  d->segment_done.wait(lock, [d] { return d->busy == 0; });
  long next_pass = (d->next_to_read / d->segments_per_pass + 1) *
                   d->segments_per_pass;
  for (Slot& slot : d->slots) slot.segment = -1;
  d->next_to_read = next_pass;
  d->next_to_claim = next_pass;
  d->work_wanted.notify_all();
}

}  // namespace

SegmentDecoder* segment_decoder_start(int fd, const SF_INFO& info,
                                      bool as_float, bool loop, int threads,
                                      size_t segment_frames) {
  struct stat st;
  const sf_count_t longest =
      SF_COUNT_MAX - static_cast<sf_count_t>(segment_frames);
  if (threads < 2 || segment_frames == 0 || info.frames <= 0 ||
      info.frames >= longest || info.channels < 1 || ::fstat(fd, &st) != 0)
    return nullptr;
  auto d = std::make_unique<SegmentDecoder>();
  d->channels = info.channels;
  d->as_float = as_float;
  d->loop = loop;
  d->segment_frames = segment_frames;
  d->total_frames = info.frames;
  d->segments_per_pass = static_cast<long>(
      (info.frames + static_cast<sf_count_t>(segment_frames) - 1) /
      static_cast<sf_count_t>(segment_frames));
  d->info = info;
  d->decoders.reset(new Decoder[static_cast<size_t>(threads)]);
  for (int i = 0; i < threads; ++i) {
    Decoder& decoder = d->decoders[static_cast<size_t>(i)];
    decoder.view.fd = fd;
    decoder.view.length = static_cast<sf_count_t>(st.st_size);
    decoder.file = open_view(&decoder.view, info);
    if (!decoder.file) {
      segment_decoder_stop(d.release());
      return nullptr;
    }
    d->decoder_count = i + 1;
  }
  // A slot for each decoder at work, the one being read and one ready
  // behind it.
  d->slots.resize(static_cast<size_t>(threads) + 2);
  for (Slot& slot : d->slots) {
    if (as_float)
      slot.floats.resize(segment_frames * static_cast<size_t>(info.channels));
    else
      slot.ints.resize(segment_frames * static_cast<size_t>(info.channels));
  }
  try {
    for (int i = 0; i < d->decoder_count; ++i)
      d->threads.emplace_back(run_decoder, d.get(),
                              &d->decoders[static_cast<size_t>(i)]);
  } catch (const std::system_error&) {
    segment_decoder_stop(d.release());
    return nullptr;
  }
  return d.release();
}

long segment_decoder_read(SegmentDecoder* d, void* dest, size_t n,
                          std::string* error) {
  std::unique_lock<std::mutex> lock(d->mutex);
  for (;;) {
    if (d->finished) return 0;
    const long current = d->next_to_read;
    Slot& slot = d->slots[static_cast<size_t>(current) % d->slots.size()];
    d->segment_done.wait(
        lock, [&] { return slot.segment == current && slot.ready; });
    if (d->read_at < slot.frames) {
      // The slot stays the reader's until next_to_read moves on, so the
      // copy needs no lock.
      lock.unlock();
      size_t run = std::min(n, slot.frames - d->read_at);
      size_t values = d->read_at * static_cast<size_t>(d->channels);
      size_t bytes = run * static_cast<size_t>(d->channels) * 4;
      if (d->as_float)
        std::memcpy(dest, slot.floats.data() + values, bytes);
      else
        std::memcpy(dest, slot.ints.data() + values, bytes);
      d->read_at += run;
      d->pass_frames += run;
      return static_cast<long>(run);
    }
    if (slot.failed) {
      *error = slot.error;
      return -1;
    }
    const bool short_segment = slot.frames < expected_frames(d, current);
    const bool pass_ends =
        short_segment ||
        current % d->segments_per_pass == d->segments_per_pass - 1;
    d->read_at = 0;
    if (pass_ends && (!d->loop || d->pass_frames == 0)) {
      // The end, as one decoder meets it; a pass that yields nothing ends a
      // loop too.
      d->finished = true;
      d->work_wanted.notify_all();
      return 0;
    }
    if (pass_ends) d->pass_frames = 0;
    if (short_segment) {
      skip_to_next_pass(d, lock);
    } else {
      d->next_to_read = current + 1;
      d->work_wanted.notify_all();
    }
  }
}

void segment_decoder_stop(SegmentDecoder* d) {
  if (!d) return;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->stopping = true;
  }
  d->work_wanted.notify_all();
  for (std::thread& thread : d->threads) thread.join();
  for (int i = 0; i < d->decoder_count; ++i)
    sf_close(d->decoders[static_cast<size_t>(i)].file);
  delete d;
}
