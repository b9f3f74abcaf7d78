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
  std::unique_ptr<FileView[]> views;  // libsndfile keeps their addresses
  std::vector<SNDFILE*> files;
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
  size_t read_at = 0;         // frames of next_to_read already handed on
  size_t pass_frames = 0;     // frames handed on in the current pass
};

namespace {

size_t expected_frames(const SegmentDecoder* d, long segment) {
  sf_count_t start =
      static_cast<sf_count_t>(segment % d->segments_per_pass) *
      static_cast<sf_count_t>(d->segment_frames);
  return static_cast<size_t>(std::min<sf_count_t>(
      static_cast<sf_count_t>(d->segment_frames), d->total_frames - start));
}

std::string reason_of(SNDFILE* file) {
  if (sf_error(file) != SF_ERR_NO_ERROR) return sf_strerror(file);
  return "the decoder could not seek in the file";
}

void decode_segment(SegmentDecoder* d, SNDFILE* file, long segment,
                    Slot* slot) {
  const size_t want = expected_frames(d, segment);
  const sf_count_t start =
      static_cast<sf_count_t>(segment % d->segments_per_pass) *
      static_cast<sf_count_t>(d->segment_frames);
  slot->frames = 0;
  slot->failed = false;
  if (sf_seek(file, start, SEEK_SET) != start) {
    slot->failed = true;
    slot->error = reason_of(file);
    return;
  }
  size_t got = 0;
  while (got < want) {
    sf_count_t ask = static_cast<sf_count_t>(want - got);
    sf_count_t n =
        d->as_float
            ? sf_readf_float(file, slot->floats.data() + got * d->channels, ask)
            : sf_readf_int(file, slot->ints.data() + got * d->channels, ask);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  slot->frames = got;
  if (got < want && sf_error(file) != SF_ERR_NO_ERROR) {
    slot->failed = true;
    slot->error = sf_strerror(file);
  }
}

bool may_claim(const SegmentDecoder* d) {
  return d->next_to_claim < d->next_to_read + static_cast<long>(d->slots.size()) &&
         (d->loop || d->next_to_claim < d->segments_per_pass);
}

void run_decoder(SegmentDecoder* d, SNDFILE* file) {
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
    decode_segment(d, file, segment, &slot);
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
  if (threads < 2 || segment_frames == 0 || info.frames <= 0 ||
      info.channels < 1 || ::fstat(fd, &st) != 0)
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
  d->views.reset(new FileView[static_cast<size_t>(threads)]);
  SF_VIRTUAL_IO io = {view_length, view_seek, view_read, view_write, view_tell};
  auto close_files = [&d] {
    for (SNDFILE* file : d->files) sf_close(file);
    d->files.clear();
  };
  for (int i = 0; i < threads; ++i) {
    FileView& view = d->views[static_cast<size_t>(i)];
    view.fd = fd;
    view.length = static_cast<sf_count_t>(st.st_size);
    SF_INFO mine{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &mine, &view);
    if (file && (mine.frames != info.frames || mine.channels != info.channels)) {
      sf_close(file);
      file = nullptr;
    }
    if (!file) {
      close_files();
      return nullptr;
    }
    d->files.push_back(file);
  }
  d->slots.resize(2 * static_cast<size_t>(threads));
  for (Slot& slot : d->slots) {
    if (as_float)
      slot.floats.resize(segment_frames * static_cast<size_t>(info.channels));
    else
      slot.ints.resize(segment_frames * static_cast<size_t>(info.channels));
  }
  try {
    for (SNDFILE* file : d->files)
      d->threads.emplace_back(run_decoder, d.get(), file);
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
        short_segment || current % d->segments_per_pass == d->segments_per_pass - 1;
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
  for (SNDFILE* file : d->files) sf_close(file);
  delete d;
}
