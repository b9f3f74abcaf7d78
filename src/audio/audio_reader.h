// The audio room is the one door to libsndfile (decoding and encoding audio
// files) and libsoxr (changing sample rates); nothing else includes their
// headers.  This file is its reading side: a mix source, which is a file
// libsndfile decodes, a headerless raw file, or raw data on a descriptor
// (standard input), handed out as interleaved stereo 32-bit values on the
// mix scale, where a 16-bit sample s becomes exactly s x 16 (full scale
// +-524288), and resampled to the output rate when that differs from the
// file's own.
#ifndef TRELVO_AUDIO_AUDIO_READER_H_
#define TRELVO_AUDIO_AUDIO_READER_H_

#include <cstdint>
#include <string>

/// An open mix source with its decoder and, when the rates differ, its
/// resampler.  Opaque; made by audio_source_open, ended by audio_source_close.
struct AudioSource;

/// The scale factor from a 16-bit sample to a mix value.
constexpr int MIX_SCALE_16 = 16;

/// How a source is read: decoded by libsndfile, or headerless 16-bit signed
/// little-endian stereo at the output rate.
enum class AudioSourceKind { kDecoded, kRaw };

/// True when name ends in ".raw" or ".pcm", in any case: such a file is read
/// as headerless 16-bit stereo instead of being decoded.
bool is_raw_audio_name(const char* name);

/// Opens the file at path (kind by is_raw_audio_name), checking that it can
/// be mixed: readable, not a folder, audio libsndfile knows, one or two
/// channels.  Returns null with the reason in *error otherwise; the reason
/// is ready to follow "Can't open mix input \"name\": ".  A FIFO is waited
/// on until its writer comes, and then until its header is in; a stop
/// request meanwhile ends the program (0).
AudioSource* audio_source_open_file(const char* path, std::string* error);

/// Raw data read from fd (standard input for -M), which stays open after
/// audio_source_close.  Never fails.
AudioSource* audio_source_open_raw_fd(int fd);

/// The source's own rate in Hz: the file's for a decoded file; 44100 for raw
/// data, which has none of its own.
int audio_source_rate(const AudioSource* source);

/// The descriptor the source reads (the file it opened, or the one it was
/// given), so that its identity can be remembered.
int audio_source_fd(const AudioSource* source);

/// The number of channels of a decoded file (1 or 2); 2 for raw data.
int audio_source_channels(const AudioSource* source);

/// The largest factor between a file's rate and the output rate that the
/// resampler is asked to bridge, up or down.  Real files need at most 96
/// (8000 Hz to 768000 Hz); libsoxr slows without end as the factor nears
/// half a million (1 Hz to 600000 Hz ran for minutes without a frame), so the
/// bound sits far below that and far above any real need.
constexpr int MAX_RESAMPLE_RATIO = 1000;

/// True when from and to (Hz, both above 0) are within MAX_RESAMPLE_RATIO
/// of each other.
bool audio_rates_can_be_resampled(int from, int to);

/// Delivers frames at rate from now on: a decoded file whose own rate
/// differs goes through a high-quality resampler; raw data is always taken
/// at the output rate.  Returns false with the reason in *error when the
/// resampler cannot be made or the rates are too far apart to bridge.  Call once, before the first read.
bool audio_source_set_output_rate(AudioSource* source, int rate,
                                  std::string* error);

/// With loop set, the end of the data starts it again from the beginning
/// (gaplessly, the resampler's state running on), if the source can seek;
/// a source that cannot seek, or that holds no frame at all, still ends.
void audio_source_set_loop(AudioSource* source, bool loop);

/// Frames in one segment of a file decoded on several threads: about 6 s at
/// 44100 Hz, 2 MB of stereo, long enough that the seek starting each segment
/// (about 0.15 ms) costs nothing beside its decoding (about 7 ms).
constexpr int DECODER_SEGMENT_FRAMES = 1 << 18;

/// Lets a long FLAC file be decoded ahead by threads decoders of its own,
/// each taking the next segment of segment_frames frames; the segments are
/// handed on in order, so the values are exactly one decoder's, only sooner.
/// Worth it where a render outpaces one decoder (about 800 times real time).
/// Does nothing for other formats, a source that cannot seek, fewer than two
/// threads, a file shorter than two segments or one that does not give its
/// length; a decoder that cannot be opened leaves the one decoder in place.  Call after
/// audio_source_set_output_rate and audio_source_set_loop, before reading.
void audio_source_set_decoders(AudioSource* source, int threads,
                               int segment_frames = DECODER_SEGMENT_FRAMES);

/// The outcome of one audio_source_read.
enum class ReadResult { kFrames, kWouldBlock, kEnd, kError };

/// Reads up to max_frames stereo frames into dest (2 x max_frames values on
/// the mix scale; mono feeds both ears the same value).  kFrames with *frames
/// above 0; kWouldBlock when raw data on a descriptor has nothing for
/// wait_ms; kEnd once everything (the resampler's tail included) is out;
/// kError with libsndfile's or the system's reason in *error.  A trailing
/// partial frame of raw data is dropped.
ReadResult audio_source_read(AudioSource* source, int32_t* dest,
                             int max_frames, int wait_ms, int* frames,
                             std::string* error);

/// Makes a read of the source that waits on a stalled stream (a FIFO's
/// writer that sends nothing) end within about 50 ms, as the end of the
/// data; later reads find the end.  Safe from any thread while another
/// reads; the source must still be closed.  Null is fine.
void audio_source_interrupt(AudioSource* source);

/// Releases the decoder, the resampler and the file.  Null is fine.
void audio_source_close(AudioSource* source);

#endif  // TRELVO_AUDIO_AUDIO_READER_H_
