#include "output/wav_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "messages/messages.h"
#include "options/settings.h"
#include "output/output.h"
#include "output/output_target.h"

namespace {

void put_le16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// Whether closing can rewrite the size fields: a seekable file or standard
// output redirected to one, not opened for appending (pwrite would add the
// fields at the end instead).
bool header_can_be_patched() {
  if (output_target.kind != TargetKind::kFile &&
      output_target.kind != TargetKind::kStdout)
    return false;
  int fd = output_state.out_handle;
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && !(flags & O_APPEND) && ::lseek(fd, 0, SEEK_CUR) >= 0;
}

}  // namespace

void put_le32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

void build_wav_header(uint8_t* out, uint32_t data_bytes, int rate,
                      int frame_bytes) {
  std::memcpy(out + 0, "RIFF", 4);
  put_le32(out + WAV_RIFF_SIZE_OFFSET, data_bytes + 36u);
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "fmt ", 4);
  put_le32(out + 16, 16);  // length of the format chunk
  put_le16(out + 20, 1);   // PCM
  put_le16(out + 22, 2);   // channels
  put_le32(out + 24, static_cast<uint32_t>(rate));
  put_le32(out + 28, static_cast<uint32_t>(rate) * frame_bytes);
  put_le16(out + 32, frame_bytes);
  put_le16(out + 34, 4 * frame_bytes);  // bits per sample
  std::memcpy(out + 36, "data", 4);
  put_le32(out + WAV_DATA_SIZE_OFFSET, data_bytes);
}

namespace {

void put_le64(uint8_t* out, uint64_t value) {
  put_le32(out, static_cast<uint32_t>(value));
  put_le32(out + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace

void build_rf64_header(uint8_t* out, uint64_t data_bytes, int rate,
                       int frame_bytes) {
  std::memcpy(out + 0, "RF64", 4);
  put_le32(out + 4, WAV_STREAM_SIZE);  // the real size is in ds64
  std::memcpy(out + 8, "WAVE", 4);
  std::memcpy(out + 12, "ds64", 4);
  put_le32(out + 16, 28);  // length of the ds64 chunk
  put_le64(out + RF64_RIFF_SIZE_OFFSET, data_bytes + RF64_HEADER_BYTES - 8);
  put_le64(out + RF64_DATA_SIZE_OFFSET, data_bytes);
  put_le64(out + RF64_FRAME_COUNT_OFFSET,
           data_bytes / static_cast<uint64_t>(frame_bytes));
  put_le32(out + 44, 0);  // no table of further chunk sizes
  // The format and data chunks as in the classic header, whose last 36
  // bytes they are, with the data size all ones.
  uint8_t classic[WAV_HEADER_BYTES];
  build_wav_header(classic, WAV_STREAM_SIZE, rate, frame_bytes);
  std::memcpy(out + 48, classic + 12, WAV_HEADER_BYTES - 12);
}

bool rewrite_wav_sizes(int fd, int64_t header_pos, bool rf64,
                       uint64_t data_bytes, int frame_bytes) {
  if (rf64) {
    uint8_t fields[24];
    put_le64(fields, data_bytes + RF64_HEADER_BYTES - 8);
    put_le64(fields + 8, data_bytes);
    put_le64(fields + 16, data_bytes / static_cast<uint64_t>(frame_bytes));
    return ::pwrite(fd, fields, sizeof fields,
                    header_pos + RF64_RIFF_SIZE_OFFSET) == sizeof fields;
  }
  uint32_t riff = WAV_STREAM_SIZE, data = WAV_STREAM_SIZE;
  if (data_bytes <= WAV_MAX_DATA_BYTES) {
    data = static_cast<uint32_t>(data_bytes);
    riff = data + 36u;
  }
  uint8_t field[4];
  put_le32(field, riff);
  if (::pwrite(fd, field, 4, header_pos + WAV_RIFF_SIZE_OFFSET) != 4)
    return false;
  put_le32(field, data);
  return ::pwrite(fd, field, 4, header_pos + WAV_DATA_SIZE_OFFSET) == 4;
}

void write_wav_header() {
  // Past what the classic size fields hold, a known length is written as
  // RF64 from the start; a classic header declaring a wrapped size would be
  // misread by every reader.
  if (settings.output_bytes > WAV_MAX_DATA_BYTES) {
    uint8_t header[RF64_HEADER_BYTES];
    build_rf64_header(header, settings.output_bytes, settings.rate,
                      output_state.frame_bytes);
    note_wav_header(settings.output_bytes, /*rf64=*/true);
    write_block(header, RF64_HEADER_BYTES);
    if (!settings.quiet)
      report("Outputting %d-bit RF64 WAV data at %d Hz, file size %llu bytes",
             settings.bits16 ? 16 : 8, settings.rate,
             static_cast<unsigned long long>(settings.output_bytes) +
                 RF64_HEADER_BYTES);
    return;
  }
  uint8_t header[WAV_HEADER_BYTES];
  uint32_t data_bytes = static_cast<uint32_t>(settings.output_bytes);
  build_wav_header(header, data_bytes, settings.rate, output_state.frame_bytes);
  // A stream of no known length that nothing can rewrite later (a pipe)
  // declares the largest sizes, which readers take as "read to the end";
  // an empty data chunk would make them read nothing at all.  A file keeps
  // the empty declaration and gets its real sizes when the run ends.
  if (settings.output_bytes == 0 && output_target.kind != TargetKind::kDevice &&
      !header_can_be_patched()) {
    data_bytes = WAV_STREAM_SIZE;
    put_le32(header + WAV_RIFF_SIZE_OFFSET, WAV_STREAM_SIZE);
    put_le32(header + WAV_DATA_SIZE_OFFSET, WAV_STREAM_SIZE);
  }
  note_wav_header(data_bytes, /*rf64=*/false);
  write_block(header, WAV_HEADER_BYTES);
  if (!settings.quiet)
    report("Outputting %d-bit WAV data at %d Hz, file size %llu bytes",
           settings.bits16 ? 16 : 8, settings.rate,
           static_cast<unsigned long long>(settings.output_bytes) +
               WAV_HEADER_BYTES);
}
