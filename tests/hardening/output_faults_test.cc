// Output that fails: files that cannot be opened, a full disk (at the first
// write and part way through), and a reader that closes standard output
// early.  Each run must end with a clear message (or cleanly) and leave
// nothing behind that would spoil the next run of the process.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/engine_entry.h"
#include "output/output.h"
#include "output/simulated_device.h"
#include "support/test_support.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sequence files live in one folder, and each output in a fresh folder
// below it, where an -o of a sequence file may create files.
const std::string& sequence_home() {
  static const std::string home = make_temp_dir();
  return home;
}

std::string output_folder() {
  std::string name = sequence_home() + "/out-XXXXXX";
  return mkdtemp(name.data()) ? name : "";
}

RunEnd play(const std::string& sequence_text) {
  std::string path = sequence_home() + "/seq.trv";
  std::ofstream(path, std::ios::binary) << sequence_text;
  return run_capturing([&] { engine_play_file(path.c_str()); });
}

const char kTone[] = "a: 200+10/20 pink/10\n00:00 a\n";

// One second of 16-bit stereo at 44100 Hz into a file: exactly 176400 bytes.
void expect_next_run_renders_exactly() {
  std::string out = output_folder() + "/next.raw";
  RunEnd end = play("-Q -L 00:00:01 -o " + out + "\n" + kTone);
  EXPECT_EQ(end.status, 0) << end.message;
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 176400);
}

}  // namespace

TEST(OutputFaults, EachFaultIsOneClearMessageAndTheNextRunPlays) {
  std::string dir = output_folder();
  struct Case {
    std::string options;
    std::string message;
  };
  const Case cases[] = {
      {"-o " + dir + "/missing/out.raw",
       "Can't open \"" + dir + "/missing/out.raw\", errno 2"},
      {"-o " + dir, "Can't open \"" + dir + "\", errno 21"},
      {"-o /dev/full", "Output error: No space left on device"},
      {"-W -o /dev/full", "Output error: No space left on device"},
  };
  CaptureSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    RunEnd end = play("-Q -L 00:00:05 " + c.options + "\n" + kTone);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, c.message);
    EXPECT_NE(end.stderr_text.find(c.message + "\nPress <RETURN> to continue: "),
              std::string::npos);
    expect_next_run_renders_exactly();
  }
}

// The sound device refusing to open, dying after a few buffers, or silently
// ceasing to play: one message each, the device closed, and the next run
// (on a working device) plays.
TEST(OutputFaults, DeviceFaultsEndTheRunAndCloseTheDevice) {
  struct Case {
    const char* what;
    SimulatedDeviceConfig config;
    std::string message;
  };
  Case cases[3];
  cases[0] = {"refuses", {}, "Can't open audio device: no such device"};
  cases[0].config.refuse_open = "no such device";
  cases[1] = {"dies", {}, "Audio device stopped: the server went away"};
  cases[1].config.fail_after_buffers = 3;
  cases[1].config.fail_text = "the server went away";
  cases[2] = {"hangs", {},
              "Audio device stopped: no audio was played for 300 ms"};
  cases[2].config.hang_after_buffers = 3;

  CaptureSink sink;
  set_device_stall_timeout_ms(300);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.config.record_bytes = false;
    use_simulated_device(c.config);
    RunEnd end = play(std::string("-Q -L 00:00:10\n") + kTone);
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.message, c.message);
    SimulatedDeviceRecord rec = simulated_device_record();
    EXPECT_EQ(rec.closes, rec.opens);

    use_simulated_device(SimulatedDeviceConfig{});
    RunEnd next = play(std::string("-Q -L 00:00:01\n") + kTone);
    EXPECT_EQ(next.status, 0) << next.message;
    rec = simulated_device_record();
    EXPECT_EQ(rec.opens, 1);
    EXPECT_EQ(rec.closes, 1);
    // One second of audio is 176400 bytes: five 32768-byte buffers and a
    // cut sixth, every one of them played.
    EXPECT_EQ(rec.played, 6);
  }
  set_device_stall_timeout_ms(0);
}

// A disk that fills part way through: the file-size limit stands in for it
// (writes beyond it fail with EFBIG, the first one short).  What was written
// must not be reported as a complete render, nor appear as the file: the
// folder stays as it was, empty.
TEST(OutputFaults, DiskFullingMidRunIsFatalNotATruncatedSuccess) {
  std::string dir = output_folder();
  std::string out = dir + "/big.wav";
  const rlim_t limit = 100000;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit small = old;
  small.rlim_cur = limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  CaptureSink sink;
  RunEnd end = play("-Q -W -L 00:00:10 -o " + out + "\n" + kTone);

  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, "Output error: File too large");
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + dir + ")\"").c_str()), 0)
      << "a partial or temporary file was left behind";
  expect_next_run_renders_exactly();
}

// The command line writing to a pipe whose reader stops after 1000 bytes:
// the write fails, and the player says so and ends, instead of hanging on
// or dying of the signal.  Every wait is bounded by timeout(1).
TEST(OutputFaults, StandardOutputClosedEarlyEndsTheCommandLine) {
  const std::string trelvo = TRELVO_BINARY_DIR "/trelvo";
  ASSERT_EQ(access(trelvo.c_str(), X_OK), 0) << trelvo;
  const char* const cases[] = {
      "-Q -O -i 200+10/20 pink/10",          // no limit at all
      "-Q -O -W -q 100 -i 200+10/20",        // WAV on a pipe
      "-O -L 01:00 -i 200+10/20",            // status lines too
      "-Q -O -p drop t6,0,0 30c/2 pink/10",  // a generated sequence
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    std::string dir = output_folder();
    std::string script =
        "{ timeout -k 5 60 '" + trelvo + "' " + args + " 2>'" + dir +
        "/err'; echo $? >'" + dir + "/status'; } </dev/null | head -c 1000 "
        ">'" + dir + "/head'";
    int rc = std::system(script.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << rc;
    EXPECT_EQ(slurp(dir + "/head").size(), 1000u);
    std::string status = slurp(dir + "/status");
    EXPECT_EQ(status, "1\n") << "124 means it hung; stderr: "
                             << slurp(dir + "/err");
    std::string err = slurp(dir + "/err");
    EXPECT_NE(err.find("Output error: Broken pipe\nPress <RETURN> to continue: "),
              std::string::npos)
        << err;
  }
}
