/*
 * Serves the time of day through a function pointer, which starts out at the system clock.
 */
#include "platform/wall_clock.h"

#include <chrono>
#include <ctime>

namespace {

int32_t wall_clock_ms_of_day() {
  using namespace std::chrono;
  // Seconds and milliseconds both come from this one reading.
  auto now = system_clock::now();
  std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  // 01:02:03 and 4 ms gives (62 * 60 + 3) * 1000 + 4 = 3723004.
  return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
         static_cast<int32_t>(ms);
}

ClockFn clock_source = wall_clock_ms_of_day;

}  // namespace

int32_t clock_ms_of_day() { return clock_source(); }

void set_clock_source(ClockFn source) {
  clock_source = source ? source : wall_clock_ms_of_day;
}
