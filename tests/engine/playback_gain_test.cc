// The playback gain: the ramp arithmetic, the engine's stage on blocks (a
// fade request, a fade-in, a fade into a known end), renders with and
// without --fade-out and --stop-after, and device runs through the
// simulated device (volume, a fade taken at the device's door, and the
// dialog's pause and resume repeated in one process).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/playback_gain.h"
#include "engine/run_loop.h"
#include "engine_fixture.h"
#include "output/device.h"
#include "output/device_gain.h"
#include "output/output.h"
#include "output/simulated_device.h"
#include "platform/stop_event.h"
#include "support/test_support.h"

namespace {

constexpr int RATE = 44100;
constexpr int RAMP_FRAMES = CLICK_FREE_RAMP_MS * RATE / 1000;  // 3528

// Stereo frames of a full-scale-ish tone, the same in both ears.
std::vector<int16_t> tone(int frames, double hz = 440, double amp = 30000,
                          int64_t from = 0) {
  std::vector<int16_t> s(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; i++) {
    double v = amp * std::sin(2 * M_PI * hz * static_cast<double>(from + i) / RATE);
    s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(v);
  }
  return s;
}

// The largest sample-to-sample step in either ear.
int largest_step(const std::vector<int16_t>& s) {
  int most = 0;
  for (size_t k = 2; k < s.size(); k++)
    most = std::max(most, std::abs(s[k] - s[k - 2]));
  return most;
}

std::vector<int16_t> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::vector<int16_t> as_samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

TEST(RampGain, FallingRisingAndInactiveRamps) {
  struct Case {
    GainRamp ramp;
    int64_t frame;
    int64_t gain;
  };
  const GainRamp falling{100, 200, GAIN_ONE, false};
  const GainRamp rising{100, 200, GAIN_ONE, true};
  const GainRamp from_half{100, 200, GAIN_ONE / 2, false};
  const Case cases[] = {
      {falling, 0, GAIN_ONE},         {falling, 100, GAIN_ONE},
      {falling, 150, GAIN_ONE / 2},   {falling, 199, GAIN_ONE / 100},
      {falling, 200, 0},              {falling, 1000, 0},
      {rising, 0, 0},                 {rising, 100, 0},
      {rising, 150, GAIN_ONE / 2},    {rising, 200, GAIN_ONE},
      {rising, 5000, GAIN_ONE},       {from_half, 50, GAIN_ONE / 2},
      {from_half, 150, GAIN_ONE / 4}, {GainRamp{}, 7, GAIN_ONE},
      {GainRamp{300, 300, 0, false}, 300, GAIN_ONE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ramp_gain(c.ramp, c.frame), c.gain)
        << c.ramp.start << ".." << c.ramp.end << (c.ramp.rising ? " up" : " down")
        << " at " << c.frame;
}

// A volume moved while playing glides to its new value: no step, and the
// new level exactly once it is reached.
TEST(GainStageVolume, AVolumeChangeGlidesWithoutAStep) {
  GainStage stage;
  stage.volume_step = GAIN_ONE / RAMP_FRAMES;
  std::vector<int16_t> in = tone(8192);
  std::vector<int16_t> out = in;
  gain_stage_apply(stage, out.data(), 1024, 16);
  stage.volume_target = GAIN_ONE / 2;
  gain_stage_apply(stage, out.data() + 2 * 1024, 8192 - 1024, 16);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * 1024, in.begin()));
  EXPECT_LE(largest_step(out), largest_step(in));
  const size_t reached = 2 * (1024 + RAMP_FRAMES / 2 + 1);
  for (size_t k = reached; k < in.size(); k++) ASSERT_EQ(out[k], in[k] >> 1) << k;
  EXPECT_EQ(stage.volume, GAIN_ONE / 2);
}

