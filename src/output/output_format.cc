/*
 * Maps the output settings to a format and rejects encoded formats the run's rate rules out.
 * choose_output_format runs first, from size_output; the later steps of opening and closing call
 * output_format again instead of storing its answer, so the settings must not change in between.
 * is_encoded then separates the formats that need an encoder from raw and WAV.
 */
#include "output/output_format.h"

#include <string>

#include "messages/messages.h"
#include "options/settings.h"
#include "platform/file_name.h"

namespace {

// The rates Opus is defined at; any other is refused by name, pointing to
// 48000 Hz, the rate Opus decoders play at.
bool is_opus_rate(int rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 ||
         rate == 48000;
}

}  // namespace

OutputFormat output_format_for_name(const char* name) {
  if (name_ends_with(name, ".wav")) return OutputFormat::kWav;
  if (name_ends_with(name, ".flac")) return OutputFormat::kFlac;
  if (name_ends_with(name, ".ogg") || name_ends_with(name, ".oga"))
    return OutputFormat::kVorbis;
  if (name_ends_with(name, ".opus")) return OutputFormat::kOpus;
  if (name_ends_with(name, ".mp3")) return OutputFormat::kMp3;
  return OutputFormat::kRaw;
}

OutputFormat output_format() {
  // Tested before the name, so -W with "song.flac" gives WAV data under that name.
  if (settings.out_wav) return OutputFormat::kWav;
  // -O wins over -o, and standard output is never encoded.
  if (settings.out_stdout || !settings.out_file) return OutputFormat::kRaw;
  return output_format_for_name(settings.out_file);
}

// Leaves *encoded unset when it returns false, so callers must test the result before reading it.
bool is_encoded(OutputFormat format, EncodedFormat* encoded) {
  switch (format) {
    case OutputFormat::kFlac:
      *encoded = EncodedFormat::kFlac;
      return true;
    case OutputFormat::kVorbis:
      *encoded = EncodedFormat::kVorbis;
      return true;
    case OutputFormat::kOpus:
      *encoded = EncodedFormat::kOpus;
      return true;
    case OutputFormat::kMp3:
      *encoded = EncodedFormat::kMp3;
      return true;
    case OutputFormat::kRaw:
    case OutputFormat::kWav:
      break;
  }
  return false;
}

void choose_output_format() {
  OutputFormat format = output_format();
  if (format == OutputFormat::kWav) {
    // Later output_format calls now return kWav without looking at the name, and
    // announce_file_blocks skips its raw-data message.
    settings.out_wav = 1;
    return;
  }
  EncodedFormat encoded;
  // Device runs leave here too: with no out_file the format is kRaw.
  if (!is_encoded(format, &encoded)) return;
  const char* title = encoded_format_title(encoded, settings.bits16 != 0);
  // Comes before the encoder's own check so that 44100 Hz, for example, gets the message with the
  // -r advice.
  if (encoded == EncodedFormat::kOpus && !is_opus_rate(settings.rate))
    fatal_error("Can't write Opus at %d Hz: Opus takes 8000, 12000, 16000, "
                "24000 or 48000 Hz; use -r 48000",
                settings.rate);
  std::string reason =
      audio_encoder_check(encoded, settings.rate, settings.bits16 ? 16 : 8);
  // An empty reason means the encoder accepts this rate and sample size.
  if (!reason.empty())
    fatal_error("Can't write %s at %d Hz: %s", title, settings.rate,
                reason.c_str());
}

const char* encoded_format_title(EncodedFormat format, bool bits16) {
  switch (format) {
    case EncodedFormat::kFlac:
      return bits16 ? "16-bit FLAC" : "8-bit FLAC";
    case EncodedFormat::kVorbis:
      return "Ogg Vorbis";
    case EncodedFormat::kOpus:
      return "Opus";
    case EncodedFormat::kMp3:
      return "MP3";
  }
  return "";
}
