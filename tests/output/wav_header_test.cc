// The WAV header: its bytes, classic and RF64, the budget that chooses
// between them, and the size fields put right when a run ends before (or
// without) its declared length.
#include "output/wav_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "output_fixture.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What the open output holds so far: a file is written beside its target
// and takes its place only when the run ends.
std::string read_open_output() {
  return read_file("/proc/self/fd/" + std::to_string(output_state.out_handle));
}

uint32_t le32_at(const std::string& bytes, size_t offset) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

TEST(WavHeaderBytes, OneHourOf16BitAudio) {
  uint8_t header[WAV_HEADER_BYTES];
  build_wav_header(header, 635040000u, 44100, 4);
  // 635040036 = 0x25D9_F124, 635040000 = 0x25D9_F100, 176400 = 0x0002_B110.
  const uint8_t expected[WAV_HEADER_BYTES] = {
      'R', 'I', 'F', 'F', 0x24, 0xF1, 0xD9, 0x25, 'W', 'A', 'V', 'E',
      'f', 'm', 't', ' ', 16,   0,    0,    0,    1,   0,   2,   0,
      0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0, 4, 0, 16, 0,
      'd', 'a', 't', 'a', 0x00, 0xF1, 0xD9, 0x25};
  EXPECT_EQ(std::memcmp(header, expected, WAV_HEADER_BYTES), 0);
}

TEST(WavHeaderBytes, EightBitAndTheSizeFields) {
  uint8_t header[WAV_HEADER_BYTES];
  std::string h;
  build_wav_header(header, 1000, 22050, 2);
  h.assign(reinterpret_cast<char*>(header), WAV_HEADER_BYTES);
  EXPECT_EQ(le32_at(h, 28), 44100u);  // bytes per second = 2 x rate
  EXPECT_EQ(h[32], 2);                // block alignment
  EXPECT_EQ(h[34], 8);                // bits per sample
  // No limit declares an empty data chunk.
  build_wav_header(header, 0, 44100, 4);
  h.assign(reinterpret_cast<char*>(header), WAV_HEADER_BYTES);
  EXPECT_EQ(le32_at(h, 4), 36u);
  EXPECT_EQ(le32_at(h, 40), 0u);
  // The RIFF size is taken modulo 2^32.
  build_wav_header(header, 4294967295u, 44100, 4);
  h.assign(reinterpret_cast<char*>(header), WAV_HEADER_BYTES);
  EXPECT_EQ(le32_at(h, 4), 35u);
}

class WavOutput : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    path_ = make_temp_dir() + "/out.wav";
    settings.out_file = path_.c_str();
    settings.out_wav = 1;
  }
  std::string path_;
};

TEST_F(WavOutput, AnnouncesTheFileSize) {
  struct {
    uint64_t budget;
    int bits16;
    const char* line;
  } cases[] = {
      {635040000, 1,
       "Outputting 16-bit WAV data at 44100 Hz, file size 635040044 bytes"},
      {0, 1, "Outputting 16-bit WAV data at 44100 Hz, file size 44 bytes"},
      {2000, 0, "Outputting 8-bit WAV data at 44100 Hz, file size 2044 bytes"},
      // Past 2^31 the size is still shown as the number it is.
      {3000000000u, 1,
       "Outputting 16-bit WAV data at 44100 Hz, file size 3000000044 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink_.clear();
    settings.bits16 = c.bits16;
    settings.output_bytes = c.budget;
    open_output();
    write_wav_header();
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], std::string(c.line) + "\r\n");
    close_output(false);
  }
}

TEST_F(WavOutput, QuietHeaderSaysNothing) {
  settings.quiet = 1;
  settings.output_bytes = 100;
  open_output();
  write_wav_header();
  EXPECT_TRUE(log().empty());
}