/// The engine's stage fed blocks by hand, as synthesis hands them over.
class EngineStageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stop_event_reset();
    set_playback_volume(1.0);
  }
  // A run a case started ends with it, as run_loop ends every run: a
  // request between runs is then the stop request in the next case too.
  void TearDown() override {
    playback_gain_end_run();
    stop_event_reset();
  }

  void start(uint64_t budget_frames = 0, int end_fade_ms = 0) {
    GainRunSetup setup;
    setup.rate = RATE;
    setup.budget_frames = budget_frames;
    setup.end_fade_ms = end_fade_ms;
    playback_gain_start_run(setup);
  }
  // Runs blocks of `block` frames of the tone through the stage until it
  // cuts one or `blocks` have passed; calls at_block(k) before block k.
  // Returns what would be written; the input goes to *input.
  template <typename F>
  std::vector<int16_t> feed(int blocks, int block, F at_block,
                            std::vector<int16_t>* input = nullptr) {
    std::vector<int16_t> out;
    for (int k = 0; k < blocks; k++) {
      at_block(k);
      std::vector<int16_t> b = tone(block, 440, 30000, int64_t{k} * block);
      if (input) input->insert(input->end(), b.begin(), b.end());
      int kept = playback_gain_apply_block(b.data(), block);
      out.insert(out.end(), b.begin(), b.begin() + 2 * kept);
      if (kept < block) break;
    }
    return out;
  }
};

TEST_F(EngineStageTest, AFadeRequestRampsToSilenceWithoutAStepThenStops) {
  start();
  std::vector<int16_t> in;
  std::vector<int16_t> out = feed(20, 1024, [](int k) {
    if (k == 3) fade_out_and_stop(CLICK_FREE_RAMP_MS);
  }, &in);
  // Untouched before the request, then exactly the ramp's length more.
  ASSERT_EQ(out.size(), 2u * (3 * 1024 + RAMP_FRAMES));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * 3 * 1024, in.begin()));
  EXPECT_LE(largest_step(out), largest_step(in));
  EXPECT_LE(std::abs(out[out.size() - 2]), 30000 / RAMP_FRAMES + 1);
  EXPECT_TRUE(stop_event_is_set());
  EXPECT_TRUE(playback_faded_out());
  // Down the ramp every sample is the input scaled linearly to 0.
  const int64_t end = 3 * 1024 + RAMP_FRAMES;
  for (int64_t f = 3 * 1024; f < end; f++) {
    double gain = static_cast<double>(end - f) / RAMP_FRAMES;
    ASSERT_NEAR(out[2 * f], in[2 * f] * gain, 1.01) << f;
  }
}

TEST_F(EngineStageTest, AShorterRequestShortensARunningFadeALongerOneDoesNot) {
  struct Case {
    int first_ms, second_ms;
    int expected_frames;  // after the first request
  };
  // The second request comes 1024 frames into a 1000-ms fade; a shorter
  // one ends 80 ms after it, a longer one leaves the first end standing.
  const Case cases[] = {{1000, 80, 1024 + RAMP_FRAMES},
                        {1000, 5000, RATE}};
  for (const Case& c : cases) {
    stop_event_reset();
    start();
    std::vector<int16_t> in;
    std::vector<int16_t> out = feed(200, 1024, [&](int k) {
      if (k == 1) fade_out_and_stop(c.first_ms);
      if (k == 2) fade_out_and_stop(c.second_ms);
    }, &in);
    EXPECT_EQ(out.size(), 2u * (1024 + c.expected_frames)) << c.second_ms;
    EXPECT_LE(largest_step(out), largest_step(in)) << c.second_ms;
  }
}

