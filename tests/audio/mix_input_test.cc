// The mix input as a user meets it: the built binary with -m and -M, fixture
// audio made at test time.  A silent sequence (pink/0) passes a mix heard at
// full level through exactly (s x 16 x 4096 plus a dither below 65536 keeps s
// in the upper 16 bits), which makes every container, the loop seam and the
// end of the mix checkable sample for sample.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_test_support.h"

namespace {

const std::string kEndOfMix = "\nEnd of mix input audio stream";

class MixInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    mix_ = noise_samples(2 * 3001);  // an odd number of frames
    write_raw16(path("mix.raw"), mix_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // Converts the raw fixture with sox into another container.
  std::string convert(const std::string& name, const std::string& sox_args = "") {
    std::string out = path(name);
    EXPECT_TRUE(shell("sox -t raw -r 44100 -e signed -b 16 -c 2 " +
                      path("mix.raw") + " " + sox_args + " " + out));
    return out;
  }
  // Renders one second with the mix given by args into out.raw.
  CliRun render(std::vector<std::string> args, const std::string& spec = "pink/0",
                const CliOptions& options = CliOptions()) {
    std::vector<std::string> all = {"-L", "0:00:01", "-o", path("out.raw")};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("-i");
    all.push_back(spec);
    return run_trelvo(all, options);
  }
  std::vector<int16_t> output() const { return read_raw16(path("out.raw")); }

  std::string dir_;
  std::vector<int16_t> mix_;
};

// The mix's values, then silence to the end of the output.
void expect_mix_then_silence(const std::vector<int16_t>& out,
                             const std::vector<int16_t>& mix) {
  ASSERT_GE(out.size(), mix.size());
  EXPECT_TRUE(std::equal(mix.begin(), mix.end(), out.begin()))
      << "the mix is not passed through exactly";
  EXPECT_TRUE(std::all_of(out.begin() + mix.size(), out.end(),
                          [](int16_t v) { return v == 0; }))
      << "the block after the end of the mix is not zero-filled";
}

TEST_F(MixInputTest, EveryContainerPassesTheSameSamplesThroughAndTheMixEnds) {
  std::string wav = convert("mix.wav");
  std::string flac = convert("mix.flac");
  std::string upper = path("MIX.PCM");
  write_raw16(upper, mix_);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    CliOptions options;
  };
  CliOptions from_file;
  from_file.stdin_path = path("mix.raw");
  std::vector<Case> cases = {
      {"raw file", {"-m", path("mix.raw")}, {}},
      {"raw by another extension, any case", {"-m", upper}, {}},
      {"WAV", {"-m", wav}, {}},
      {"FLAC", {"-m", flac}, {}},
      {"-M from a file", {"-M"}, from_file},
      {"-m wins over -M", {"-M", "-m", wav}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CliRun run = render(c.args, "pink/0", c.options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(kEndOfMix), std::string::npos) << run.err;
    expect_mix_then_silence(output(), mix_);
  }
}

TEST_F(MixInputTest, StandardInputFromAPipeInUnevenPiecesIsTheSame) {
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes = slurp(path("mix.raw"));
  // Pieces of 7 bytes cut frames and samples apart; the writer lingers so
  // that the reader meets an empty pipe too.
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    for (size_t i = 0; i < bytes.size(); i += 7) {
      size_t n = std::min<size_t>(7, bytes.size() - i);
      if (write(fd, bytes.data() + i, n) != static_cast<ssize_t>(n)) break;
      if (i % 7000 == 0) usleep(2000);
    }
    // A trailing partial frame is dropped.
    (void)!write(fd, "\x01\x02\x03", 3);
    close(fd);
  });
  CliOptions options;
  options.stdin_path = fifo;
  CliRun run = render({"-M", "-Q"}, "pink/0", options);
  writer.join();
  EXPECT_EQ(run.status, 0) << run.err;
  expect_mix_then_silence(output(), mix_);
}

