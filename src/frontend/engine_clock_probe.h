// The engine clock as the dialog's thread may read it.  The engine keeps its
// clock (now_ms) in a plain variable of the worker's; while the run loop
// runs, the worker copies it into an atomic on every block it queues on the
// device and on every line it logs (a run into a file queues no blocks), and
// the dialog reads the copy to move the playhead.  Reading now_ms itself from
// the dialog's thread would race with the run loop.
#ifndef TRELVO_FRONTEND_ENGINE_CLOCK_PROBE_H_
#define TRELVO_FRONTEND_ENGINE_CLOCK_PROBE_H_

#include <cstdint>

/// Worker: copies now_ms for the dialog while an EngineClockProbe lives and
/// the run loop has set its clock; does nothing before (while the file is
/// read and the output opens, the clock means nothing).
void publish_engine_clock();

/// Any thread: the clock last published, in ms of the day; -1 while the
/// present run has published none.
int32_t probed_engine_clock();

/// Before a worker starts: forgets the clock of the run before.
void forget_engine_clock();

/// Worker, around the run loop of one run: wraps the device backend in use so that every queued block
/// publishes the clock.  The backend in place before is put back when it
/// ends, however the run ends.
struct EngineClockProbe {
  EngineClockProbe();
  ~EngineClockProbe();
  EngineClockProbe(const EngineClockProbe&) = delete;
  EngineClockProbe& operator=(const EngineClockProbe&) = delete;
};

#endif  // TRELVO_FRONTEND_ENGINE_CLOCK_PROBE_H_
