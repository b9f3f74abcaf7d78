// The command line as a user meets it: the built binary, run as a child
// process with standard input from /dev/null.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run_trelvo.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = TRELVO_SOURCE_DIR;
const std::string kPrompt = "\nPress <RETURN> to continue: ";
// The second line's "  ::" under a binaural voice such as " 200.00+10.00/20.00"
// and under " pink/30.00", padded to the width of the entry above it.
const std::string kSameTone = "  ::" + std::string(15, ' ');
const std::string kSamePink = "  ::" + std::string(7, ' ');

std::string usage_text() { return slurp(kSource + "/tests/cli/golden/usage.txt"); }
std::string extensions_text() {
  return slurp(kSource + "/tests/cli/golden/extensions.txt");
}

// The banner, the usage text byte for byte, then the long options.
std::string help_text() {
  return "trelvo version " TRELVO_VERSION "\n"
         "A sequenced binaural-beat player: tone-sets timed on the 24-hour "
         "clock\n"
         "This is free software, and comes with ABSOLUTELY NO WARRANTY\n"
         "\n" +
         usage_text() + extensions_text();
}

TEST(CliTest, HelpGoesToStandardOutputWithStatusZero) {
  ASSERT_GT(usage_text().size(), 1000u);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-Q", "-h", "ignored.trv"}, {"-Sh"}, {"--help"},
           {"-Q", "--help", "ignored.trv"}, {"-q", "3", "-D", "--help"},
           {"--help", "--version"}}) {
    CliRun run = run_trelvo(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, help_text());
    EXPECT_EQ(run.err, "");
  }
}

TEST(CliTest, VersionIsOneLineOnStandardOutputWithStatusZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-Lo", "1:00", "out.raw", "--version", "x.trv"},
           {"--version", "--help"},
           // The values of long options are no words that end the options.
           {"--fade-out", "5", "--stop-after", "90m", "--version", "x.trv"}}) {
    CliRun run = run_trelvo(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "trelvo " TRELVO_VERSION "\n");
    EXPECT_EQ(run.err, "");
  }
}

// Long options are option words only: the value of a letter and every word
// after the options keep their meaning.
TEST(CliTest, LongOptionsAfterTheOptionsOrAsValuesAreNotTaken) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-T", "--version"}, "-T expects hh:mm or hh:mm:ss time"},
      {{"-D", "/nonexistent/x.trv", "--help"},
       "Can't open sequence file: /nonexistent/x.trv"},
      {{"-D", "--", "--help"}, "Option -- not known; run 'trelvo -h' for help"},
      {{"-D", "-", "--help"}, "Can't open sequence file: --help"},
      {{"--flac-level", "--version"},
       "Expecting a FLAC level from 0 to 8 after --flac-level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    CliRun run = run_trelvo(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message + kPrompt);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CliTest, AFailedWriteOfStandardOutputIsStatusOne) {
  // The help text, the version line and the -D listing's line end all go
  // through the standard output stream; /dev/full refuses every write.
  std::string seq = write_temp_file("a: 200+10/20\n00:00 a\n");
  CliOptions options;
  options.stdout_path = "/dev/full";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--version"}, {"-D", seq}}) {
    SCOPED_TRACE(args[0]);
    CliRun run = run_trelvo(args, options);
    EXPECT_EQ(run.status, 1);
    std::string message =
        "Can't write to standard output: No space left on device" + kPrompt;
    ASSERT_GE(run.err.size(), message.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message);
  }
}

TEST(CliTest, NothingToPlayShowsTheUsageOnStandardErrorWithStatusOne) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"-Q", "-D"}}) {
    CliRun run = run_trelvo(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, help_text());
  }
}

