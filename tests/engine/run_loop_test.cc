// The run loop end to end on a hand-built ring: fast renders to a file with
// their byte counts, the status cadence, the stop request, real-time drift
// correction against a scripted wall clock, and refused block sizes.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/run_loop.h"
#include "engine_fixture.h"
#include "output/device.h"
#include "output/output.h"
#include "output/simulated_device.h"
#include "platform/stop_event.h"
#include "platform/wall_clock.h"
#include "support/test_support.h"

namespace {

constexpr int32_t T0 = 10 * HOUR_MS;

// The scripted wall clock: call n returns wall_times[n]; the call after the
// last one sets the stop request (and repeats the last time).
std::vector<int32_t> wall_times;
std::atomic<int> wall_calls{0};
int32_t scripted_clock() {
  int n = wall_calls++;
  if (n + 1 >= static_cast<int>(wall_times.size())) stop_event_set();
  return wall_times[std::min<size_t>(n, wall_times.size() - 1)];
}

class RunLoopTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stop_event_reset();
    wall_calls = 0;
    wall_times.clear();
    sink_.clear();
    steady(tone_set({voice(VOICE_BINAURAL, 50, 200, 10)}));
  }
  void TearDown() override {
    close_output(false);
    use_portaudio_device();
    set_clock_source(nullptr);
    stop_event_reset();
    EngineTest::TearDown();
  }
  RunEnd run() {
    return run_capturing([this] { result_ = run_loop(); });
  }
  // Status lines start with two blanks and the time; period lines with "* ".
  int status_lines() const {
    int n = 0;
    for (const std::string& line : sink_.lines())
      if (line.rfind("  ", 0) == 0) n++;
    return n;
  }
  long file_size(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }
  CaptureSink sink_;
  int result_ = -1;
};

TEST_F(RunLoopTest, FastRenderWritesExactlyTheBudgetAndEnds) {
  std::string path = make_temp_dir() + "/minute.raw";
  settings.out_file = path.c_str();
  settings.fast_mult = 1;
  settings.from_start = 1;
  settings.length_ms = 60000;  // -L 00:01
  RunEnd end = run();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(file_size(path), 10584000);  // 2646000 frames, last block cut
}

// The first frames of 200+10/50 with pink/10 from a fresh process, worked
// out by an independent model of the synthesis (sine table, increments,
// pink noise, dither) outside this code base.
TEST_F(RunLoopTest, ASmallRenderMatchesSamplesWorkedOutIndependently) {
  reset_sequence_model();
  steady(tone_set({voice(VOICE_BINAURAL, 50, 200, 10), voice(VOICE_PINK, 10)}));
  std::string path = make_temp_dir() + "/small.raw";
  settings.out_file = path.c_str();
  settings.fast_mult = 1;
  settings.length_ms = 100;
  run();
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> samples(16);
  in.read(reinterpret_cast<char*>(samples.data()), 32);
  EXPECT_EQ(samples, (std::vector<int16_t>{151, 125, 663, 613, 1579, 1510, 1584, 1491,
                                           1844, 1732, 2591, 2455, 2962, 2802, 3857, 3674}));
}

// Zero crossings of one second of a 200+10 tone: the left ear hears the
// carrier plus half the beat, the right ear the carrier minus half.
TEST_F(RunLoopTest, RenderedEarsCarryTheirFrequencies) {
  reset_sequence_model();
  steady(tone_set({voice(VOICE_BINAURAL, 100, 200, 10)}));
  std::string path = make_temp_dir() + "/tone.raw";
  settings.out_file = path.c_str();
  settings.fast_mult = 1;
  settings.length_ms = 1000;
  run();
  std::ifstream in(path, std::ios::binary);
  std::vector<int16_t> samples(44100 * 2);
  in.read(reinterpret_cast<char*>(samples.data()), samples.size() * 2);
  ASSERT_EQ(in.gcount(), 44100 * 4);
  int rising[2] = {0, 0};
  for (size_t k = 2; k < samples.size(); k++)
    if (samples[k - 2] < 0 && samples[k] >= 0) rising[k % 2]++;
  EXPECT_NEAR(rising[0], 205, 1);
  EXPECT_NEAR(rising[1], 195, 1);
}

TEST_F(RunLoopTest, WavRenderStartsWithTheHeaderOfTheBudget) {
  std::string path = make_temp_dir() + "/minute.wav";
  settings.out_file = path.c_str();
  settings.out_wav = 1;
  settings.fast_mult = 1;
  settings.bits16 = 0;
  settings.length_ms = 1000;
  RunEnd end = run();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(file_size(path), 44 + 88200);
}

TEST_F(RunLoopTest, AStartTimeWithoutQuickModeNeverReadsTheWallClock) {
  set_clock_source(scripted_clock);
  wall_times = {0};
  std::string path = make_temp_dir() + "/t.raw";
  settings.out_file = path.c_str();
  settings.start_time_ms = T0;  // -T 10:00 implies fast mode x1
  settings.fast_mult = 1;
  settings.length_ms = 500;
  settings.quiet = 0;
  run();
  EXPECT_EQ(wall_calls, 0);
  ASSERT_FALSE(sink_.lines().empty());
  EXPECT_NE(sink_.text().find("  10:00:00"), std::string::npos);
}

class DeviceRunLoopTest : public RunLoopTest {
 protected:
  void SetUp() override {
    RunLoopTest::SetUp();
    use_simulated_device(SimulatedDeviceConfig{});
  }
};

