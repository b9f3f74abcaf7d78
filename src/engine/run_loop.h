#ifndef TRELVO_ENGINE_RUN_LOOP_H_
#define TRELVO_ENGINE_RUN_LOOP_H_

/// Opens the output and plays block after block; returns 0 once stop_event
/// is set.  The end of the byte budget ends the run from inside synthesis.
int run_loop();

#endif  // TRELVO_ENGINE_RUN_LOOP_H_
