// The second half of a run: open the output, settle the start time and the
// byte budget, then block after block set up the channels, synthesise, and
// move the engine clock on, with a status line every interval of about two
// seconds.  In real-time mode the device paces the loop (the writer waits
// for a free buffer) and the interval's end measures the drift against the
// wall clock; in fast mode the clock runs N blocks per block.
#ifndef TRELVO_ENGINE_RUN_LOOP_H_
#define TRELVO_ENGINE_RUN_LOOP_H_

/// Opens the output and plays block after block; returns 0 once stop_event
/// is set.  The end of the byte budget ends the run from inside synthesis.
int run_loop();

#endif  // TRELVO_ENGINE_RUN_LOOP_H_