// 185-ms device blocks: 11 blocks an interval.  Above x20 a status line
// follows every second block and none ends the interval.  The budget ends
// the run inside the 33rd block, before anything is shown after it.
TEST_F(DeviceRunLoopTest, StatusCadenceInFastMode) {
  struct Case {
    int mult;
    int lines;  // including the one before the first block
  };
  for (Case c : {Case{20, 1 + 2}, {21, 1 + 3 * 5}}) {
    SetUp();
    settings.quiet = 0;
    settings.fast_mult = c.mult;
    settings.from_start = 1;
    settings.length_ms = 6130;  // 32 blocks and a cut 33rd
    RunEnd end = run();
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(status_lines(), c.lines) << "-q " << c.mult;
    SimulatedDeviceRecord rec = simulated_device_record();
    EXPECT_EQ(rec.queued, 33);
    // The end of the budget lets the queued audio play out.
    EXPECT_EQ(rec.drained_closes, 1);
    TearDown();
  }
}

TEST_F(DeviceRunLoopTest, AStopDuringABlockFinishesItAndReturns) {
  SimulatedDeviceConfig config;
  config.manual = true;
  use_simulated_device(config);
  settings.fast_mult = 1;
  std::thread player([this] { run(); });
  ASSERT_TRUE(simulated_device_wait_queued(RING_SIZE, 5000));
  // The ninth block now waits for a free buffer: ask for the stop, then
  // let one buffer play.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop_event_set();
  simulated_device_release(1);
  player.join();
  EXPECT_EQ(result_, 0);
  SimulatedDeviceRecord rec = simulated_device_record();
  EXPECT_EQ(rec.queued, RING_SIZE + 1);
  EXPECT_EQ(rec.closes, 1);
  EXPECT_EQ(rec.drained_closes, 0);
}

TEST_F(DeviceRunLoopTest, AFatalErrorDuringPlaybackClosesTheDevice) {
  SimulatedDeviceConfig config;
  config.fail_after_buffers = 3;
  use_simulated_device(config);
  settings.fast_mult = 1;
  RunEnd end = run();
  EXPECT_EQ(end.status, 1);
  SimulatedDeviceRecord rec = simulated_device_record();
  EXPECT_EQ(rec.closes, 1);
  EXPECT_EQ(rec.drained_closes, 0);
}

// Real time: the clock is read at the start and after every interval of 11
// blocks, which move the engine clock by 2043 ms from T0.
class RealTimeTest : public DeviceRunLoopTest {
 protected:
  void play_with_wall(std::vector<int32_t> times) {
    set_clock_source(scripted_clock);
    wall_times = std::move(times);
    settings.quiet = 0;
    RunEnd end = run();
    EXPECT_FALSE(end.exited) << end.message;
    EXPECT_EQ(result_, 0);
  }
  bool shown(const std::string& text) const {
    return sink_.text().find(text) != std::string::npos;
  }
};

TEST_F(RealTimeTest, EngineAheadIsTakenBackOverTheNextInterval) {
  // The next 11 blocks are 45 ms and 29789/65536 ms shorter each, so after
  // one interval the engine is where the wall clock is: no drift is left.
  const int32_t caught_up = T0 + 2043 + 2043 - 500;
  play_with_wall({T0, T0 + 2043 - 500, caught_up});
  EXPECT_TRUE(shown(" (-500)")) << sink_.text();
  EXPECT_TRUE(shown(" (0)")) << sink_.text();
  EXPECT_EQ(now_ms, caught_up);
}

TEST_F(RealTimeTest, DriftBeyondTwelveHoursCountsAsNone) {
  play_with_wall({T0, T0 + 2043 + 13 * HOUR_MS, T0});
  EXPECT_TRUE(shown(" (0)")) << sink_.text();
  EXPECT_EQ(now_ms, T0 + 4086);  // 22 plain blocks
}

TEST_F(RealTimeTest, ALargeDriftIsCaughtUpAtOnce) {
  // A suspend of 40 s: too large for the 16.16 correction.
  const int32_t wall = T0 + 2043 + 40000;
  play_with_wall({T0, wall, wall + 2043});
  EXPECT_TRUE(shown(" (40000)")) << sink_.text();
  EXPECT_TRUE(shown(" (0)")) << sink_.text();
  EXPECT_EQ(now_ms, wall + 2043);
}

TEST_F(RunLoopTest, BlocksShorterThanAMillisecondAreRefusedBeforeAnyOutput) {
  std::string path = make_temp_dir() + "/short.raw";
  settings.out_file = path.c_str();
  settings.fast_mult = 1;
  settings.recalc_rate = 1000;  // 32-frame blocks: 0.73 ms
  RunEnd end = run();
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message,
            "Expecting a rate from 1 to 689 after -R (blocks of 1 ms or more "
            "at 44100 Hz)");
  EXPECT_EQ(file_size(path), -1);  // not even created
}

TEST_F(RunLoopTest, SettingsNoPartCanUseAreRefusedBeforeTheOutputIsOpened) {
  std::string path = make_temp_dir() + "/never.raw";
  settings.out_file = path.c_str();
  settings.fast_mult = 1;
  settings.rate = 0;
  RunEnd end = run();
  EXPECT_EQ(end.status, 1);
  EXPECT_FALSE(end.message.empty());
  EXPECT_EQ(file_size(path), -1);  // not even created
}

}  // namespace