TEST_F(EngineStageTest, ARunFadesInOnceFromSilence) {
  set_run_fade_in(CLICK_FREE_RAMP_MS);
  start();
  std::vector<int16_t> in;
  std::vector<int16_t> out = feed(8, 1024, [](int) {}, &in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0], 0);
  EXPECT_LE(largest_step(out), largest_step(in));
  EXPECT_TRUE(std::equal(out.begin() + 2 * RAMP_FRAMES, out.end(),
                         in.begin() + 2 * RAMP_FRAMES));
  EXPECT_FALSE(std::equal(out.begin(), out.begin() + 2 * RAMP_FRAMES, in.begin()));
  // Taken once: the next run starts at full level.
  start();
  std::vector<int16_t> again_in;
  std::vector<int16_t> again = feed(2, 1024, [](int) {}, &again_in);
  EXPECT_EQ(again, again_in);
}

// Between runs (a worker still reading its file) there is nothing to fade:
// the request is the stop request, which the run tests before its first
// block.  A front end that resets the stop request for the next run starts
// it unfaded.
TEST_F(EngineStageTest, ARequestMadeBetweenRunsStopsAndDoesNotFadeTheNextRun) {
  fade_out_and_stop(CLICK_FREE_RAMP_MS);
  EXPECT_TRUE(stop_event_is_set());
  stop_event_reset();
  start();
  std::vector<int16_t> in;
  EXPECT_EQ(feed(8, 1024, [](int) {}, &in), in);
  EXPECT_FALSE(stop_event_is_set());
}

TEST_F(EngineStageTest, AStopWithoutRampIsTheStopRequest) {
  start();
  fade_out_and_stop(0);
  EXPECT_TRUE(stop_event_is_set());
  EXPECT_FALSE(playback_faded_out());
}

/// Whole runs: renders to files, and device runs on the simulated device.
class GainRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stop_event_reset();
    set_playback_volume(1.0);
    steady(tone_set({voice(VOICE_BINAURAL, 80, 200, 10)}));
    settings.fast_mult = 1;
  }
  void TearDown() override {
    close_output(false);
    use_portaudio_device();
    set_playback_volume(1.0);
    stop_event_reset();
    EngineTest::TearDown();
  }
  // A render of the steady tone to a fresh file; the settings are the
  // fixture's plus what `configure` sets.
  template <typename F>
  std::vector<int16_t> render(F configure) {
    start_round();
    path_ = make_temp_dir() + "/render.raw";
    settings.out_file = path_.c_str();
    configure();
    RunEnd end = run_capturing([] { run_loop(); });
    EXPECT_EQ(end.status, 0) << end.message;
    return read_samples(path_);
  }
  std::string path_;
};

// The last N seconds of a run of known length fall linearly to 0; all
// before them is byte for byte the run without --fade-out.
TEST_F(GainRunTest, FadeOutFadesTheKnownEndOfARenderAndNothingElse) {
  struct Case {
    const char* what;
    int32_t length_ms;
    int run_to_end;
  };
  const Case cases[] = {{"-L", 2000, 0}, {"-E", -1, 1}};
  for (const Case& c : cases) {
    auto configure = [&] {
      settings.length_ms = c.length_ms;
      settings.run_to_end = c.run_to_end;
      settings.from_start = 1;
      // For -E: a last time line 2 s after the first.
      settings.first_time_ms = 0;
      settings.last_time_ms = 2000;
    };
    std::vector<int16_t> plain = render(configure);
    std::vector<int16_t> faded = render([&] {
      configure();
      settings.fade_out_ms = 500;
    });
    ASSERT_EQ(plain.size(), 2u * 2 * RATE) << c.what;
    ASSERT_EQ(faded.size(), plain.size()) << c.what;
    const size_t fade_start = plain.size() - 2 * (RATE / 2);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + fade_start, faded.begin()))
        << c.what;
    EXPECT_FALSE(std::equal(plain.begin() + fade_start, plain.end(),
                            faded.begin() + fade_start))
        << c.what;
    // Within the fade every sample is the plain one scaled down linearly.
    const size_t total = plain.size() / 2;
    for (size_t k = fade_start; k < plain.size(); k++) {
      double left = static_cast<double>(total - k / 2) / (RATE / 2);
      ASSERT_NEAR(faded[k], plain[k] * left, 1.01) << c.what << " at " << k;
    }
    EXPECT_LE(std::abs(faded.back()), 2) << c.what;
    EXPECT_LE(largest_step(faded), largest_step(plain)) << c.what;
  }
}

