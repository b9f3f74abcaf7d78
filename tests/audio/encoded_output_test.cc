// Encoded outputs as a user meets them: the built binary with -o names that
// choose FLAC, Ogg Vorbis, Opus and MP3, each file read back by libsndfile
// (through the audio room's reader) and, where SoX knows the format, by
// soxi.  The FLAC output is checked sample for sample against the WAV
// output of the same run; the lossy ones by their level and length.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_reader.h"
#include "audio/audio_test_support.h"

namespace {

/// A file as libsndfile decodes it: its rate and channels, and its frames
/// as stereo values on the mix scale (a 16-bit sample s is s x 16).
struct Decoded {
  bool ok = false;
  std::string error;
  int rate = 0;
  int channels = 0;
  std::vector<int32_t> samples;
  size_t frames() const { return samples.size() / 2; }
};

Decoded decode(const std::string& path) {
  Decoded d;
  AudioSource* source = audio_source_open_file(path.c_str(), &d.error);
  if (!source) return d;
  d.rate = audio_source_rate(source);
  d.channels = audio_source_channels(source);
  if (!audio_source_set_output_rate(source, d.rate, &d.error)) {
    audio_source_close(source);
    return d;
  }
  std::vector<int32_t> buffer(2 * 4096);
  for (;;) {
    int frames = 0;
    ReadResult r =
        audio_source_read(source, buffer.data(), 4096, 1000, &frames, &d.error);
    if (r == ReadResult::kFrames) {
      d.samples.insert(d.samples.end(), buffer.begin(),
                       buffer.begin() + 2 * frames);
      continue;
    }
    d.ok = r == ReadResult::kEnd;
    break;
  }
  audio_source_close(source);
  return d;
}

/// What soxi says of a file: "-r" the rate, "-c" the channels, "-s" the
/// length in frames; empty when it cannot tell.
std::string soxi(const std::string& what, const std::string& path) {
  std::string out = path + ".soxi";
  std::string command = "soxi " + what + " '" + path + "' > '" + out + "'";
  if (std::system(command.c_str()) != 0) return "";
  std::string text = slurp(out);
  std::remove(out.c_str());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// The largest magnitude in one ear, as a fraction of full scale.
double peak_of(const std::vector<int32_t>& samples, int ear) {
  int32_t peak = 0;
  for (size_t i = static_cast<size_t>(ear); i < samples.size(); i += 2)
    peak = std::max(peak, std::abs(samples[i]));
  return peak / 524288.0;
}

class EncodedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Three seconds of a binaural tone over pink noise into the named file.
  CliRun render(const std::string& name, std::vector<std::string> extra = {},
                const std::string& spec = "200+10/40",
                const CliOptions& options = CliOptions()) {
    std::vector<std::string> args = {"-S", "-L", "0:00:03", "-o", path(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-i");
    args.push_back(spec);
    args.push_back("pink/20");
    return run_trelvo(args, options);
  }
  // The folder's names, so that a left-over temporary file shows.
  std::vector<std::string> names() const {
    std::string list = dir_ + ".list";
    std::vector<std::string> found;
    std::string command = "ls -A '" + dir_ + "' > '" + list + "'";
    if (std::system(command.c_str()) != 0) return found;
    std::string text = slurp(list);
    std::remove(list.c_str());
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
         start = nl + 1)
      found.push_back(text.substr(start, nl - start));
    return found;
  }

  std::string dir_;
};

TEST_F(EncodedOutputTest, EachFormatDecodesBackWithItsRateChannelsAndLength) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int rate;
    const char* magic;  // how the file starts
    bool sox_reads;     // SoX has a reader for it
    const char* line;   // what the output announces
  } cases[] = {
      {"out.flac", {}, 44100, "fLaC", true,
       "Outputting 16-bit FLAC audio at 44100 Hz with 4096-sample blocks, 92 "
       "ms per block"},
      {"OUT.FLAC", {"-r", "22050"}, 22050, "fLaC", true,
       "Outputting 16-bit FLAC audio at 22050 Hz"},
      {"out8.flac", {"-b", "8"}, 44100, "fLaC", true,
       "Outputting 8-bit FLAC audio at 44100 Hz"},
      {"out.ogg", {}, 44100, "OggS", true,
       "Outputting Ogg Vorbis audio at 44100 Hz"},
      {"out.oga", {"-r", "32000"}, 32000, "OggS", true,
       "Outputting Ogg Vorbis audio at 32000 Hz"},
      {"out.opus", {"-r", "48000"}, 48000, "OggS", false,
       "Outputting Opus audio at 48000 Hz"},
      {"out16k.opus", {"-r", "16000"}, 16000, "OggS", false,
       "Outputting Opus audio at 16000 Hz"},
      {"out.mp3", {}, 44100, "", false, "Outputting MP3 audio at 44100 Hz"},
      {"out.Mp3", {"-r", "22050"}, 22050, "", false,
       "Outputting MP3 audio at 22050 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun run = render(c.name, c.extra);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    std::string file = slurp(path(c.name));
    EXPECT_EQ(file.compare(0, std::strlen(c.magic), c.magic), 0);
    Decoded d = decode(path(c.name));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.frames(), 3u * static_cast<size_t>(c.rate));
    if (c.sox_reads) {
      EXPECT_EQ(soxi("-r", path(c.name)), std::to_string(c.rate));
      EXPECT_EQ(soxi("-c", path(c.name)), "2");
      EXPECT_EQ(soxi("-s", path(c.name)), std::to_string(3 * c.rate));
    }
  }
}

