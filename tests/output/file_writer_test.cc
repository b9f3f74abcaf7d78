// write_block on files and pipes: bytes in call order, write errors fatal
// with their reason, a vanished reader reported rather than killing us.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "output_fixture.h"

namespace {

class FileWriter : public OutputTest {};

TEST_F(FileWriter, FullDiskIsFatalWithTheReason) {
  settings.out_file = "/dev/full";
  open_output();
  std::string block(16384, 'a');
  EXPECT_EQ(fatal_message_of([&] { write_block(block.data(), 16384); }),
            "Output error: No space left on device");
}

// A FIFO stands for a pipe on a named output; the test reads it itself.
class FifoWriter : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    path_ = make_temp_dir() + "/out.fifo";
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Opening the read end first lets the writer's open return at once.
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
    settings.out_file = path_.c_str();
    open_output();
    fcntl(reader_, F_SETFL, 0);  // blocking reads from here on
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
    OutputTest::TearDown();
  }
  std::string path_;
  int reader_ = -1;
};

TEST_F(FifoWriter, ReaderThatWentAwayIsAnOutputErrorNotASignal) {
  // SIGPIPE keeps its default action here (death), as in a front end that
  // did not ignore it; the writer must still report.
  struct sigaction old_action, default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &default_action, &old_action);
  close(reader_);
  reader_ = -1;
  std::string block(4096, 'p');
  EXPECT_EQ(fatal_message_of([&] { write_block(block.data(), 4096); }),
            "Output error: Broken pipe");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigaction(SIGPIPE, &old_action, nullptr);
}

TEST_F(FifoWriter, SlowReaderGetsEveryByteInCallOrder) {
  // Blocks larger than the pipe's buffer, read back in small pieces.
  std::string expected;
  for (int i = 0; i < 12; ++i) expected += std::string(40000 + i, 'a' + i);
  std::string got;
  std::thread reader([&] {
    char piece[777];
    ssize_t n;
    while ((n = read(reader_, piece, sizeof piece)) > 0) got.append(piece, n);
  });
  settings.output_bytes = 0;
  size_t at = 0;
  for (int i = 0; i < 12; ++i) {
    write_block(expected.data() + at, 40000 + i);
    at += 40000 + i;
  }
  close_output(false);  // the reader sees the end of the stream
  reader.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(FifoWriter, WavOfUnknownLengthOnAPipeDeclaresTheLargestSizes) {
  // Nothing can be rewritten on a pipe: with no length known the header
  // declares the streaming sizes (all ones, "read to the end", where an
  // empty data chunk would make readers take no samples), and closing
  // neither fails nor appends anything.
  settings.out_wav = 1;
  settings.output_bytes = 0;
  std::string got;
  std::thread reader([&] {
    char piece[4096];
    ssize_t n;
    while ((n = read(reader_, piece, sizeof piece)) > 0) got.append(piece, n);
  });
  write_wav_header();
  write_block("abcd", 4);
  close_output(false);
  reader.join();
  ASSERT_EQ(got.size(), 48u);
  EXPECT_EQ(got.substr(4, 4), std::string(4, '\xff'));
  EXPECT_EQ(got.substr(40, 4), std::string(4, '\xff'));
  EXPECT_EQ(got.substr(44), "abcd");
}

}  // namespace