// Without the new options every byte stays; with them at values that ask
// for nothing (a fade of 0, unity volume) too.
TEST_F(GainRunTest, NoFadeAndUnityVolumeLeaveARenderBitExact) {
  std::vector<int16_t> plain = render([] { settings.length_ms = 1000; });
  set_playback_volume(1.0);
  std::vector<int16_t> same = render([] {
    settings.length_ms = 1000;
    settings.fade_out_ms = 0;
  });
  EXPECT_EQ(plain, same);
  // Volume is the player's, not the render's: a file keeps the engine's
  // samples whatever the dialog's slider says.
  set_playback_volume(0.25);
  EXPECT_EQ(render([] { settings.length_ms = 1000; }), plain);
}

TEST_F(GainRunTest, StopAfterEndsARenderWithItsFade) {
  struct Case {
    int32_t stop_after_ms;
    int32_t length_ms;  // -L as well, or -1
    int fade_out_ms;
    size_t frames;
  };
  const Case cases[] = {
      {1000, -1, 250, RATE},       // alone: its own length
      {1000, 3000, 250, RATE},     // the shorter of it and -L
      {3000, 1000, 250, RATE},
      {1000, -1, 0, RATE},         // its default fade: all of this run
  };
  for (const Case& c : cases) {
    std::vector<int16_t> out = render([&] {
      settings.stop_after_ms = c.stop_after_ms;
      settings.length_ms = c.length_ms;
      settings.fade_out_ms = c.fade_out_ms;
    });
    ASSERT_EQ(out.size(), 2 * c.frames) << c.stop_after_ms << " " << c.length_ms;
    EXPECT_LE(std::abs(out.back()), 2);
    // The fade's length: the level a quarter of a second before the end.
    size_t at = out.size() - 2 * (RATE / 4);
    int peak = 0;
    for (size_t k = at - 400; k < at; k++) peak = std::max(peak, std::abs(out[k]));
    double expected = c.fade_out_ms > 0 ? 26214 * 1.0 : 26214 * 0.25 / 30;
    // (80 % of full scale; with the 30-s default only 1/120 of it is left.)
    EXPECT_NEAR(peak, expected, expected * 0.05 + 30) << c.stop_after_ms;
  }
}

TEST_F(GainRunTest, EightBitRendersFadeAroundTheMidpoint) {
  std::vector<int16_t> raw = render([] {
    settings.bits16 = 0;
    settings.length_ms = 1000;
    settings.fade_out_ms = 500;
  });
  std::ifstream in(path_, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 2u * RATE);
  EXPECT_NEAR(bytes.back(), 128, 1);
  EXPECT_GT(*std::max_element(bytes.begin(), bytes.begin() + RATE / 2), 220);
  int late = 0;
  for (size_t k = bytes.size() - 200; k < bytes.size(); k++)
    late = std::max(late, std::abs(bytes[k] - 128));
  EXPECT_LE(late, 2);
}

/// Device runs on the simulated device, which plays each buffer as it is
/// queued and runs the device-side stage on it as a backend does.
class GainDeviceTest : public GainRunTest {
 protected:
  // One device run of `ms` of the tone in blocks the size of the render's
  // with -R 5 (8192 frames), at volume v; the played bytes as samples.
  std::vector<int16_t> device_run(double v, int32_t ms) {
    start_round();
    settings.length_ms = ms;
    use_simulated_device(SimulatedDeviceConfig{});
    set_playback_volume(v);
    RunEnd end = run_capturing([] { run_loop(); });
    EXPECT_EQ(end.status, 0) << end.message;
    return as_samples(simulated_device_record().played_bytes);
  }
};