TEST_F(MixInputTest, TheMixAddsToTheSequenceOrIsHeardThroughMixVoices) {
  // A quieter mix, so that nothing reaches the limits of the sums.
  std::vector<int16_t> quiet = mix_;
  for (int16_t& v : quiet) v = static_cast<int16_t>(v / 4);
  write_raw16(path("quiet.raw"), quiet);
  const std::string tone = "200+10/20";

  ASSERT_EQ(render({"-Q"}, tone).status, 0);
  std::vector<int16_t> alone = output();
  // No mix voice: the mix at full level, s x 16 x 4096 = s x 65536, adds
  // exactly s to every output sample whatever the dither.
  ASSERT_EQ(render({"-Q", "-m", path("quiet.raw")}, tone).status, 0);
  std::vector<int16_t> with_mix = output();
  // The run ends with the mix, at the end of the block that holds its last
  // frame.
  ASSERT_GE(with_mix.size(), quiet.size());
  ASSERT_LT(with_mix.size(), alone.size());
  for (size_t i = 0; i < with_mix.size(); ++i) {
    int expected = alone[i] + (i < quiet.size() ? quiet[i] : 0);
    ASSERT_EQ(with_mix[i], expected) << "value " << i;
  }

  // mix/50 and nothing else: each value is s x 16 x 2048 plus the frame's
  // dither, upper bits kept; the full-scale extremes are in the fixture.
  ASSERT_EQ(render({"-Q", "-m", path("mix.raw")}, "mix/50").status, 0);
  std::vector<int16_t> half = output();
  std::vector<uint16_t> dither = dither_values(half.size() / 2);
  for (size_t i = 0; i < mix_.size(); ++i)
    ASSERT_EQ(half[i], mixed_sample(mix_[i], 2048, dither[i / 2]))
        << "value " << i;
}

// The producer's peak decides whether a block's sums may stay 32-bit, so it
// must count the negative extremes too: a mix of only negative pulses, heard
// twice at full level (two mix/100 voices), sums to s x 16 x 8192, which for
// s = -32768 is -2^32, and wraps to silence in 32 bits.  Frame by frame the
// sum saturates, so each value is max(2s, -32768) (the dither never shows).
TEST_F(MixInputTest, NegativeExtremesCountTowardsThePeakOfTheSums) {
  std::vector<int16_t> pulses(2 * 3001, 0);
  for (size_t i = 0; i < pulses.size(); ++i) {
    if (i % 6 == 0) pulses[i] = -32768;
    if (i % 6 == 3) pulses[i] = -12000;  // not clipped: -24000
    if (i % 6 == 5) pulses[i] = -20000;  // clipped
  }
  write_raw16(path("pulses.raw"), pulses);
  ASSERT_EQ(render({"-Q", "-m", path("pulses.raw")}, "mix/100 mix/100").status,
            0);
  std::vector<int16_t> out = output();
  ASSERT_GE(out.size(), pulses.size());
  for (size_t i = 0; i < pulses.size(); ++i)
    ASSERT_EQ(out[i], std::max(2 * pulses[i], -32768)) << "value " << i;
}

TEST_F(MixInputTest, LoopRepeatsTheFileSeamlesslyUntilTheOutputEnds) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<int16_t> mix;
  };
  std::string wav = convert("mix.wav");
  std::string seq = path("loop.trv");
  {
    std::ofstream(seq) << "-L 0:00:01 --mix-loop -m mix.raw\nall: pink/0\n00:00 all\n";
  }
  // A single frame repeats 88200 times; a file too long to be kept in
  // memory is rewound instead.
  std::vector<int16_t> one = {1234, -4321};
  write_raw16(path("one.raw"), one);
  std::vector<int16_t> longer = noise_samples(2 * 70001, 7);
  write_raw16(path("long.raw"), longer);
  std::string long_wav = path("long.wav");
  ASSERT_TRUE(shell("sox -t raw -r 44100 -e signed -b 16 -c 2 " +
                    path("long.raw") + " " + long_wav));
  for (const Case& c : std::vector<Case>{
           {"raw", {"--mix-loop", "-m", path("mix.raw")}, mix_},
           {"WAV", {"-m", wav, "--mix-loop"}, mix_},
           {"one frame", {"--mix-loop", "-m", path("one.raw")}, one},
           {"a long raw file", {"--mix-loop", "-m", path("long.raw")}, longer},
           {"a long WAV", {"--mix-loop", "-m", long_wav}, longer}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-L", "0:00:04"});
    CliRun run = render(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(kEndOfMix), std::string::npos);
    std::vector<int16_t> out = output();
    ASSERT_EQ(out.size(), 2u * 4 * 44100);
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], c.mix[i % c.mix.size()]) << "value " << i;
  }
  // On an option line, with the file named beside the sequence file.
  CliOptions elsewhere;
  elsewhere.work_dir = "/";
  CliRun run = run_trelvo({"-Q", "-S", "-o", path("out.raw"), seq}, elsewhere);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<int16_t> out = output();
  ASSERT_EQ(out.size(), 2u * 44100);
  EXPECT_EQ(out.back(), mix_[(out.size() - 1) % mix_.size()]);

  // A pipe cannot be rewound, and an empty file gives nothing to repeat:
  // both end as without the loop.
  CliOptions piped;
  piped.stdin_path = "/dev/null";
  write_raw16(path("empty.raw"), {});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--mix-loop", "-M"}, {"--mix-loop", "-m", path("empty.raw")}}) {
    CliRun ended = render(args, "pink/0", piped);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.err.find(kEndOfMix), std::string::npos);
  }
}

