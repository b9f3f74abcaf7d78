// Long runs: a whole day of sequence time rendered in fast mode, and a
// thousand engine runs back to back in one process, as the dialog makes
// them, with memory and descriptors watched across the runs.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/engine_entry.h"
#include "messages/messages.h"
#include "output/simulated_device.h"
#include "platform/stop_event.h"
#include "platform/wall_clock.h"
#include "sequence/model.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRELVO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRELVO_UNDER_ASAN 1
#endif
#endif

namespace {

constexpr int64_t DAY = 86400000;

int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

int open_descriptor_count() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// A wall clock that stands still and, on cue, asks the run to stop: the run
// loop reads it at its start and after every status interval.
int clock_reads_until_stop = -1;
int32_t still_clock() {
  if (clock_reads_until_stop > 0 && --clock_reads_until_stop == 0)
    stop_event_set();
  return 9 * 3600000;
}

}  // namespace

// 12:00 to 11:59:59 is one day less a second; -S starts at 12:00 and -E
// stops at 11:59:59, so the clock passes midnight once.  Every block moves it
// by 1000 block durations in whole ms plus one block's fraction; the clock
// is not moved after the last, cut block, which ends the run.
TEST(LongRun, TwentyFourHoursInFastModeEndWhereTheClockArithmeticSays) {
  const int fast = 1000;
  std::string path = write_temp_file(
      "-Q -S -E -q 1000 -o /dev/null\n"
      "a: 200+10/20 pink/10\n"
      "b: 150-4/15 bell400/30\n"
      "12:00 a\n"
      "18:00 == b\n"
      "06:00 a ->\n"
      "11:59:59 b\n");
  CaptureSink sink;
  RunEnd end = run_capturing([&] { engine_play_file(path.c_str()); });
  ASSERT_TRUE(end.exited);
  ASSERT_EQ(end.status, 0) << end.message;

  // File blocks at 44100 Hz and -R 10: 8192 values, a 16.16 duration d.
  const int rate = 44100, block_samples = 8192, block_bytes = 2 * 8192;
  const int64_t d = static_cast<int64_t>(block_samples * 32768000.0 / rate);
  const int64_t block_ms = d >> 16, block_frac = d & 0xffff;
  ASSERT_EQ(block_ms, 92);
  ASSERT_EQ(block_frac, 57659);

  const int64_t start = 12 * 3600000;
  const int64_t span = (11 * 3600000 + 59 * 60000 + 59000) - start + DAY;
  const int64_t budget =
      4 * static_cast<int64_t>(span * rate * 0.001 / fast);
  const int64_t blocks = (budget + block_bytes - 1) / block_bytes;
  const int64_t steps = blocks - 1;
  int64_t expected = start + steps * fast * block_ms +
                     steps * block_frac / 65536;
  ASSERT_GT(expected, DAY) << "the render should pass midnight";
  expected -= DAY;
  EXPECT_EQ(now_ms, expected);
  EXPECT_EQ(expected, 42360818);  // the same figure, worked out by hand
}

// Runs of every ending the dialog meets, round robin: a budget used up on the
// device, a stop request, fatal errors while reading (an open block, an
// undefined name after a waveform) and at the first write, and a generated
// drop.  Each must close what it opened; nothing may grow across the runs.
TEST(LongRun, AThousandRunsInOneProcessKeepMemoryFlat) {
  struct Kind {
    const char* text;
    int status;  // -1: the run returns after a stop
    bool uses_device;
  };
  const Kind kinds[] = {
      {"-Q -r 8000 -L 00:00:01 -c 50=2,200=1\n"
       "wave01: 0 1 0.3\n"
       "a: 200+10/20 wave01:100-4/10 pink/5 spin:300+0.2/10 bell300/5\n"
       "b: {\n +00:00 a\n +00:30 == a ->\n}\n"
       "08:00 b\n20:00 <> a\n",
       0, true},
      {"-Q -r 8000\na: 200+10/20\n00:00 a\n", -1, true},
      {"-Q\na: 200+10/20\nb: {\n +00:00 a\n", 1, false},
      {"wave02: 0 1\nx: wave02:100+1/10\n00:00 x\n01:00 nope\n", 1, false},
      {"-Q -o /dev/full -L 00:00:01\na: 200/10\n00:00 a\n", 1, false},
      {"-Q -q 1000 -r 8000 -p drop t6,0,0 30c/2 pink/10\n", 0, true},
  };
  const int kind_count = sizeof kinds / sizeof kinds[0];
  std::string paths[kind_count];
  for (int k = 0; k < kind_count; ++k)
    paths[k] = write_temp_file(kinds[k].text, "run" + std::to_string(k) + ".trv");

  CaptureSink sink;
  set_clock_source(still_clock);
  SimulatedDeviceConfig device;
  device.record_bytes = false;

  const int runs = 1000;
  int64_t first_hundred_rss = 0, last_hundred_rss = 0;
  [[maybe_unused]] std::size_t heap_after_warm_up = 0;
  int descriptors = 0;
  for (int i = 0; i < runs; ++i) {
    const Kind& kind = kinds[i % kind_count];
    use_simulated_device(device);
    stop_event_reset();
    clock_reads_until_stop = kind.status == -1 ? 3 : -1;
    int result = -1;
    RunEnd end = run_capturing(
        [&] { result = engine_play_file(paths[i % kind_count].c_str()); });
    sink.clear();
    if (kind.status == -1) {
      ASSERT_FALSE(end.exited) << "run " << i << ": " << end.message;
      ASSERT_EQ(result, 0);
    } else {
      ASSERT_TRUE(end.exited) << "run " << i;
      ASSERT_EQ(end.status, kind.status) << "run " << i << ": " << end.message;
    }
    SimulatedDeviceRecord rec = simulated_device_record();
    ASSERT_EQ(rec.opens, kind.uses_device ? 1 : 0) << "run " << i;
    ASSERT_EQ(rec.closes, rec.opens) << "run " << i;

    if (i == 2 * kind_count - 1) {
      heap_after_warm_up = mallinfo2().uordblks;
      descriptors = open_descriptor_count();
    }
    if (i < 100) first_hundred_rss = std::max(first_hundred_rss, resident_bytes());
    if (i >= runs - 100)
      last_hundred_rss = std::max(last_hundred_rss, resident_bytes());
  }
  set_clock_source(nullptr);
  stop_event_reset();
  reset_sequence_model();

  EXPECT_EQ(open_descriptor_count(), descriptors);
#ifndef TRELVO_UNDER_ASAN
  // The sanitizer's quarantine keeps freed memory resident, so these two
  // only mean something in the plain build; there LeakSanitizer stands in.
  // One device ring is 256 KiB, so a ring lost per run would add up to far
  // more than this bound within the thousand runs.
  EXPECT_LE(last_hundred_rss, first_hundred_rss + 16 * 1024 * 1024)
      << "first hundred " << first_hundred_rss << ", last hundred "
      << last_hundred_rss;
  EXPECT_LE(mallinfo2().uordblks, heap_after_warm_up + 256 * 1024);
#endif
}
