// The wall clock, behind one door that tests can drive.  On the ground floor
// with the stop request: the reader (NOW) and the run loop (the start time,
// the drift) both read it, and it uses nothing of theirs.
#ifndef TRELVO_PLATFORM_WALL_CLOCK_H_
#define TRELVO_PLATFORM_WALL_CLOCK_H_

#include <cstdint>

/// Local time of day in ms since midnight.
int32_t clock_ms_of_day();

/// Tests: replace the wall clock with a function; null restores it.
using ClockFn = int32_t (*)();
void set_clock_source(ClockFn source);

#endif  // TRELVO_PLATFORM_WALL_CLOCK_H_