TEST(CliTest, FatalErrorsShowTheMessageAndPromptWithStatusOne) {
  std::string bad_line = write_temp_file(
      "a: 200+10/20\n"
      "\n"
      "12:00 a\n"
      "13:00 b\n");
  std::string late_option = write_temp_file("a: 200/10\n-Q\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"/nonexistent/x.trv"}, "Can't open sequence file: /nonexistent/x.trv"},
      {{"-D", bad_line}, "Name \"b\" not defined, line 4:\n  13:00 b"},
      {{"-D", late_option},
       "Options are only permitted at start of sequence file:\n  -Q"},
      // Command-line words get the option messages of option lines.
      {{"-b", "12", "x.trv"}, "Expecting -b 8 or -b 16"},
      {{"-x"}, "Option -x not known; run 'trelvo -h' for help"},
      {{"-D", "-q"}, "Expecting an integer after -q"},
      {{"-Lo", "1:00"}, "Expecting filename after -o"},
      {{"-c", "100:2", "x.trv"},
       "Bad -c option spec; expecting <freq>=<amp>[,<freq>=<amp>]...:\n  "
       "100:2"},
      {{"-D", "-i", "pnk/30"},
       "Bad sequence file content at line: 0\n  immediate: pnk/30"},
      {{"-p"},
       "Expecting a pre-programmed sequence description.  Examples:\n"
       "  drop 25ds+ pink/30\n  drop 25gs+/2 mix/60"},
      {{"-p", "Drop", "25ds"}, "Unknown pre-programmed sequence type: Drop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
    CliRun run = run_trelvo(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message + kPrompt);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CliTest, TheKeyWaitReadsOneCharacterAndStillEndsWithStatusOne) {
  CliOptions options;
  options.stdin_path = write_temp_file("y\nmore\n", "keys.txt");
  CliRun run = run_trelvo({"/nonexistent/x.trv"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.timed_out);
}

// With -M standard input is another program's audio: the key wait must not
// hold the process until that program closes the pipe.
TEST(CliTest, TheKeyWaitDoesNotReadTheMixInput) {
  std::string seq = write_temp_file("a: 200+10/20\n00:00 a\n", "self.trv");
  CliOptions options;
  options.stdin_open_pipe = true;
  options.time_limit_ms = 5000;
  CliRun run = run_trelvo({"-M", "-S", "-E", "-o", seq, seq}, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Output file is the same as the sequence file"), std::string::npos)
      << run.err;
}

// -D: the listing on standard error, two lines a period (start time and
// tone-set above end time and end tone-set), a line end on standard output.
CliRun display(std::vector<std::string> args,
               const CliOptions& options = CliOptions()) {
  args.insert(args.begin(), "-D");
  return run_trelvo(args, options);
}

TEST(CliTest, ImmediateTonesHoldForTheWholeDay) {
  CliRun run = display({"-i", "200+10/20", "-Q", "pink/30"});
  // "-Q" after the tone-specs is a tone-spec word, not an option, and fails.
  EXPECT_EQ(run.status, 1);

  run = display({"-i", "200+10/20", "pink/30"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.err,
            "* 00:00:00 200.00+10.00/20.00 pink/30.00\n  00:00:00" + kSameTone +
                kSamePink + "\n");
}

TEST(CliTest, QuietListingIsEmpty) {
  CliRun run = display(
      {"-Q", kSource + "/tests/cli/golden/short-neighbours.trv"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "\n");
  EXPECT_EQ(run.err, "");
}

TEST(CliTest, FileOptionLinesApplyAfterTheCommandLine) {
  std::string with_fade = write_temp_file(
      "-F 20000\n"
      "a: 200+10/20\n"
      "b: 300+10/20\n"
      "12:00 a\n"
      "13:00 b\n");
  CliRun run = display({"-F", "0", with_fade});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("* 11:59:50 "), std::string::npos) << run.err;

  // Without a fade time in the file, the command line's -F 0 switches at once.
  run = display(
      {"-F", "0", kSource + "/tests/cli/golden/short-neighbours.trv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "* 12:00:00 200.00+10.00/20.00\n  12:10:00" + kSameTone + "\n" +
                "* 12:10:00 300.00+10.00/20.00\n  12:10:10" + kSameTone + "\n" +
                "* 12:10:10 400.00+10.00/20.00\n  12:00:00" + kSameTone + "\n");
}

TEST(CliTest, SeveralFilesAreReadInOrderAndDashIsStandardInput) {
  std::string defs = write_temp_file(
      "## definitions\n"
      "a: 200+10/20\n"
      "b: 300+10/20\n",
      "defs.trv");
  CliOptions options;
  // A second file may start with option lines again.
  options.stdin_path = write_temp_file(
      "-F 0\n"
      "## times\n"
      "06:00 a\n"
      "18:00 b\n",
      "times.trv");
  CliRun run = display({defs, "-"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "## definitions\n"
            "## times\n"
            "* 06:00:00 200.00+10.00/20.00\n  18:00:00" + kSameTone + "\n" +
                "* 18:00:00 300.00+10.00/20.00\n  06:00:00" + kSameTone + "\n");
}

// Golden listings: tests/cli/golden/<name>.trv against <name>.txt, and every
// example against golden/examples/<name>.txt.  A golden that ends in the
// fatal prompt expects status 1 and nothing on standard output.  Set
// TRELVO_UPDATE_GOLDEN=1 to rewrite them (then read the diff before
// committing: a listing is only golden once it has been checked).
struct Golden {
  std::string sequence;
  std::string listing;
};

std::vector<Golden> goldens() {
  std::vector<Golden> all;
  for (const auto& entry : fs::directory_iterator(kSource + "/tests/cli/golden"))
    if (entry.path().extension() == ".trv")
      all.push_back({entry.path().string(),
                     fs::path(entry.path()).replace_extension(".txt").string()});
  for (const auto& entry : fs::directory_iterator(kSource + "/examples"))
    if (entry.path().extension() == ".trv")
      all.push_back({entry.path().string(),
                     kSource + "/tests/cli/golden/examples/" +
                         entry.path().stem().string() + ".txt"});
  return all;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CliTest, ListingsMatchTheirGoldens) {
  const bool update = std::getenv("TRELVO_UPDATE_GOLDEN") != nullptr;
  std::vector<Golden> all = goldens();
  ASSERT_GE(all.size(), 12u);
  for (const auto& g : all) {
    SCOPED_TRACE(g.sequence);
    CliRun run = display({g.sequence});
    if (update) {
      fs::create_directories(fs::path(g.listing).parent_path());
      std::ofstream(g.listing, std::ios::binary) << run.err;
      continue;
    }
    std::string expected = slurp(g.listing);
    ASSERT_FALSE(expected.empty()) << "no golden " << g.listing;
    bool fails = ends_with(expected, kPrompt);
    EXPECT_EQ(run.status, fails ? 1 : 0);
    EXPECT_EQ(run.out, fails ? "" : "\n");
    EXPECT_EQ(run.err, expected);
  }
}

// Every ```trv block of the language guide is a sequence that -D accepts.
TEST(CliTest, LanguageGuideExamplesAreAccepted) {
  std::istringstream guide(slurp(kSource + "/docs/language.md"));
  std::vector<std::string> blocks;
  std::string line, block;
  bool inside = false;
  while (std::getline(guide, line)) {
    if (!inside && line == "```trv") {
      inside = true;
      block.clear();
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += line + "\n";
    }
  }
  ASSERT_GE(blocks.size(), 8u);
  for (const auto& text : blocks) {
    SCOPED_TRACE(text);
    CliRun run = display({write_temp_file(text)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\n");
  }
}

}  // namespace

namespace {

std::string temp_path(const std::string& name) {
  return make_temp_dir() + "/" + name;
}

uint32_t le32(const std::string& bytes, std::size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

TEST(CliPlaybackTest, TheEndOfTheOutputEndsTheProgramWithStatusZero) {
  std::string raw = temp_path("one-second.raw");
  CliRun run = run_trelvo({"-Q", "-q", "60", "-L", "00:00:01", "-o", raw,
                           "-i", "200+10/20"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // One second of 16-bit stereo at 44100 Hz.
  EXPECT_EQ(fs::file_size(raw), 176400u);
}

TEST(CliPlaybackTest, UnusableSettingsAreRefusedBeforeAnyOutput) {
  // Each refusal leaves the output as it was: not created when it did not
  // exist, an older file untouched when it did.
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-r", "0"}, "Expecting a positive rate after -r"},
      {{"-r", "768001"}, "Expecting a rate of at most 768000 Hz after -r"},
      {{"-r", "99999999999"}, "Expecting an integer after -r"},
      {{"-q", "0"}, "Expecting a multiplier of 1 or more after -q"},
      {{"-R", "0"},
       "Expecting a rate from 1 to 689 after -R (blocks of 1 ms or more at "
       "44100 Hz)"},
      {{"-R", "1000"},
       "Expecting a rate from 1 to 689 after -R (blocks of 1 ms or more at "
       "44100 Hz)"},
      {{"-r", "8000", "-R", "16001"},
       "Expecting a rate from 1 to 1000 after -R (blocks of 1 ms or more at "
       "8000 Hz)"},
      {{"-F", "-1"}, "-F expects a fade-time of 0 ms or more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (bool old_file : {false, true}) {
      std::string raw = temp_path("refused.raw");
      if (old_file) std::ofstream(raw) << "GOOD\n";
      std::vector<std::string> args = {"-L", "00:00:01"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      for (const char* w : {"-o", raw.c_str(), "-i", "200/10"}) args.push_back(w);
      CliRun run = run_trelvo(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.message + kPrompt);
      if (old_file)
        EXPECT_EQ(slurp(raw), "GOOD\n");
      else
        EXPECT_FALSE(fs::exists(raw));
    }
  }
}

TEST(CliPlaybackTest, StopSignalsEndAnUnlimitedRenderCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    // A small format and a short run: an unlimited render fills the disk
    // quickly.
    std::string wav = temp_path("unlimited.wav");
    CliOptions options;
    options.signal = sig;
    options.signal_after_ms = 100;
    options.time_limit_ms = 20000;
    CliRun run = run_trelvo(
        {"-Q", "-r", "8000", "-b", "8", "-W", "-o", wav, "-i", "200+10/20"},
        options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.term_signal, 0);
    // The stopped WAV file is whole: its sizes match what was written.
    std::string bytes = slurp(wav);
    std::remove(wav.c_str());
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
  }
}

TEST(CliPlaybackTest, CtrlCWhileReadingASequenceEndsAtOnce) {
  CliOptions options;
  options.stdin_open_pipe = true;  // "-" waits for a sequence that never comes
  options.signal = SIGINT;
  options.signal_after_ms = 300;
  options.time_limit_ms = 20000;
  CliRun run = run_trelvo({"-"}, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.term_signal, SIGINT);
}

TEST(CliPlaybackTest, AClosedPipeIsAnOutputErrorNotASignal) {
  CliOptions options;
  options.stdout_closed_pipe = true;
  options.time_limit_ms = 20000;
  CliRun run = run_trelvo({"-Q", "-O", "-i", "200+10/20"}, options);
  EXPECT_EQ(run.term_signal, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Output error: Broken pipe" + kPrompt);
}

}  // namespace

namespace {

TEST(CliPlaybackTest, TheFileSizeLimitIsAnOutputErrorAndTheHeaderIsFixed) {
  // ulimit -f: the write past the limit fails with EFBIG instead of the
  // signal ending the process; the WAV header on standard output (a file
  // here) then declares what really reached the file.
  std::string wav = temp_path("limited.wav");
  CliOptions options;
  options.stdout_path = wav;
  options.file_size_limit = 100000;
  CliRun run =
      run_trelvo({"-Q", "-W", "-O", "-L", "00:00:10", "-i", "200+10/20"},
                 options);
  EXPECT_EQ(run.term_signal, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Output error: File too large" + kPrompt);
  std::string bytes = slurp(wav);
  ASSERT_EQ(bytes.size(), 100000u);
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
}

}  // namespace