TEST_F(MixInputTest, WithoutRTheOutputTakesTheFilesRateAndWithItIsResampled) {
  ASSERT_TRUE(shell("sox -n -r 22050 -b 16 -c 2 " + path("low.wav") +
                    " synth 0.5 sine 440"));
  CliRun run = run_trelvo({"-L", "0:00:01", "-W", "-o", path("out.wav"), "-m",
                           path("low.wav"), "-i", "pink/0"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Outputting 16-bit WAV data at 22050 Hz"),
            std::string::npos)
      << run.err;
  std::string wav = slurp(path("out.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(le32_at(wav, 24), 22050u);
  // The mix ended first: the sizes say what was written.
  EXPECT_EQ(le32_at(wav, 40), wav.size() - 44);
  EXPECT_EQ(le32_at(wav, 4), wav.size() - 8);

  // 1 s of a 1 kHz tone at 48 kHz, mono, played at 44.1 kHz: still 1 kHz,
  // still 1 s long, the same in both ears.
  ASSERT_TRUE(shell("sox -n -r 48000 -b 16 -c 1 " + path("tone.wav") +
                    " synth 1 sine 1000 vol 0.5"));
  run = run_trelvo({"-Q", "-r", "44100", "-L", "0:00:02", "-o", path("out.raw"),
                    "-m", path("tone.wav"), "-i", "pink/0"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<int16_t> out = output();
  std::vector<double> left;
  size_t last_loud = 0;
  for (size_t f = 0; 2 * f + 1 < out.size(); ++f) {
    ASSERT_EQ(out[2 * f], out[2 * f + 1]) << "frame " << f;
    left.push_back(out[2 * f]);
    if (std::abs(out[2 * f]) > 1000) last_loud = f;
  }
  EXPECT_NEAR(static_cast<double>(last_loud), 44100.0, 30.0);
  int peak = *std::max_element(out.begin(), out.end());
  EXPECT_NEAR(peak, 16384, 200);
  left.resize(44100);
  // 1088 Hz is what playing the 48 kHz samples unconverted would give.
  EXPECT_EQ(strongest_of(left, 44100, {900, 1000, 1088.4, 1100}), 1000);
}

TEST_F(MixInputTest, LossyFilesDecodeAtTheirLevelAndPitch) {
  ASSERT_TRUE(shell("sox -n -r 44100 -b 16 -c 2 " + path("tone.wav") +
                    " synth 1 sine 1000 vol 0.5"));
  ASSERT_TRUE(shell("sox " + path("tone.wav") + " " + path("tone.ogg")));
  ASSERT_TRUE(shell("ffmpeg -v quiet -y -i " + path("tone.wav") + " " +
                    path("tone.mp3")));
  for (const char* name : {"tone.ogg", "tone.mp3"}) {
    SCOPED_TRACE(name);
    CliRun run = render({"-Q", "-m", path(name)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<int16_t> out = output();
    int peak = *std::max_element(out.begin(), out.end());
    EXPECT_NEAR(peak, 16384, 1600);
    std::vector<double> left;
    for (size_t f = 4410; f < 4410 + 22050 && 2 * f < out.size(); ++f)
      left.push_back(out[2 * f]);
    EXPECT_EQ(strongest_of(left, 44100, {900, 1000, 1100}), 1000);
  }
}

TEST_F(MixInputTest, LoudFilesClipInsteadOfWrapping) {
  // A full-scale square wave: lossy coders overshoot it beyond +-1.0 at
  // every edge, which must stay at full scale, not flip to the other
  // extreme.  Between two frames of one ear only the square's own edges
  // (600 in 1 s at 300 Hz) jump by more than 40000.
  ASSERT_TRUE(shell("sox -n -r 48000 -b 16 -c 2 " + path("square.wav") +
                    " synth 1 square 300 vol 0.999"));
  ASSERT_TRUE(shell("sox " + path("square.wav") + " " + path("square.ogg")));
  ASSERT_TRUE(shell("ffmpeg -v quiet -y -i " + path("square.wav") + " " +
                    path("square.mp3")));
  ASSERT_TRUE(shell("ffmpeg -v quiet -y -i " + path("square.wav") + " " +
                    path("square.opus")));
  // A float WAV by hand (sox would turn a NaN into -1.0): beyond full
  // scale, infinite and not a number.
  const float loud[] = {1.5f, -1.5f, 1e30f, -INFINITY, NAN, NAN, 0.5f, -0.5f};
  std::string data;
  for (int i = 0; i < 2000; ++i)
    data.append(reinterpret_cast<const char*>(loud), sizeof loud);
  auto le = [](uint32_t v, int bytes) {
    std::string b;
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    return b;
  };
  std::ofstream(path("loud.wav"), std::ios::binary)
      << "RIFF" << le(36 + data.size(), 4) << "WAVEfmt " << le(16, 4)
      << le(3, 2) << le(2, 2) << le(48000, 4) << le(48000 * 8, 4) << le(8, 2)
      << le(32, 2) << "data" << le(data.size(), 4) << data;
  for (const char* name : {"square.ogg", "square.mp3", "square.opus"}) {
    SCOPED_TRACE(name);
    CliRun run = render({"-Q", "-r", "48000", "-m", path(name)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<int16_t> out = output();
    int jumps = 0;
    for (size_t i = 2; i < out.size(); i += 2)
      if (std::abs(out[i] - out[i - 2]) > 40000) ++jumps;
    EXPECT_LE(jumps, 650);
  }
  CliRun run = render({"-Q", "-m", path("loud.wav")});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<int16_t> out = output();
  ASSERT_GE(out.size(), 16u);
  EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 8),
            (std::vector<int16_t>{32767, -32768, 32767, -32768, 0, 0, 16384,
                                  -16384}));
}

TEST_F(MixInputTest, AFifoWithoutAWriterIsWaitedOnUntilAStop) {
  std::string fifo = path("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CliOptions stop;
  stop.signal = SIGINT;
  stop.signal_after_ms = 500;
  stop.time_limit_ms = 10000;
  CliRun run = render({"-m", fifo}, "pink/0", stop);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(access(path("out.raw").c_str(), F_OK), 0);
}

TEST_F(MixInputTest, AnUnusableMixInputIsRefusedBeforeAnyOutputExists) {
  std::string text = path("notes.wav");
  std::ofstream(text) << "not audio at all\n";
  ASSERT_TRUE(shell("sox -n -r 44100 -b 16 -c 3 " + path("three.wav") +
                    " synth 0.1 sine 440"));
  struct Case {
    const char* what;
    std::string name;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing", path("none.wav"), "No such file or directory"},
      {"missing raw", path("none.raw"), "No such file or directory"},
      {"a folder", dir_, "Is a directory"},
      {"not audio", text, "ormat"},  // libsndfile's reason
      {"three channels", path("three.wav"),
       "3 channels; only mono and stereo files can be mixed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CliRun run = run_trelvo({"-L", "0:00:01", "-W", "-o", path("never.wav"), "-m",
                             c.name, "-i", "pink/0"});
    EXPECT_EQ(run.status, 1);
    std::string start = "Can't open mix input \"" + c.name + "\": ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_NE(access(path("never.wav").c_str(), F_OK), 0)
        << "an output file was left behind";
  }

  // A decoder that fails in mid-stream ends the run as an error, after the
  // audio before the fault has been played (standard output shows it; a
  // file of a failed run is thrown away).
  ASSERT_TRUE(shell("sox -R -n -r 44100 -b 16 -c 2 " + path("long.flac") +
                    " synth 5 whitenoise vol 0.5"));
  std::string flac = slurp(path("long.flac"));
  std::fill(flac.begin() + flac.size() / 2,
            flac.begin() + flac.size() / 2 + 20000, '\xff');
  std::ofstream(path("broken.flac"), std::ios::binary) << flac;
  CliRun broken = run_trelvo(
      {"-Q", "-L", "0:00:10", "-O", "-m", path("broken.flac"), "-i", "pink/0"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("Mix input error: ", 0), 0u) << broken.err;
  EXPECT_NE(broken.err.find("flac decoder"), std::string::npos)
      << broken.err;
  EXPECT_GT(broken.out.size(), 4 * 44100u);

  CliRun bad = run_trelvo({"--mix-lop", "-i", "pink/0"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("Option --mix-lop not known; run 'trelvo -h' for help",
                          0),
            0u)
      << bad.err;
}

TEST_F(MixInputTest, ListingTheSequenceDoesNotOpenTheMixInput) {
  CliRun run = run_trelvo({"-D", "-m", path("none.wav"), "-i", "mix/50"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("mix/50"), std::string::npos) << run.err;
}

}  // namespace
