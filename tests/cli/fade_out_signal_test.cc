// The command line's --fade-out and --stop-after end to end: the first stop
// signal of a run fades it out before it stops, a run of known length fades
// into its end, and runs without the options write what they always wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/run_trelvo.h"
#include "support/test_support.h"

namespace {

constexpr int RATE = 8000;  // small renders: an unlimited one grows fast

uint32_t le32(const std::string& bytes, std::size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The largest distance from the midpoint of the 8-bit samples in
// [from, to) of the data that follows a 44-byte header.
int peak(const std::string& wav, size_t from, size_t to) {
  int most = 0;
  for (size_t k = 44 + from; k < 44 + to && k < wav.size(); k++)
    most = std::max(most, std::abs(static_cast<uint8_t>(wav[k]) - 128));
  return most;
}

TEST(FadeOutSignalTest, TheFirstStopSignalFadesAnUnlimitedRenderOut) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::string wav = make_temp_dir() + "/faded.wav";
    CliOptions options;
    options.signal = sig;
    options.signal_after_ms = 100;
    options.time_limit_ms = 20000;
    CliRun run = run_trelvo({"-Q", "-r", "8000", "-b", "8", "-W", "-o", wav,
                             "--fade-out", "2", "-i", "200+10/80"},
                            options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string bytes = slurp(wav);
    std::remove(wav.c_str());
    const size_t data = bytes.size() - 44;
    const size_t fade = 2 * 2 * RATE;  // 2 s of stereo 8-bit frames
    ASSERT_GT(data, fade);
    EXPECT_EQ(le32(bytes, 40), data);  // the header is whole
    // Full level before the last two seconds, falling through them to 0.
    EXPECT_GE(peak(bytes, data - fade - 400, data - fade), 100);
    EXPECT_NEAR(peak(bytes, data - fade / 2 - 200, data - fade / 2), 51, 3);
    EXPECT_LE(peak(bytes, data - 20, data), 1);
  }
}

TEST(FadeOutSignalTest, KnownLengthsFadeIntoTheirEndAndNothingChangesWithoutIt) {
  struct Case {
    std::vector<std::string> length;  // the words that give the length
    bool fades;
  };
  const std::vector<Case> cases = {
      {{"-L", "00:00:03"}, false},
      {{"-L", "00:00:03", "--fade-out", "1"}, true},
      {{"--stop-after", "3s", "--fade-out", "1"}, true},
      {{"-L", "00:00:05", "--stop-after", "0.05", "--fade-out", "1"}, true},
  };
  std::string plain;
  for (const Case& c : cases) {
    std::string wav = make_temp_dir() + "/known.wav";
    std::vector<std::string> args = {"-Q", "-r", "8000", "-b", "8", "-W", "-o", wav};
    args.insert(args.end(), c.length.begin(), c.length.end());
    args.insert(args.end(), {"-i", "200+10/80"});
    CliRun run = run_trelvo(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bytes = slurp(wav);
    std::remove(wav.c_str());
    ASSERT_EQ(bytes.size(), 44u + 3 * 2 * RATE) << c.length[0];
    if (!c.fades) {
      plain = bytes;
      continue;
    }
    const size_t fade_from = 44 + 2 * 2 * RATE;
    EXPECT_EQ(bytes.substr(0, fade_from), plain.substr(0, fade_from)) << c.length[0];
    EXPECT_NE(bytes.substr(fade_from), plain.substr(fade_from));
    EXPECT_LE(peak(bytes, 3 * 2 * RATE - 20, 3 * 2 * RATE), 1);
  }
}

}  // namespace
