// open_output: target choice, block sizes and durations, the set-up line.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "output_fixture.h"

namespace {

// Checks how open_output picks a target, sizes the blocks and announces them, and how a set-up
// that cannot work ends in a fatal message. A typical test fills in the global settings, opens the
// output, then reads the outcome from output_state, the captured log and the simulated device's
// record. The device and the settings must be in place before the open. The fixture resets this
// shared state once per test, so tests that loop over cases reset it again in each pass.
struct SizingCase {
  const char* name;
  bool device;
  int bits16;
  int rate;
  int recalc_rate;
  // Counts single values, not stereo frames: 16384 samples are 8192 frames, which is why the
  // set-up line shows half this number.
  int block_samples;
  int block_bytes;
  int frame_bytes;
  int block_ms;
  // The part of the duration below one millisecond, in 1/65536 ms and cut off, not rounded: 8192
  // frames at 44100 Hz last 185.7596 ms, giving 185 and 49783.
  int block_ms_frac;
  const char* line;  // the one set-up line, without "\r\n"
};

// For a file, 2 x rate / recalc is rounded down to a power of two: 88200 / 10 = 8820 gives 8192
// samples, and 88200 / 100 = 882 gives 512. For the device the bytes stay at 32768, so 8-bit
// output gets twice the samples and lasts twice as long.
const SizingCase kSizingCases[] = {
    {"device_defaults", true, 1, 44100, 10, 16384, 32768, 4, 185, 49783,
     "Outputting 16-bit audio at 44100 Hz with 8 8192-sample fragments, "
     "185 ms per fragment"},
    {"device_8bit", true, 0, 44100, 10, 32768, 32768, 2, 371, 34031,
     "Outputting 8-bit audio at 44100 Hz with 8 16384-sample fragments, "
     "371 ms per fragment"},
    {"device_48k", true, 1, 48000, 10, 16384, 32768, 4, 170, 43690,
     "Outputting 16-bit audio at 48000 Hz with 8 8192-sample fragments, "
     "170 ms per fragment"},
    // The device ignores the recalc rate: its blocks always fill a buffer.
    {"device_ignores_recalc", true, 1, 44100, 100, 16384, 32768, 4, 185,
     49783, nullptr},
    {"file_defaults", false, 1, 44100, 10, 8192, 16384, 4, 92, 57659,
     "Outputting 16-bit raw audio data at 44100 Hz with 4096-sample blocks, "
     "92 ms per block"},
    {"file_recalc_1", false, 1, 44100, 1, 65536, 131072, 4, 743, 2526,
     nullptr},
    {"file_recalc_100", false, 1, 44100, 100, 512, 1024, 4, 5, 52755,
     nullptr},
    {"file_8bit", false, 0, 44100, 10, 8192, 8192, 2, 92, 57659,
     "Outputting 8-bit raw audio data at 44100 Hz with 4096-sample blocks, "
     "92 ms per block"},
    {"file_48k", false, 1, 48000, 10, 8192, 16384, 4, 85, 21845, nullptr},
    // n = 2 x rate / recalc exactly a power of two stays as it is.
    {"file_exact_power", false, 1, 512, 1, 1024, 2048, 4, 1000, 0, nullptr},
};

// WithParamInterface adds only the parameter, since OutputTest already brings the one
// ::testing::Test base that a test may have.
class OutputSizing : public OutputTest,
                     public ::testing::WithParamInterface<SizingCase> {};

TEST_P(OutputSizing, SizesBlocksAndAnnouncesThem) {
  const SizingCase& c = GetParam();
  std::string dir = make_temp_dir();
  std::string path = dir + "/out.raw";
  if (c.device)
    use_simulated_device({});
  else
    settings.out_file = path.c_str();
  settings.bits16 = c.bits16;
  settings.rate = c.rate;
  settings.recalc_rate = c.recalc_rate;

  open_output();

  EXPECT_EQ(output_state.block_samples, c.block_samples);
  EXPECT_EQ(output_state.block_bytes, c.block_bytes);
  EXPECT_EQ(output_state.frame_bytes, c.frame_bytes);
  EXPECT_EQ(output_state.block_ms, c.block_ms);
  EXPECT_EQ(output_state.block_ms_frac, c.block_ms_frac);
  // Compares two truth values, so a file row fails if it ends up on the device, just as a device
  // row fails if it does not.
  EXPECT_EQ(output_state.out_handle == DEVICE_HANDLE, c.device);
  // These two assertions end the test on a null buffer, before the lines below index into it.
  ASSERT_NE(output_state.sample_buf, nullptr);
  ASSERT_NE(output_state.mix_buf, nullptr);
  // Both buffers hold a whole block and start out silent.
  EXPECT_EQ(output_state.sample_buf[c.block_samples - 1], 0);
  EXPECT_EQ(output_state.mix_buf[c.block_samples - 1], 0);
  ASSERT_EQ(log().size(), 1u);
  // A row with a null line still has to log exactly one line; only its wording goes unchecked.
  if (c.line) {
    EXPECT_EQ(log()[0], std::string(c.line) + "\r\n");
  }
  if (c.device) {
    SimulatedDeviceRecord rec = simulated_device_record();
    EXPECT_EQ(rec.open_channels, 2);
    EXPECT_EQ(rec.open_rate, c.rate);
    EXPECT_EQ(rec.open_bits, c.bits16 ? 16 : 8);
    EXPECT_EQ(rec.prepared, RING_SIZE);
    EXPECT_EQ(output_state.ring_next, 0);
    for (WaveBuffer* buffer : output_state.ring) {
      ASSERT_NE(buffer, nullptr);
      // The done flag is expected before anything has been queued, so a fresh ring already counts
      // as free to fill.
      EXPECT_TRUE(buffer->flags.load() & WAVE_BUFFER_DONE);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OutputSizing, ::testing::ValuesIn(kSizingCases),
    [](const ::testing::TestParamInfo<SizingCase>& info) {
      // The row's name becomes part of the test's name, so it must be unique and hold only
      // letters, digits and underscores.
      return std::string(info.param.name);
    });

TEST_F(OutputTest, QuietAndWavSilenceTheSetUpLine) {
  std::string path = make_temp_dir() + "/out.raw";
  struct {
    bool device;
    int quiet;
    int wav;
    size_t lines;
  } cases[] = {
      {true, 1, 0, 0},
      {false, 1, 0, 0},
      {false, 0, 1, 0},  // the WAV header announces WAV output instead
      {true, 0, 1, 1},   // the device line does not depend on -W
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " quiet "
                                    << c.quiet << " wav " << c.wav);
    // Without this, the out_file and flags of the pass before would carry over, for instance into
    // the device case that follows two file cases.
    reset_settings();
    sink_.clear();
    if (c.device)
      use_simulated_device({});
    else
      settings.out_file = path.c_str();
    settings.quiet = c.quiet;
    settings.out_wav = c.wav;
    open_output();
    // write_wav_header is not called here, so only what open_output itself logs is counted.
    EXPECT_EQ(log().size(), c.lines);
    close_output(false);
  }
}

TEST_F(OutputTest, StandardOutputWinsOverANamedFile) {
  std::string path = make_temp_dir() + "/never.raw";
  settings.out_stdout = 1;
  settings.out_file = path.c_str();
  open_output();
  EXPECT_EQ(output_state.out_handle, 1);
  EXPECT_EQ(output_state.block_samples, 8192);
  // Closing comes before the look at the disk, because a file target takes its place under its own
  // name only when the run ends.
  close_output(false);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << "the named file was created";
}

TEST_F(OutputTest, FileTargetIsTruncatedAndHandleIsItsDescriptor) {
  std::string path = write_temp_file("old contents", "out.raw");
  settings.out_file = path.c_str();
  open_output();
  // Descriptors 0 to 2 are the standard streams, so a file opened for output must lie above them.
  EXPECT_GT(output_state.out_handle, 2);
  EXPECT_NE(output_state.out_handle, DEVICE_HANDLE);
  // Nothing was written, so closing must leave an empty file where the old contents were.
  close_output(false);
  std::ifstream in(path, std::ios::binary);
  std::string rest((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rest, "");
}

TEST_F(OutputTest, UnopenableFileIsFatalWithNameAndErrno) {
  std::string path = make_temp_dir() + "/no/such/dir/out.raw";
  settings.out_file = path.c_str();
  EXPECT_EQ(fatal_message_of(open_output),
            "Can't open \"" + path + "\", errno " + std::to_string(ENOENT));
  // A failed open must not have announced an output first.
  EXPECT_TRUE(log().empty());
}

TEST_F(OutputTest, DeviceOpenFailuresAreOneClearLine) {
  struct {
    const char* refuse;
    int channels;
    int bits;
    int bits16;
    const char* message;
  } cases[] = {
      {"Device unavailable", 0, 0, 1,
       "Can't open audio device: Device unavailable"},
      {"", 1, 0, 1, "Can't open audio device in stereo"},
      {"", 0, 8, 1, "Can't open audio device in 16-bit mode"},
      {"", 0, 16, 0, "Can't open audio device in 8-bit mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    reset_settings();
    sink_.clear();
    SimulatedDeviceConfig config;
    config.refuse_open = c.refuse;
    // A zero here grants what was asked for; 1 channel or the other sample width makes the device
    // open in a format that open_output has to reject.
    config.granted_channels = c.channels;
    config.granted_bits = c.bits;
    use_simulated_device(config);
    settings.bits16 = c.bits16;
    EXPECT_EQ(fatal_message_of(open_output), c.message);
    EXPECT_TRUE(log().empty());
    close_output(false);
    // A device that did open for the wrong format is closed again.
    SimulatedDeviceRecord rec = simulated_device_record();
    EXPECT_EQ(rec.opens, rec.closes);
  }
}

TEST_F(OutputTest, DeviceRatesTooLowForTheBlockDurationAreRefused) {
  // 16384 samples at 250 Hz last 32768 ms: d no longer fits 32 bits.
  use_simulated_device({});
  settings.rate = 250;
  EXPECT_EQ(fatal_message_of(open_output),
            "Sample rate 250 Hz is too low for the audio device: 16-bit "
            "output needs more than 250 Hz");
  // The refusal comes from the arithmetic alone, before the device is touched. In 1/65536 ms,
  // 32768 ms is 2^31, one more than a signed 32-bit number holds.
  EXPECT_EQ(simulated_device_record().opens, 0);
  // One hertz more is enough: 8192 frames x 1000 / 251 = 32637.45 ms. The open also has to work
  // straight after the refused one.
  settings.rate = 251;
  open_output();
  EXPECT_EQ(output_state.block_ms, 32637);
}

TEST_F(OutputTest, NothingOpenRefusesWritesAndClosesQuietly) {
  // Closing with nothing open must do nothing, with or without draining, and may be repeated.
  close_output(true);
  close_output(false);
  char byte = 0;
  EXPECT_EQ(fatal_message_of([&] { write_block(&byte, 1); }),
            "Output error: no output is open");
}

}  // namespace

namespace {

TEST_F(OutputTest, TheRecalcRateCheckAndTheFileBlockSizingAgree) {
  // Every -R that validate_settings lets through gives file blocks of 1 ms or
  // more, and the next one up is refused by both, for rates from the lowest
  // to the highest and for odd ones between.
  for (int rate : {1, 2, 499, 500, 501, 7919, 8000, 11025, 44100, 48000,
                   96000, 192000, 767999, 768000}) {
    SCOPED_TRACE(rate);
    reset_settings();
    // Standard output is sized like a file, so the file rule is tested without needing a path.
    settings.out_stdout = 1;
    settings.rate = rate;
    // At 44100 Hz this should be 689: 88200 / 689 gives 128 samples, or 64 frames lasting 1.45 ms.
    // At 690 the quotient drops to 127, rounded down to 64 samples, or 32 frames lasting 0.73 ms,
    // which is 0 whole milliseconds.
    int most = largest_file_recalc_rate(rate);
    settings.recalc_rate = most;
    // An empty message means the call returned normally, so the settings were accepted.
    EXPECT_EQ(fatal_message_of(validate_settings), "");
    EXPECT_EQ(fatal_message_of(size_output), "");
    EXPECT_GE(output_state.block_ms, 1);
    settings.recalc_rate = most + 1;
    EXPECT_NE(fatal_message_of(validate_settings), "");
    // size_output has to refuse by itself, even when validate_settings has not stopped the run
    // before it.
    EXPECT_NE(fatal_message_of(size_output), "");
  }
}

}  // namespace
