// The way into the engine for a front end that plays one file: the reset of
// a run's state and one whole run.
#ifndef TRELVO_ENGINE_ENGINE_ENTRY_H_
#define TRELVO_ENGINE_ENGINE_ENTRY_H_

/// Builds the sine table once and restores the initial state of a run:
/// settings, compensation table, sequence model.
void engine_reset_run_state();

/// One whole run on one sequence file: reset, read, run_loop.
int engine_play_file(const char* path);

#endif  // TRELVO_ENGINE_ENGINE_ENTRY_H_
