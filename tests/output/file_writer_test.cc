// write_block on files and pipes: bytes in call order, write errors fatal
// with their reason, a vanished reader reported rather than killing us.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "output/output_target.h"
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

void on_interrupt(int) {}

// A render larger than the pipe many times over, read slowly in small
// pieces, while a signal that restarts nothing keeps interrupting the
// writer: writes come back short (the pipe takes what it has room for) and
// the waits for room fail with EINTR, and every byte must still arrive
// once, in order.  Each 4-byte word holds its own index, so a repeated or
// skipped piece shows.  Both roads a pipe is written by are taken: standard
// output on a pipe takes writes that do not wait (RWF_NOWAIT); a FIFO
// refuses those and is written a pipe's worth at a time once poll says so.
TEST_F(FifoWriter, InterruptedShortWritesLoseAndRepeatNothing) {
  for (bool to_stdout : {false, true}) {
    SCOPED_TRACE(to_stdout ? "standard output on a pipe" : "a FIFO");
    int reader = reader_;
    int saved_stdout = -1;
    if (to_stdout) {
      close_output(false);
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      reader = ends[0];
      saved_stdout = dup(1);
      ASSERT_GE(saved_stdout, 0);
      dup2(ends[1], 1);
      close(ends[1]);
      settings.out_file = nullptr;
      settings.out_stdout = 1;
      open_output();
    }
    struct sigaction interrupt {}, old_action {};
    interrupt.sa_handler = on_interrupt;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGUSR1, &interrupt, &old_action);

    constexpr int kBlockBytes = 16384;
    constexpr int kBlocks = 96;  // 1.5 MB
    std::vector<uint32_t> words(kBlockBytes / 4 * kBlocks);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i);
    const char* bytes = reinterpret_cast<const char*>(words.data());
    std::string got;
    std::thread slow_reader([&] {
      char piece[1000];
      ssize_t n;
      while ((n = read(reader, piece, sizeof piece)) != 0) {
        if (n < 0) {
          if (errno == EINTR) continue;
          break;
        }
        got.append(piece, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    pthread_t writer = pthread_self();
    std::atomic<bool> writing{true};
    std::thread interrupter([&] {
      while (writing) {
        pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    // Caught here rather than by the fixture's capture, which would take
    // standard output away from the pipe.
    std::string failure;
    try {
      for (int b = 0; b < kBlocks; ++b)
        write_block(bytes + static_cast<size_t>(b) * kBlockBytes, kBlockBytes);
    } catch (const ProgramExit& end) {
      failure = end.message.empty() ? "exit" : end.message;
    }
    writing = false;
    interrupter.join();
    close_output(false);
    if (to_stdout) {
      dup2(saved_stdout, 1);  // the reader sees the end of the stream
      close(saved_stdout);
    }
    slow_reader.join();
    if (to_stdout) close(reader);
    sigaction(SIGUSR1, &old_action, nullptr);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(got.size(), words.size() * 4);
    EXPECT_TRUE(std::memcmp(got.data(), bytes, got.size()) == 0);
  }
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
