// The header of a PCM WAV stream: the classic 44 bytes while the data fits
// its 32-bit sizes, and past 4 GiB the 80-byte RF64 header (EBU Tech 3306,
// the layout ffmpeg writes: "RF64", a ds64 chunk with the 64-bit sizes, the
// 32-bit ones all ones).  Assembled byte by byte, so that it comes out
// little-endian on any processor.
#ifndef TRELVO_OUTPUT_WAV_HEADER_H_
#define TRELVO_OUTPUT_WAV_HEADER_H_

#include <cstdint>

/// The most data bytes a WAV header can declare: its RIFF size field holds
/// the data size plus 36 in 32 bits.
constexpr uint64_t WAV_MAX_DATA_BYTES = 4294967295u - 36;

/// What both size fields of a stream of unknown length on an unseekable
/// output declare: the largest value, read as "until the end of the stream".
constexpr uint32_t WAV_STREAM_SIZE = 0xFFFFFFFFu;

/// Byte offsets of the two size fields.
constexpr int WAV_RIFF_SIZE_OFFSET = 4;
constexpr int WAV_DATA_SIZE_OFFSET = 40;

/// The RF64 header's length, and where its ds64 chunk holds the RIFF size,
/// the data size and the frame count, 64 bits each.
constexpr int RF64_HEADER_BYTES = 80;
constexpr int RF64_RIFF_SIZE_OFFSET = 20;
constexpr int RF64_DATA_SIZE_OFFSET = 28;
constexpr int RF64_FRAME_COUNT_OFFSET = 36;

/// Stores value little-endian in out[0..3].
void put_le32(uint8_t* out, uint32_t value);

/// Fills out[0..43] with the header of a stereo stream of data_bytes bytes
/// at rate frames per second and frame_bytes bytes per frame (4 for 16-bit,
/// 2 for 8-bit); the RIFF size is data_bytes + 36 modulo 2^32.
void build_wav_header(uint8_t* out, uint32_t data_bytes, int rate,
                      int frame_bytes);

/// Fills out[0..79] with the RF64 header of the same stream; the RIFF size
/// in the ds64 chunk is data_bytes + 72, the frame count data_bytes /
/// frame_bytes.
void build_rf64_header(uint8_t* out, uint64_t data_bytes, int rate,
                       int frame_bytes);

/// Tells the writer that the next write_block is a WAV header (RF64 when
/// rf64 is set) declaring data_bytes, so that close_output can correct the
/// size fields of a seekable file whose run ended before (or without) that
/// many bytes.
void note_wav_header(uint64_t data_bytes, bool rf64);

/// Rewrites the size fields of the header at header_pos in fd for
/// data_bytes of data: an RF64 header's ds64 chunk; a classic header's two
/// fields, which stay all ones (readers then read to the end of the file)
/// when the data outgrew them.  False when a write fails.
bool rewrite_wav_sizes(int fd, int64_t header_pos, bool rf64,
                       uint64_t data_bytes, int frame_bytes);

#endif  // TRELVO_OUTPUT_WAV_HEADER_H_
