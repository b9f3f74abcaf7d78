// A private helper of the audio room: several decoders of one long FLAC file,
// each decoding the next segment of it on a thread of its own, whose
// segments are handed on in order.  One FLAC decoder manages about 800
// times real time, which is what a fast render with a mix input waited on;
// FLAC frames decode independently and libsndfile seeks to the exact frame,
// so the joined segments are the values one decoder gives, only sooner.
// Lossy codecs carry state from frame to frame and do not land exactly after
// a seek, so they keep their one decoder.
#ifndef TRELVO_AUDIO_SEGMENT_DECODER_H_
#define TRELVO_AUDIO_SEGMENT_DECODER_H_

#include <sndfile.h>

#include <cstddef>
#include <string>

/// The decoders, their threads and the segments in flight.  Opaque; made by
/// segment_decoder_start, ended by segment_decoder_stop.
struct SegmentDecoder;

/// Starts threads decoders of the seekable file open on fd (whose SF_INFO is
/// info; the descriptor is only read with pread, so its offset is left
/// alone), as floats when as_float, else as 32-bit integers.  With loop the
/// segments run on round the file without end.  Returns null, leaving
/// nothing behind, when a decoder cannot be opened.
SegmentDecoder* segment_decoder_start(int fd, const SF_INFO& info,
                                      bool as_float, bool loop, int threads,
                                      size_t segment_frames);

/// Copies up to n frames (info.channels values each, of the kind chosen at
/// the start) into dest, waiting for the segment that comes next.  Returns
/// the frames copied; 0 at the end of the file (never with loop); -1 once a
/// decoder has failed, after every frame before the fault, with libsndfile's
/// reason in *error (as sf_strerror gives it).
long segment_decoder_read(SegmentDecoder* decoder, void* dest, size_t n,
                          std::string* error);

/// Stops and joins the threads and closes the decoders.  Null is fine.
void segment_decoder_stop(SegmentDecoder* decoder);

#endif  // TRELVO_AUDIO_SEGMENT_DECODER_H_