// FLAC is lossless: it holds the very samples of the WAV output, 16-bit and
// 8-bit, including the last block cut short by the length.
TEST_F(EncodedOutputTest, FlacHoldsExactlyTheSamplesOfTheWavOutput) {
  for (bool eight : {false, true}) {
    SCOPED_TRACE(eight ? "8-bit" : "16-bit");
    std::vector<std::string> extra = {"-r", "11025"};
    if (eight) extra.insert(extra.end(), {"-b", "8"});
    ASSERT_EQ(render("same.wav", extra).status, 0);
    ASSERT_EQ(render("same.flac", extra).status, 0);
    std::string wav = slurp(path("same.wav"));
    ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
    std::vector<int32_t> expected;
    if (eight) {
      for (size_t i = 44; i < wav.size(); ++i)
        expected.push_back((static_cast<uint8_t>(wav[i]) - 128) * 4096);
    } else {
      for (int16_t s : read_raw16(path("same.wav"), 44))
        expected.push_back(s * MIX_SCALE_16);
    }
    ASSERT_EQ(expected.size(), 2u * 3 * 11025);
    Decoded d = decode(path("same.flac"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.samples == expected) << "the FLAC samples differ";
  }
}

// --flac-level trades size for time and never the samples; without it the
// file is level 4's.  Twenty seconds at 44.1 kHz take several hand-overs to
// the encoder and a last one part full.
TEST_F(EncodedOutputTest, FlacLevelsChangeTheSizeButNotTheSamples) {
  const std::vector<std::string> length = {"-L", "0:00:20"};
  ASSERT_EQ(render("plain.wav", length).status, 0);
  std::vector<int32_t> expected;
  for (int16_t s : read_raw16(path("plain.wav"), 44)) expected.push_back(s * MIX_SCALE_16);
  ASSERT_EQ(expected.size(), 2u * 20 * 44100);
  struct Level {
    const char* name;
    std::vector<std::string> extra;
  };
  const Level levels[] = {{"l0.flac", {"--flac-level", "0"}},
                          {"l4.flac", {"--flac-level", "4"}},
                          {"default.flac", {}},
                          {"l8.flac", {"--flac-level", "8"}}};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.name);
    std::vector<std::string> extra = length;
    extra.insert(extra.end(), l.extra.begin(), l.extra.end());
    ASSERT_EQ(render(l.name, extra).status, 0);
    Decoded d = decode(path(l.name));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.samples == expected) << "the FLAC samples differ";
  }
  EXPECT_EQ(slurp(path("default.flac")), slurp(path("l4.flac")));
  const std::string fast = slurp(path("l0.flac")), small = slurp(path("l8.flac"));
  const std::string middle = slurp(path("l4.flac"));
  EXPECT_GT(fast.size(), middle.size());
  EXPECT_GT(middle.size(), small.size());
}

// -W makes any -o name a WAV file; a name of no known kind stays raw; -O
// wins over -o and writes raw samples whatever the name.
TEST_F(EncodedOutputTest, WForcesWavAndOtherNamesStayRaw) {
  ASSERT_EQ(render("forced.flac", {"-W"}).status, 0);
  std::string forced = slurp(path("forced.flac"));
  EXPECT_EQ(forced.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(forced.size(), 44u + 3 * 44100 * 4);
  CliRun piped = render("unused.flac", {"-O"});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out.size(), 3u * 44100 * 4);
  EXPECT_EQ(slurp(path("unused.flac")), "");
  for (const char* name : {"out.aiff", "out.flac.part", "flac"}) {
    SCOPED_TRACE(name);
    CliRun run = render(name);
    ASSERT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Outputting 16-bit raw audio data"),
              std::string::npos);
    EXPECT_EQ(slurp(path(name)).size(), 3u * 44100 * 4);
  }
}

