/*
 * Plays one sequence file from freshly reset global state and hands back the run loop's result.
 */
#include "engine/engine_entry.h"

#include "engine/run_loop.h"
#include "engine/sources.h"
#include "options/compensation_points.h"
#include "options/settings.h"
#include "sequence/model.h"
#include "sequence/reader.h"

void engine_reset_run_state() {
  if (!sine_table) build_sine_table();
  reset_settings();
  reset_compensation();
  reset_sequence_model();
}

int engine_play_file(const char* path) {
  // Must come before the read: resetting afterwards would discard the sequence just loaded.
  engine_reset_run_state();
  const char* paths[1] = {path};
  read_sequence_files(1, paths);
  return run_loop();
}