TEST_F(GainDeviceTest, FullVolumeIsBitExactAndHalfVolumeHalvesTheLevel) {
  std::vector<int16_t> file = render([] {
    settings.length_ms = 1000;
    settings.recalc_rate = 5;  // 8192-frame blocks, as the device's
  });
  std::vector<int16_t> full = device_run(1.0, 1000);
  EXPECT_EQ(full, file);
  std::vector<int16_t> half = device_run(0.5, 1000);
  ASSERT_EQ(half.size(), file.size());
  for (size_t k = 0; k < file.size(); k++)
    ASSERT_EQ(half[k], file[k] >> 1) << k;  // exactly half, rounded down
}

// A fade asked for while the device plays is applied where the device
// takes its bytes: what was played before it is the engine's, what follows
// ramps to silence within the ramp's length, and the rest of the queue is
// dropped rather than played as silence.
TEST_F(GainDeviceTest, AFadeDuringPlaybackIsTakenAtTheDevice) {
  SimulatedDeviceConfig config;
  config.manual = true;
  use_simulated_device(config);
  std::thread player([] { run_capturing([] { run_loop(); }); });
  ASSERT_TRUE(simulated_device_wait_queued(RING_SIZE, 5000));
  simulated_device_release(2);
  ASSERT_TRUE(simulated_device_wait_played(2, 5000));
  fade_out_and_stop(CLICK_FREE_RAMP_MS);
  simulated_device_release(1000);
  player.join();
  SimulatedDeviceRecord rec = simulated_device_record();
  std::vector<int16_t> played = as_samples(rec.played_bytes);
  const size_t block = 8192;
  // Two whole buffers, then the ramp, which starts at the third's first
  // frame: 2 x 8192 + 3528 frames heard in all.
  EXPECT_EQ(played.size(), 2 * (2 * block + RAMP_FRAMES));
  EXPECT_LE(largest_step(played),
            largest_step(std::vector<int16_t>(played.begin(), played.begin() + 4 * block)));
  EXPECT_LE(std::abs(played.back()), 30000 / RAMP_FRAMES + 2);
  EXPECT_TRUE(stop_event_is_set());
  EXPECT_EQ(rec.drained_closes, 1);  // the fade plays out, not cut
  EXPECT_GT(rec.dropped, 0);
}

// The dialog's pause and resume: a run from a clock time with a fade-in,
// stopped with the short ramp, again and again in one process.  Every run
// opens and closes the device once, starts from silence and ends in it.
TEST_F(GainDeviceTest, PauseAndResumeRepeatedlyStartAndEndWithoutAStep) {
  int32_t resume_at = 10 * HOUR_MS;
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    stop_event_reset();
    settings.start_time_ms = resume_at;
    settings.fast_mult = 1;
    settings.length_ms = -1;
    use_simulated_device(SimulatedDeviceConfig{});
    set_run_fade_in(CLICK_FREE_RAMP_MS);
    std::thread player([] { run_capturing([] { run_loop(); }); });
    ASSERT_TRUE(simulated_device_wait_played(3, 5000));
    fade_out_and_stop(CLICK_FREE_RAMP_MS);
    player.join();
    SimulatedDeviceRecord rec = simulated_device_record();
    std::vector<int16_t> played = as_samples(rec.played_bytes);
    ASSERT_GT(played.size(), 2u * 3 * 8192);
    EXPECT_EQ(rec.opens, 1);
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(played[0], 0);
    EXPECT_EQ(played[1], 0);
    // The tone's own largest step is that of its steady part.
    std::vector<int16_t> steady_part(played.begin() + 2 * 8192,
                                     played.begin() + 2 * 2 * 8192);
    EXPECT_LE(largest_step(played), largest_step(steady_part) + 1);
    EXPECT_LE(std::abs(played[played.size() - 2]), 30000 / RAMP_FRAMES + 2);
    resume_at += 1000;
  }
}

}  // namespace
