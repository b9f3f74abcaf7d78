// The 44-byte header of a PCM WAV stream, assembled byte by byte so that it
// comes out little-endian on any processor.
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

/// Refuses (fatal) a settings.output_bytes beyond WAV_MAX_DATA_BYTES with
/// "Output too long for a WAV file: ..."; the run loop asks before it opens
/// the output, write_wav_header again before it writes.
void check_wav_budget();

/// Stores value little-endian in out[0..3].
void put_le32(uint8_t* out, uint32_t value);

/// Fills out[0..43] with the header of a stereo stream of data_bytes bytes
/// at rate frames per second and frame_bytes bytes per frame (4 for 16-bit,
/// 2 for 8-bit); the RIFF size is data_bytes + 36 modulo 2^32.
void build_wav_header(uint8_t* out, uint32_t data_bytes, int rate,
                      int frame_bytes);

/// Tells the writer that the next write_block is a WAV header declaring
/// data_bytes, so that close_output can correct the two size fields of a
/// seekable file whose run ended before (or without) that many bytes.
void note_wav_header(uint32_t data_bytes);

#endif  // TRELVO_OUTPUT_WAV_HEADER_H_
