// An encoded output file (FLAC, Ogg, Opus, MP3): the blocks the writer hands
// over go through a queue to an encoder thread, so that synthesis goes on
// while the encoder works and a render costs little more than the slower of
// the two.  The blocks are the output's own bytes (16-bit little-endian or
// 8-bit unsigned samples), turned into the encoder's samples on its thread.
#ifndef TRELVO_OUTPUT_ENCODED_TARGET_H_
#define TRELVO_OUTPUT_ENCODED_TARGET_H_

#include <cstdint>
#include <string>

#include "audio/audio_writer.h"

/// The encoder thread of one output file with its queue.  Opaque.
struct EncodedOutput;

/// Starts format on fd (which stays the caller's) at rate, for blocks of at
/// most block_bytes bytes; FLAC at compression flac_level.  Fatal ("Output
/// error: ...") when it cannot.
EncodedOutput* start_encoded_output(int fd, EncodedFormat format, int rate,
                                    bool bits16, int block_bytes,
                                    int flac_level);

/// Queues length bytes (whole frames), waiting while the queue is full;
/// drops them when a stop request has waited long enough for room.  Fatal
/// ("Output error: <reason>") once the encoder has failed.
void encoded_output_write(EncodedOutput* output, const uint8_t* bytes,
                          int length);

/// Encodes everything queued, finishes the file and ends the thread: the
/// file is whole, ending with the last block written.  Empty, or the reason
/// the file could not be finished.  Under a stop request that has waited
/// long enough (stop_event_waited_enough) what is still queued is dropped
/// and a thread stuck on its reader is woken: *cut_short is then set, and
/// the reason is only what the reader's stall caused.
std::string finish_encoded_output(EncodedOutput* output,
                                  bool* cut_short = nullptr);

/// Whether an encoded file that holds no audio at all is still a valid file
/// of its format: Ogg Vorbis (libsndfile writes one) and FLAC (written here,
/// a stream of its STREAMINFO alone); not Opus or MP3, whose encoders leave
/// an empty file invalid (no end-of-stream page; no frame at all).
bool encoded_format_can_be_empty(EncodedFormat format);

/// Whether no block was ever queued on output.
bool encoded_output_is_empty(const EncodedOutput* output);

/// Ends the thread without encoding what is still queued; the file is to be
/// thrown away.  Never fails.
void abandon_encoded_output(EncodedOutput* output);

#endif  // TRELVO_OUTPUT_ENCODED_TARGET_H_
