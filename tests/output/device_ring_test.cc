// The device ring on the simulated device: buffers used in turn, the writer
// waiting only for a buffer still playing, a device that dies or hangs ends
// the run, closing drains or aborts, and nothing grows over many runs.
#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>

#include "output_fixture.h"

namespace {

class DeviceRing : public OutputTest {
 protected:
  void open_simulated(const SimulatedDeviceConfig& config) {
    use_simulated_device(config);
    settings.quiet = 1;
    open_output();
  }
  // A block whose every byte is its number, so the played stream shows
  // which write each buffer came from.
  void write_numbered(int number) {
    std::string block(RING_DATA_BYTES, static_cast<char>(number));
    write_block(block.data(), RING_DATA_BYTES);
  }
};

TEST_F(DeviceRing, EightWritesNeverWaitTheNinthWaitsForTheFirstBuffer) {
  SimulatedDeviceConfig config;
  config.manual = true;  // nothing plays until released
  open_simulated(config);
  for (int i = 1; i <= RING_SIZE; ++i) write_numbered(i);  // must not block
  EXPECT_EQ(simulated_device_record().queued, RING_SIZE);
  EXPECT_EQ(output_state.ring_next, 0);

  std::atomic<bool> ninth_done{false};
  std::thread writer([&] {
    write_numbered(9);
    ninth_done = true;
  });
  // Still waiting while no buffer has been played...
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(ninth_done);
  // ...and through once the first buffer written is done.
  simulated_device_release(1);
  writer.join();
  EXPECT_TRUE(ninth_done);
  SimulatedDeviceRecord rec = simulated_device_record();
  EXPECT_EQ(rec.played, 1);
  EXPECT_EQ(rec.played_bytes[0], 1);
  EXPECT_EQ(rec.queued, 9);
  EXPECT_EQ(output_state.ring_next, 1);
  // The ninth block reused the first buffer.
  EXPECT_EQ(output_state.ring[0]->bytes[0], 9);
}

TEST_F(DeviceRing, PlaysEveryByteInOrderWithEachWritesLength) {
  open_simulated({});
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    int length = i == 19 ? 1000 : RING_DATA_BYTES;  // the cut last block
    std::string block(length, static_cast<char>(i));
    block[0] = 'S';
    write_block(block.data(), length);
    expected += block;
  }
  close_output(true);
  SimulatedDeviceRecord rec = simulated_device_record();
  ASSERT_EQ(rec.played, 20);
  EXPECT_EQ(rec.played_lengths.back(), 1000u);
  ASSERT_EQ(rec.played_bytes.size(), expected.size());
  EXPECT_EQ(std::memcmp(rec.played_bytes.data(), expected.data(),
                        expected.size()),
            0);
}

TEST_F(DeviceRing, WriteLargerThanABufferIsSpreadOverBuffers) {
  open_simulated({});
  std::string block(40000, 'z');
  write_block(block.data(), 40000);
  close_output(true);
  EXPECT_EQ(simulated_device_record().played_lengths,
            (std::vector<uint32_t>{32768, 7232}));
}

TEST_F(DeviceRing, DeviceThatDiesMidRunEndsTheRun) {
  SimulatedDeviceConfig config;
  config.fail_after_buffers = 3;
  config.fail_text = "Connection terminated";
  open_simulated(config);
  std::string message = fatal_message_of([&] {
    for (int i = 0; i < 100; ++i) write_numbered(i);
  });
  EXPECT_EQ(message, "Audio device stopped: Connection terminated");
  EXPECT_EQ(simulated_device_record().played, 3);
}

TEST_F(DeviceRing, DeviceThatHangsSilentlyEndsTheRun) {
  SimulatedDeviceConfig config;
  config.hang_after_buffers = 2;
  set_device_stall_timeout_ms(300);
  open_simulated(config);
  std::string message = fatal_message_of([&] {
    for (int i = 0; i < 100; ++i) write_numbered(i);
  });
  EXPECT_EQ(message, "Audio device stopped: no audio was played for 300 ms");
}

