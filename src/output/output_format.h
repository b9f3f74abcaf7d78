// What an output holds: raw samples, a WAV file, or a file encoded through
// the audio room.  -o names choose by their extension, as SoX and ffmpeg do
// (.wav, .flac, .ogg and .oga, .opus, .mp3, in any case; anything else is
// raw); -W makes any target WAV; standard output is raw or WAV.
#ifndef TRELVO_OUTPUT_OUTPUT_FORMAT_H_
#define TRELVO_OUTPUT_OUTPUT_FORMAT_H_

#include "audio/audio_writer.h"

/// The kinds of output data.
enum class OutputFormat { kRaw, kWav, kFlac, kVorbis, kOpus, kMp3 };

/// The format a file of this name gets without -W.
OutputFormat output_format_for_name(const char* name);

/// The format of the run's output as the settings stand (-O, -o, -W).
OutputFormat output_format();

/// Whether format goes through an encoder; *encoded gets which one.
bool is_encoded(OutputFormat format, EncodedFormat* encoded);

/// Settles the format before anything is opened: a .wav name acts as -W
/// (settings.out_wav is set), and an encoded format that cannot be written
/// at the run's rate is refused (fatal), Opus with "... use -r 48000".
void choose_output_format();

/// "16-bit FLAC", "Ogg Vorbis", ...: the format in the output message.
const char* encoded_format_title(EncodedFormat format, bool bits16);

#endif  // TRELVO_OUTPUT_OUTPUT_FORMAT_H_
