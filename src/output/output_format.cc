#include "output/output_format.h"

#include <cctype>
#include <cstring>
#include <string>

#include "messages/messages.h"
#include "options/settings.h"

namespace {

bool ends_with_nocase(const char* name, const char* suffix) {
  size_t n = std::strlen(name), k = std::strlen(suffix);
  if (n < k) return false;
  for (size_t i = 0; i < k; ++i)
    if (std::tolower(static_cast<unsigned char>(name[n - k + i])) != suffix[i])
      return false;
  return true;
}

// The rates Opus is defined at; any other is refused by name, pointing to
// 48000 Hz, the rate Opus decoders play at.
bool is_opus_rate(int rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 ||
         rate == 48000;
}

}  // namespace

OutputFormat output_format_for_name(const char* name) {
  if (ends_with_nocase(name, ".wav")) return OutputFormat::kWav;
  if (ends_with_nocase(name, ".flac")) return OutputFormat::kFlac;
  if (ends_with_nocase(name, ".ogg") || ends_with_nocase(name, ".oga"))
    return OutputFormat::kVorbis;
  if (ends_with_nocase(name, ".opus")) return OutputFormat::kOpus;
  if (ends_with_nocase(name, ".mp3")) return OutputFormat::kMp3;
  return OutputFormat::kRaw;
}

OutputFormat output_format() {
  if (settings.out_wav) return OutputFormat::kWav;
  // -O wins over -o, and standard output is never encoded.
  if (settings.out_stdout || !settings.out_file) return OutputFormat::kRaw;
  return output_format_for_name(settings.out_file);
}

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
    settings.out_wav = 1;
    return;
  }
  EncodedFormat encoded;
  if (!is_encoded(format, &encoded)) return;
  const char* title = encoded_format_title(encoded, settings.bits16 != 0);
  if (encoded == EncodedFormat::kOpus && !is_opus_rate(settings.rate))
    fatal_error("Can't write Opus at %d Hz: Opus takes 8000, 12000, 16000, "
                "24000 or 48000 Hz; use -r 48000",
                settings.rate);
  std::string reason =
      audio_encoder_check(encoded, settings.rate, settings.bits16 ? 16 : 8);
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
