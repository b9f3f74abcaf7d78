// Mix inputs that stall or cannot be used, as a user meets them with the
// built binary: a FIFO whose writer stalls in the header or in mid-stream
// must let a stop (and the mix's own fault) end the run at once; rates the
// output cannot take, and standard input asked for twice, are refused by
// name before any output exists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_test_support.h"

namespace {

std::string le(uint32_t v, int bytes) {
  std::string b;
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  return b;
}

// A 16-bit stereo WAV file's bytes at any rate the header can claim (sox
// refuses the odd ones), with frames of a quiet square wave.
std::string wav_bytes(uint32_t rate, int frames) {
  std::string data;
  for (int f = 0; f < frames; ++f) {
    int16_t v = f % 2 ? 1000 : -1000;
    data += le(static_cast<uint16_t>(v), 2) + le(static_cast<uint16_t>(v), 2);
  }
  return "RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) +
         le(2, 2) + le(rate, 4) + le(rate * 4, 4) + le(4, 2) + le(16, 2) +
         "data" + le(data.size(), 4) + data;
}

/// A writer of a FIFO that sends some bytes and then stalls, holding its end
/// open, until the test ends (or a minute has passed).
class StalledWriter {
 public:
  StalledWriter(const std::string& fifo, std::string bytes)
      : thread_([this, fifo, bytes] {
          int fd = open(fifo.c_str(), O_WRONLY);
          if (fd < 0) return;
          (void)!write(fd, bytes.data(), bytes.size());
          for (int i = 0; i < 6000 && !done_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          close(fd);
        }) {}
  ~StalledWriter() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class MixRefusalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a writer whose reader has gone
    dir_ = make_temp_dir();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  std::string dir_;
};

TEST_F(MixRefusalsTest, AStalledStreamEndsAtOnceOnAStopOrItsOwnFault) {
  const std::string wav = wav_bytes(44100, 44100 * 3);
  struct Case {
    const char* what;
    size_t sent;  // bytes the writer sends before it stalls
    int signal;   // sent after 700 ms; 0: none
    int status;
    const char* message;  // the start of standard error, if any
  };
  const std::vector<Case> cases = {
      // libsndfile's first read waits for the rest of the header.
      {"SIGTERM in the header", 20, SIGTERM, 0, nullptr},
      {"SIGINT in the header", 20, SIGINT, 0, nullptr},
      {"SIGINT in mid-stream", 50000, SIGINT, 0, nullptr},
      // Ten seconds without data is the mix's fault; the reader thread,
      // still waiting on the writer, must not hold the exit after it.
      {"no data for ten seconds", 50000, 0, 1,
       "Mix stream problem; waited more than 10 seconds for data; aborting"},
      // The header gives the length: the mix ends there, not when the
      // writer closes (libsndfile's read past the end would wait on it).
      {"the whole file, the writer lingering", std::string::npos, 0, 0,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fifo = path("stall.wav");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    StalledWriter writer(fifo, wav.substr(0, c.sent));
    CliOptions options;
    options.signal = c.signal;
    options.signal_after_ms = 700;
    // The writer holds on for a minute: only a hang comes near these.
    options.time_limit_ms = c.signal || c.status == 0 ? 6000 : 25000;
    CliRun run = run_trelvo({"-Q", "-S", "-L", "0:00:30", "-o", path("out.raw"),
                             "-m", fifo, "-i", "pink/10"},
                            options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.message) {
      EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
  }
}

TEST_F(MixRefusalsTest, RatesTheOutputCannotTakeAreBlamedOnTheMixFile) {
  const std::string one = write("one.wav", wav_bytes(1, 8));
  const std::string mega = write("mega.wav", wav_bytes(1000000, 20000));
  const std::string cd = write("cd.wav", wav_bytes(44100, 4410));
  const std::string raw = write("cd.raw", wav_bytes(44100, 4410).substr(44));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* reason;  // after "Can't open mix input \"name\": "; null: plays
  };
  const std::vector<Case> cases = {
      {"above the highest output rate", {"-m", mega},
       "its sample rate of 1000000 Hz is above 768000 Hz, the highest output "
       "rate; give -r to resample it"},
      {"too low to be the output rate", {"-m", one},
       "its sample rate of 1 Hz is too low to play at (at least 5 Hz with "
       "-R 10); give -r to resample it"},
      // 1 Hz to 768000 Hz ran for over 12 minutes before the first sample.
      {"too far up to resample", {"-r", "768000", "-m", one},
       "its sample rate of 1 Hz can't be resampled to 768000 Hz (-r): the "
       "rates may differ by a factor of at most 1000"},
      {"too far down to resample", {"-r", "44", "-m", cd},
       "its sample rate of 44100 Hz can't be resampled to 44 Hz (-r)"},
      {"resampled down from 1 MHz", {"-r", "48000", "-m", mega}, nullptr},
      {"a factor of 1000 exactly", {"-r", "1000", "-m", one}, nullptr},
      // Raw data has no rate of its own to be far from.
      {"raw data at any -r", {"-r", "44", "-m", raw}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-Q", "-L", "0:00:01", "-o",
                                     path("out.raw")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-i", "pink/10"});
    CliOptions options;
    options.time_limit_ms = 20000;
    CliRun run = run_trelvo(args, options);
    EXPECT_FALSE(run.timed_out);
    if (!c.reason) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    const std::string& name = c.args.back();
    EXPECT_EQ(run.err.rfind("Can't open mix input \"" + name + "\": " + c.reason, 0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find("after -r"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("after -R"), std::string::npos) << run.err;
    EXPECT_NE(access(path("out.raw").c_str(), F_OK), 0)
        << "an output file was left behind";
  }
}

TEST_F(MixRefusalsTest, RefusedHeadersAreExplainedInTheFilesTerms) {
  std::string zero = wav_bytes(0, 100);
  ASSERT_TRUE(shell("sox -n -r 44100 -b 16 -c 2 " + path("base.flac") +
                    " synth 0.5 sine 440"));
  // STREAMINFO's rate (20 bits from byte 18) claimed as 0.
  std::string flac = slurp(path("base.flac"));
  flac[18] = 0;
  flac[19] = 0;
  flac[20] = static_cast<char>(flac[20] & 0x0f);
  ASSERT_TRUE(shell("ffmpeg -v quiet -y -i " + path("base.flac") +
                    " -c:a flac -f ogg " + path("flac.ogg")));
  std::string whole_wav = wav_bytes(44100, 4410);
  struct Case {
    const char* what;
    std::string name;
    std::string fifo_bytes;  // when not empty: a FIFO that sends these
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"WAV of 0 Hz", write("zero.wav", zero), "",
       "the WAV file gives a sample rate of 0 Hz, so it holds no audio to "
       "play; make it again"},
      {"FLAC of 0 Hz", write("zero.flac", flac), "",
       "the FLAC file gives a sample rate of 0 Hz"},
      // What an encoder that refused (sox's Ogg Vorbis above 200 kHz) leaves.
      {"an empty file", write("empty.ogg", ""), "",
       "the file is empty, so it holds no audio"},
      {"no audio at all", write("notes.wav", "just some notes\n"), "",
       "not an audio format libsndfile reads (WAV, FLAC, Ogg, MP3, AIFF and "
       "more); headerless 16-bit stereo needs a name ending in .raw or .pcm"},
      {"FLAC inside Ogg", path("flac.ogg"), "",
       "FLAC inside Ogg is not read by libsndfile"},
      {"FLAC from a FIFO", path("fifo.flac"), slurp(path("base.flac")),
       "FLAC can't be read from a pipe or FIFO (its decoder must seek); give "
       "the file itself, or send WAV through the pipe"},
      // Unknown to us: libsndfile's own words, after what the file is.
      {"a WAV file cut short", write("short.wav", whole_wav.substr(0, 30)), "",
       "libsndfile can't read this WAV file: Error in WAV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<StalledWriter> writer;
    if (!c.fifo_bytes.empty()) {
      ASSERT_EQ(mkfifo(c.name.c_str(), 0600), 0);
      writer = std::make_unique<StalledWriter>(c.name, c.fifo_bytes);
    }
    CliOptions options;
    options.time_limit_ms = 20000;
    CliRun run = run_trelvo({"-Q", "-L", "0:00:01", "-o", path("out.raw"), "-m",
                             c.name, "-i", "pink/10"},
                            options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Can't open mix input \"" + c.name + "\": " +
                                c.reason, 0),
              0u)
        << run.err;
    EXPECT_EQ(run.err.find("SF_INFO"), std::string::npos) << run.err;
  }
}

TEST_F(MixRefusalsTest, StandardInputCannotBeBothTheSequenceAndTheMix) {
  const std::string plain = write("s.trv", "a: pink/10\n00:00 a\n00:01 a\n");
  const std::string with_m =
      write("m.trv", "-M\na: pink/10\n00:00 a\n00:01 a\n");
  const std::string refusal =
      "standard input can't be both the sequence and the mix";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    const char* name;  // the mix's name in the refusal; null: no refusal
  };
  const std::vector<Case> cases = {
      {"-M on the command line", {"-M"}, plain, "-"},
      {"-M on an option line", {}, with_m, "-"},
      {"-m /dev/stdin", {"-m", "/dev/stdin"}, plain, "/dev/stdin"},
      // Only a listing: the mix is never read.
      {"-D lists it", {"-D", "-M"}, plain, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-Q", "-S", "-E", "-o", path("x.raw")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("-");
    CliOptions options;
    options.stdin_path = c.input;
    CliRun run = run_trelvo(args, options);
    if (!c.name) {
      EXPECT_EQ(run.status, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(std::string("Can't open mix input \"") + c.name +
                                "\": " + refusal + "\n",
                            0),
              0u)
        << run.err;
    EXPECT_NE(access(path("x.raw").c_str(), F_OK), 0);
  }
}

}  // namespace