TEST_F(DeviceRing, DrainWaitsForEveryBufferAbortDropsThem) {
  SimulatedDeviceConfig config;
  config.speed = 20;  // a 185 ms buffer plays in about 9 ms
  open_simulated(config);
  for (int i = 0; i < 12; ++i) write_numbered(i);
  close_output(true);
  SimulatedDeviceRecord rec = simulated_device_record();
  EXPECT_EQ(rec.played, 12);
  EXPECT_EQ(rec.drained_closes, 1);
  EXPECT_EQ(output_state.sample_buf, nullptr);
  EXPECT_EQ(output_state.ring[0], nullptr);

  config.manual = true;
  open_simulated(config);
  for (int i = 0; i < RING_SIZE; ++i) write_numbered(i);
  close_output(false);  // returns although nothing has been played
  rec = simulated_device_record();
  EXPECT_EQ(rec.dropped, RING_SIZE);
  EXPECT_EQ(rec.closes, 1);
}

TEST_F(DeviceRing, DeviceDyingWhileDrainingIsFatalAndStillReleases) {
  SimulatedDeviceConfig config;
  config.fail_after_buffers = 2;
  config.fail_text = "gone";
  config.manual = true;
  open_simulated(config);
  for (int i = 0; i < 5; ++i) write_numbered(i);
  simulated_device_release(5);
  EXPECT_EQ(fatal_message_of([] { close_output(true); }),
            "Audio device stopped: gone");
  EXPECT_EQ(simulated_device_record().closes, 1);
  EXPECT_EQ(output_state.ring[0], nullptr);
}

// A sound server that is stopped, not dead, keeps a library's close waiting
// for its answer forever; the close watchdog ends the process instead, with
// status 1.  After an abortive close (a fatal message is on the screen, or
// the user stopped) it adds nothing; after a drain it says why the run
// failed.  A close that returns must leave nothing armed behind it.
TEST_F(DeviceRing, StuckCloseEndsTheProcessAndAReturningCloseDisarms) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using ::testing::HasSubstr;
  using ::testing::Not;
  const std::string timed_out = "Audio device stopped: it did not close "
                                "within " + std::to_string(CLOSE_DEADLINE_MS) +
                                " ms";
  auto play_and_close = [this](bool hangs, bool drain) {
    SimulatedDeviceConfig config;
    config.close_hangs = hangs;
    open_simulated(config);
    for (int i = 0; i < 3; ++i) write_numbered(i);
    close_output(drain);
    // Outlive the deadline: a watchdog left armed would end us now.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(CLOSE_DEADLINE_MS + 500));
    std::_Exit(0);
  };
  EXPECT_EXIT(play_and_close(/*hangs=*/true, /*drain=*/false),
              ::testing::ExitedWithCode(1), Not(HasSubstr(timed_out)));
  EXPECT_EXIT(play_and_close(/*hangs=*/true, /*drain=*/true),
              ::testing::ExitedWithCode(1), HasSubstr(timed_out));
  EXPECT_EXIT(play_and_close(/*hangs=*/false, /*drain=*/true),
              ::testing::ExitedWithCode(0), Not(HasSubstr(timed_out)));
}

int open_descriptor_count() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

TEST_F(DeviceRing, ThousandRunsLeaveNothingBehind) {
  std::string path = make_temp_dir() + "/out.raw";
  SimulatedDeviceConfig config;
  config.record_bytes = false;
  use_simulated_device(config);
  settings.quiet = 1;
  auto one_round = [&] {
    settings.out_file = nullptr;
    open_output();
    write_numbered(1);
    close_output(true);
    settings.out_file = path.c_str();
    open_output();
    write_block("ab", 2);
    close_output(false);
  };
  for (int i = 0; i < 20; ++i) one_round();  // warm up allocator caches
  int fds = open_descriptor_count();
  size_t heap = mallinfo2().uordblks;
  // Reopening without closing must not leak either.
  settings.out_file = nullptr;
  for (int i = 0; i < 1000; ++i) {
    one_round();
    if (i % 100 == 0) open_output();
  }
  close_output(false);
  EXPECT_EQ(open_descriptor_count(), fds);
  // One ring is 8 x 32 KiB: a leak of even one would show.  The slack
  // covers the record's list of played lengths.
  EXPECT_LE(mallinfo2().uordblks, heap + 65536);
  EXPECT_EQ(simulated_device_record().opens,
            simulated_device_record().closes);
}

}  // namespace
