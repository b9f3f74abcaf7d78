// The writing side of the audio room: encoded output files (FLAC, Ogg Vorbis,
// Ogg Opus, MP3) made by libsndfile on a descriptor someone else opened and
// closes.  Samples come in as interleaved stereo 32-bit integers (full scale
// 2^31), which every format takes without loss of what 16 or 8 bits hold;
// 16-bit writes are never used, as Debian 12's libsndfile garbles stereo MP3
// through them.
#ifndef TRELVO_AUDIO_AUDIO_WRITER_H_
#define TRELVO_AUDIO_AUDIO_WRITER_H_

#include <cstdint>
#include <string>

/// The encoded formats an output file can have.
enum class EncodedFormat { kFlac, kVorbis, kOpus, kMp3 };

/// An encoder writing one file.  Opaque; made by audio_encoder_open, ended
/// by audio_encoder_close.
struct AudioEncoder;

/// Whether libsndfile can write format at rate in stereo with bits (8 or 16;
/// only FLAC keeps the width) per sample, found by encoding a little silence
/// into a scratch file in memory: nothing on disk is touched.  Empty when it
/// can, libsndfile's reason otherwise.
std::string audio_encoder_check(EncodedFormat format, int rate, int bits);

/// Starts an encoded file on fd, which stays the caller's; a FLAC file at
/// compression flac_level (0 to 8), which the other formats ignore.  Null
/// with the reason in *error (the system's when writing failed) when it
/// cannot.
AudioEncoder* audio_encoder_open(int fd, EncodedFormat format, int rate,
                                 int bits, int flac_level, std::string* error);

/// Encodes count stereo frames of samples (2 x count values).  False with
/// the reason in *error when the file cannot take them; the encoder is then
/// only good for audio_encoder_close.
bool audio_encoder_write(AudioEncoder* encoder, const int32_t* samples,
                         int count, std::string* error);

/// Flushes what the encoder holds and finishes the file (a valid file of
/// everything written so far), then releases the encoder.  False with the
/// reason in *error when the last writes fail.  Null is fine.
bool audio_encoder_close(AudioEncoder* encoder, std::string* error);

#endif  // TRELVO_AUDIO_AUDIO_WRITER_H_