TEST_F(WavOutput, FileHoldsTheHeaderThenEveryBlockInOrder) {
  settings.output_bytes = 10;
  open_output();
  write_wav_header();
  write_block("abcd", 4);
  write_block("efgh", 4);
  write_block("ij", 2);  // the last block, cut to the budget
  close_output(true);
  std::string file = read_file(path_);
  ASSERT_EQ(file.size(), 44u + 10u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(le32_at(file, 4), 46u);
  EXPECT_EQ(le32_at(file, 40), 10u);
  EXPECT_EQ(file.substr(44), "abcdefghij");
}

TEST_F(WavOutput, UnlimitedRenderGetsItsSizesWhenStopped) {
  settings.output_bytes = 0;
  open_output();
  write_wav_header();
  std::string block(16384, 'x');
  for (int i = 0; i < 3; ++i) write_block(block.data(), 16384);
  close_output(false);  // a stop request ends the run
  std::string file = read_file(path_);
  ASSERT_EQ(file.size(), 44u + 3 * 16384u);
  EXPECT_EQ(le32_at(file, 40), 3 * 16384u);
  EXPECT_EQ(le32_at(file, 4), 3 * 16384u + 36);
}

TEST_F(WavOutput, RunStoppedEarlyDeclaresWhatIsThere) {
  settings.output_bytes = 1000000;
  open_output();
  write_wav_header();
  write_block("abcd", 4);
  close_output(false);
  std::string file = read_file(path_);
  EXPECT_EQ(le32_at(file, 40), 4u);
  EXPECT_EQ(le32_at(file, 4), 40u);
}

// The header ffmpeg writes with -rf64 for 441 frames of 16-bit stereo at
// 44100 Hz (-fflags +bitexact, so no LIST chunk): RF64 and the data size
// all ones, then ds64 with the RIFF size (file size - 8 = 1836), the data
// size (1764) and the frame count (441), 64 bits each, and no table.
TEST(WavHeaderBytes, Rf64IsLaidOutAsFfmpegWritesIt) {
  const uint8_t expected[RF64_HEADER_BYTES] = {
      'R',  'F',  '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',  'E',
      'd',  's',  '6', '4', 0x1C, 0,    0,    0,    0x2C, 0x07, 0,    0,
      0,    0,    0,   0,   0xE4, 0x06, 0,    0,    0,    0,    0,    0,
      0xB9, 0x01, 0,   0,   0,    0,    0,    0,    0,    0,    0,    0,
      'f',  'm',  't', ' ', 16,   0,    0,    0,    1,    0,    2,    0,
      0x44, 0xAC, 0,   0,   0x10, 0xB1, 0x02, 0,    4,    0,    16,   0,
      'd',  'a',  't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};
  uint8_t header[RF64_HEADER_BYTES];
  build_rf64_header(header, 1764, 44100, 4);
  EXPECT_EQ(std::memcmp(header, expected, RF64_HEADER_BYTES), 0);
}

uint64_t le64_at(const std::string& bytes, size_t offset) {
  return le32_at(bytes, offset) |
         static_cast<uint64_t>(le32_at(bytes, offset + 4)) << 32;
}

// The classic header holds budgets up to WAV_MAX_DATA_BYTES; one byte more
// (and the seven-hour night, 4445280000 bytes) gets RF64 with the 64-bit
// sizes, announced with its real file size.  Nothing of the data is written:
// the header writer takes the budget as it is told.
TEST_F(WavOutput, BudgetPastTheClassicSizeFieldsIsWrittenAsRf64) {
  struct {
    uint64_t budget;
    size_t header_bytes;
    const char* line;
  } cases[] = {
      {WAV_MAX_DATA_BYTES, 44,
       "Outputting 16-bit WAV data at 44100 Hz, file size 4294967303 bytes"},
      {WAV_MAX_DATA_BYTES + 1, 80,
       "Outputting 16-bit RF64 WAV data at 44100 Hz, file size 4294967340 "
       "bytes"},
      {4445280000u, 80,
       "Outputting 16-bit RF64 WAV data at 44100 Hz, file size 4445280080 "
       "bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    sink_.clear();
    settings.output_bytes = c.budget;
    open_output();
    write_wav_header();
    std::string file = read_open_output();
    ASSERT_EQ(file.size(), c.header_bytes);
    if (c.header_bytes == 44) {
      EXPECT_EQ(le32_at(file, 4), 4294967295u);
      EXPECT_EQ(le32_at(file, 40), WAV_MAX_DATA_BYTES);
    } else {
      EXPECT_EQ(file.substr(0, 4), "RF64");
      EXPECT_EQ(le64_at(file, RF64_RIFF_SIZE_OFFSET), c.budget + 72);
      EXPECT_EQ(le64_at(file, RF64_DATA_SIZE_OFFSET), c.budget);
      EXPECT_EQ(le64_at(file, RF64_FRAME_COUNT_OFFSET), c.budget / 4);
    }
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0], std::string(c.line) + "\r\n");
    close_output(false);
  }
}

// An RF64 run that stops early gets the 64-bit sizes of what is there, the
// 32-bit ones staying all ones.
TEST_F(WavOutput, Rf64StoppedEarlyDeclaresWhatIsThere) {
  settings.output_bytes = 4445280000u;
  open_output();
  write_wav_header();
  std::string block(16384, 'x');
  for (int i = 0; i < 3; ++i) write_block(block.data(), 16384);
  close_output(false);
  std::string file = read_file(path_);
  ASSERT_EQ(file.size(), 80u + 3 * 16384u);
  EXPECT_EQ(le32_at(file, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le64_at(file, RF64_RIFF_SIZE_OFFSET), 3 * 16384u + 72);
  EXPECT_EQ(le64_at(file, RF64_DATA_SIZE_OFFSET), 3 * 16384u);
  EXPECT_EQ(le64_at(file, RF64_FRAME_COUNT_OFFSET), 3 * 4096u);
  EXPECT_EQ(le32_at(file, 76), 0xFFFFFFFFu);
}

// The frame count of an RF64 header is the data over the frame's own size,
// 2 bytes for 8-bit stereo and 4 for 16-bit: at the start (the budget) and
// when a run that stopped early is patched.
TEST_F(WavOutput, Rf64FrameCountsAreInFramesOfTheOutputsWidth) {
  for (int bits16 : {1, 0}) {
    SCOPED_TRACE(bits16 ? "16-bit" : "8-bit");
    const uint64_t frame_bytes = bits16 ? 4 : 2;
    settings.bits16 = bits16;
    settings.output_bytes = 4445280000u;
    open_output();
    write_wav_header();
    EXPECT_EQ(le64_at(read_open_output(), RF64_FRAME_COUNT_OFFSET),
              4445280000u / frame_bytes);
    std::string block(16384, 'x');
    for (int i = 0; i < 3; ++i) write_block(block.data(), 16384);
    close_output(false);
    std::string file = read_file(path_);
    ASSERT_EQ(file.size(), 80u + 3 * 16384u);
    EXPECT_EQ(le64_at(file, RF64_DATA_SIZE_OFFSET), 3 * 16384u);
    EXPECT_EQ(le64_at(file, RF64_FRAME_COUNT_OFFSET), 3 * 16384u / frame_bytes);
  }
}

// Standard output redirected to a file can have its header patched at the
// end, unless it was opened for appending (">>"), where a patch would land
// at the end of the file: that header must declare the streaming sizes (all
// ones) from the start, not an empty data chunk that nothing will correct.
TEST_F(OutputTest, WavOnStandardOutputIsPatchedOnlyWhereItCanBe) {
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended" : "truncated");
    std::string path = make_temp_dir() + "/stdout.wav";
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "PREFIX", 6), 6);
    int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    ::dup2(fd, 1);
    ::close(fd);
    settings.out_stdout = 1;
    settings.out_wav = 1;
    settings.output_bytes = 0;
    settings.quiet = 1;
    std::string failure;
    try {
      open_output();
      write_wav_header();
      write_block("abcd", 4);
      close_output(false);
    } catch (const ProgramExit& end) {
      failure = end.message.empty() ? "exit" : end.message;
    }
    ::dup2(saved, 1);
    ::close(saved);
    EXPECT_EQ(failure, "");
    std::string file = read_file(path);
    ASSERT_EQ(file.size(), 6u + 44u + 4u);
    const uint32_t riff = append ? 0xFFFFFFFFu : 40u;
    const uint32_t data = append ? 0xFFFFFFFFu : 4u;
    EXPECT_EQ(le32_at(file, 6 + 4), riff);
    EXPECT_EQ(le32_at(file, 6 + 40), data);
    EXPECT_EQ(file.substr(50), "abcd");
  }
}

