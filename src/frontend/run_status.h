// What the dialog shows of the run it plays: the plot's samples of the
// sequence, taken on the worker once the file was read, and the line under
// the plot that says where in the session the engine clock stands.  Plain
// functions over the samples, so the line can be checked without a window.
#ifndef TRELVO_FRONTEND_RUN_STATUS_H_
#define TRELVO_FRONTEND_RUN_STATUS_H_

#include <QtCore/QString>
#include <cstdint>

#include "plot/session_samples.h"

/// Samples per plot: finer than any dialog is wide, cheap to take.
constexpr int PLOT_STEPS = 2000;

/// One run as the dialog pictures it.
struct RunPicture {
  SessionSamples session;
  // Sequence time per unit of output time: the fast-mode multiple (-q, 1
  // with -S, -T, -o), 1 when the run follows the wall clock.
  int clock_speed = 1;
  // The run writes a file (-o, or standard output): what it wrote cannot
  // be paused and taken up again by a new run.
  bool to_file = false;
};

/// Worker, between reading and playing: the picture of the run the present
/// settings and ring describe, with wall_ms the time of day now.
RunPicture picture_of_run(int32_t wall_ms);

/// Where the engine clock stands in the run, in session time (as the plot's
/// time axis counts it, whatever the -q speed), and the tone it plays.
struct RunMoment {
  int64_t elapsed_ms = 0;
  int64_t remaining_ms = -1;  // whole seconds, rounded up; -1 for a run
                              // without an end of its own
  int tone_slot = -1;         // the loudest binaural or waveform voice, -1
  double carrier = 0;         // when no tone sounds
  double beat = 0;
};

/// The moment of the run at the engine clock clock_ms (ms of the day).
/// Elapsed counts from the run's start time; remaining, for -E and -L, to the
/// span's end (never below 0), both in session time; carrier and beat are interpolated between the
/// samples around the clock, as the channel set-up slides them.
RunMoment moment_of_run(const RunPicture& run, int32_t clock_ms);

/// The line under the plot: "10:23:45   elapsed 00:12:03   remaining
/// 00:17:57   carrier 200.00 Hz, beat 10.00 Hz", the remaining time only for
/// a run that ends by itself and has not ended (ended), the tone only while
/// one sounds.
QString run_status_text(const RunPicture& run, int32_t clock_ms,
                        bool ended = false);

#endif  // TRELVO_FRONTEND_RUN_STATUS_H_