// Both ears of an MP3 keep the level they were rendered at: stereo written
// through 16-bit samples comes out of Debian 12's libsndfile at over twice
// the level, garbled.
TEST_F(EncodedOutputTest, Mp3KeepsTheLevelOfBothEars) {
  const std::string tone = "1000+0/50";  // the same 1 kHz tone in each ear
  ASSERT_EQ(run_trelvo({"-S", "-L", "0:00:02", "-o", path("tone.wav"), "-i",
                        tone}).status, 0);
  ASSERT_EQ(run_trelvo({"-S", "-L", "0:00:02", "-o", path("tone.mp3"), "-i",
                        tone}).status, 0);
  Decoded wav = decode(path("tone.wav"));
  Decoded mp3 = decode(path("tone.mp3"));
  ASSERT_TRUE(wav.ok && mp3.ok) << mp3.error;
  for (int ear : {0, 1}) {
    SCOPED_TRACE(ear);
    double rendered = peak_of(wav.samples, ear);
    EXPECT_GT(rendered, 0.2);
    EXPECT_NEAR(peak_of(mp3.samples, ear), rendered, 0.1 * rendered);
  }
}

// A rate an encoder cannot take is refused before the output is touched: an
// older file of that name keeps what it held, and nothing is left beside it.
TEST_F(EncodedOutputTest, RatesAnEncoderCannotTakeAreRefusedBeforeTheFile) {
  struct Case {
    const char* name;
    const char* rate;
    const char* message;
  } cases[] = {
      {"old.opus", "44100",
       "Can't write Opus at 44100 Hz: Opus takes 8000, 12000, 16000, 24000 "
       "or 48000 Hz; use -r 48000\n"},
      {"old.opus", "96000",
       "Can't write Opus at 96000 Hz: Opus takes 8000, 12000, 16000, 24000 "
       "or 48000 Hz; use -r 48000\n"},
      {"old.mp3", "96000", "Can't write MP3 at 96000 Hz: "},
      {"old.ogg", "400000", "Can't write Ogg Vorbis at 400000 Hz: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + c.rate);
    std::ofstream(path(c.name)) << "GOOD\n";
    std::vector<std::string> before = names();
    CliRun run = render(c.name, {"-r", c.rate});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(slurp(path(c.name)), "GOOD\n");
    EXPECT_EQ(names(), before);
  }
}

// A stop (Ctrl-C) during an encoded render ends the file where the run
// stopped, whole: every reader takes it to its end without an error.
TEST_F(EncodedOutputTest, AStopFinishesAFileThatEndsWhereTheRunStopped) {
  for (const char* name : {"night.flac", "night.ogg", "night.mp3"}) {
    SCOPED_TRACE(name);
    CliOptions stop;
    stop.signal = SIGINT;
    stop.signal_after_ms = 700;
    CliRun run = run_trelvo(
        {"-Q", "-S", "-L", "7:00:00", "-o", path(name), "-i", "200+10/40"},
        stop);
    ASSERT_EQ(run.status, 0) << run.err;
    Decoded d = decode(path(name));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_GT(d.frames(), 44100u);
    EXPECT_LT(d.frames(), 7u * 3600 * 44100);
    EXPECT_GT(peak_of(d.samples, 0), 0.2) << "the audio is missing";
    if (std::string(name) != "night.mp3") {
      EXPECT_EQ(soxi("-s", path(name)), std::to_string(d.frames()));
    }
    EXPECT_EQ(names().size(), 1u) << "a temporary file was left behind";
    std::remove(path(name).c_str());
  }
}

// A write that fails in an encoder's thread ends the run with the system's
// reason, and the half-written file is not put in the target's place.
TEST_F(EncodedOutputTest, AFailedWriteIsAnOutputErrorWithItsReason) {
  for (const char* name : {"big.flac", "big.ogg"}) {
    SCOPED_TRACE(name);
    CliOptions limited;
    limited.file_size_limit = 100000;
    CliRun run = render(name, {"-L", "0:01:00"}, "200+10/40", limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Output error: File too large\n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(names().empty()) << "a partial file was left";
  }
}

}  // namespace