// A render of unknown length is closed with its real sizes while they fit
// the classic fields; past them both fields stay all ones, which readers
// take as "to the end of the file".  The size is only told to the
// rewriter, on a file holding just the header.
TEST(WavHeaderBytes, SizesRewrittenAtTheEndOfAnUnlimitedRender) {
  struct {
    uint64_t data;
    uint32_t riff;
    uint32_t declared;
  } cases[] = {
      {1000, 1036, 1000},
      {WAV_MAX_DATA_BYTES, 0xFFFFFFFFu, static_cast<uint32_t>(WAV_MAX_DATA_BYTES)},
      {WAV_MAX_DATA_BYTES + 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {25401600000u, 0xFFFFFFFFu, 0xFFFFFFFFu},  // 40 hours
  };
  std::string path = make_temp_dir() + "/unlimited.wav";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    uint8_t header[WAV_HEADER_BYTES];
    build_wav_header(header, 0, 44100, 4);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, header, sizeof header), 44);
    EXPECT_TRUE(rewrite_wav_sizes(fd, 0, /*rf64=*/false, c.data, 4));
    ::close(fd);
    std::string file = read_file(path);
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(le32_at(file, 4), c.riff);
    EXPECT_EQ(le32_at(file, 40), c.declared);
  }
}

TEST_F(WavOutput, HeaderOnTheDeviceTakesABufferOfItsOwn) {
  settings.out_file = nullptr;
  settings.output_bytes = 0;
  use_simulated_device({});
  open_output();
  write_wav_header();
  std::string block(32768, 'y');
  write_block(block.data(), 32768);
  close_output(true);
  SimulatedDeviceRecord rec = simulated_device_record();
  ASSERT_EQ(rec.played_lengths, (std::vector<uint32_t>{44, 32768}));
  EXPECT_EQ(std::string(rec.played_bytes.begin(), rec.played_bytes.begin() + 4),
            "RIFF");
  ASSERT_EQ(log().size(), 2u);  // the device line, then the WAV line
  EXPECT_EQ(log()[1],
            "Outputting 16-bit WAV data at 44100 Hz, file size 44 bytes\r\n");
}

}  // namespace
