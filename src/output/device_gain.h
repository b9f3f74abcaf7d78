// The gain at the output's door: linear ramps and a volume applied to frames
// as they pass, the fade request that any thread (or a signal handler) may
// make, and the stage a device backend runs on the bytes it hands to the
// sound output.  The engine's own stage (engine/playback_gain.h) shares the
// arithmetic; which of the two takes a fade request is decided per run.
//
// Why a stage at the device's door: the ring holds about a second and a half
// of audio made earlier.  A fade applied to the next block the engine makes
// would be heard only after all of it; applied where bytes leave for the
// device, it is heard after the device's own latency only.
#ifndef TRELVO_OUTPUT_DEVICE_GAIN_H_
#define TRELVO_OUTPUT_DEVICE_GAIN_H_

#include <cstddef>
#include <cstdint>

// Unity gain in 2.30 fixed point: products of a 16-bit sample and a gain fit
// 64 bits with room, and a gain of exactly GAIN_ONE leaves a sample as it is.
constexpr int64_t GAIN_ONE = int64_t{1} << 30;

/// A linear ramp over output frames.  Falling: `from` until `start`, down to
/// 0 at `end`, 0 after.  Rising: 0 until `start`, up to GAIN_ONE at `end`.
/// A ramp with end <= start is inactive (GAIN_ONE throughout).
struct GainRamp {
  int64_t start = 0;
  int64_t end = 0;
  int64_t from = GAIN_ONE;  // falling ramps: the level they start from
  bool rising = false;
};

/// The ramp's gain at frame, 0..GAIN_ONE.
int64_t ramp_gain(const GainRamp& ramp, int64_t frame);

// A change of volume is a step in the signal too, heard as a click when the
// slider moves: the stage glides to a new volume over this long, for the
// reasons CLICK_FREE_RAMP_MS (engine/playback_gain.h) gives for its 80 ms.
constexpr int VOLUME_GLIDE_MS = 80;

/// One gain stage: where it stands in its frames and what scales them.
/// Only the thread that runs the stage touches it.
struct GainStage {
  int64_t frame = 0;       // frames passed through since the run began
  GainRamp fade_in;        // rising, at the run's start
  GainRamp fade_out;       // falling, from a fade request
  GainRamp end_fade;       // falling, into the known end of the run
  int64_t volume = GAIN_ONE;         // the volume at the current frame
  int64_t volume_target = GAIN_ONE;  // where it glides to
  int64_t volume_step = 0;           // per frame; 0 jumps at once
};

/// Scales `frames` stereo frames of signed 16-bit (bits 16) or unsigned
/// 8-bit (bits 8) samples in place and moves the stage on.  Frames at unity
/// gain are left untouched, so a stage with nothing to do is bit-exact.
void gain_stage_apply(GainStage& stage, void* samples, int64_t frames,
                      int bits);

/// Where fade_out_and_stop's request goes in the current run.
enum class GainRoute { kEngine, kDevice };

/// A pending fade request in ms (0: none).  Lock-free: a signal handler
/// writes it; a shorter request wins over a longer one still pending.
/// Outside a run's playing (reading its file, between runs) there is no
/// sound to fade: the request is the stop request itself, so that it is
/// not lost to the next run's start.
void gain_request_fade(int ms);

/// Takes the pending request (0: none), clearing it.
int gain_take_fade_request();

/// The volume in GAIN_ONE units that a software gain applies.
void gain_set_volume(double volume);
int64_t gain_volume();

/// Turns a pending request into the stage's fade-out at its current frame;
/// a running fade keeps its end if that comes sooner, and a new one starts
/// from the level the stage has now, so no request makes a step.
void gain_start_fade(GainStage& stage, int ms, int rate);

/// Readies the device-side stage for a run: `route` says whether fade
/// requests are taken at the device's door; clears the finished flag and
/// any request left from between runs.
void device_gain_start(GainRoute route, int rate, int bits);

/// The run's output is closed: fade requests from now on stop at once.
void device_gain_end();

/// Which side takes fade requests in the current run.
GainRoute gain_route();

/// Runs the device-side stage over n bytes a backend is about to hand to the
/// sound output (its thread; any lock it holds is fine, none is taken).
/// with_volume: apply the playback volume too (backends whose stream has no
/// volume of its own).  Returns the bytes still heard: n, or fewer once the
/// fade has reached silence (the rest are silence, and the backend should
/// drop what it still has queued).
size_t device_gain_apply(uint8_t* bytes, size_t n, bool with_volume);

/// The frame (counted from the run's first frame handed over) where the
/// device-side fade reaches silence, or -1 when none runs.  The backend's
/// thread, or with its lock held.
int64_t device_gain_fade_end();

/// True once a fade of the current run has reached silence (either side).
bool gain_faded_out();

/// Marks the current run's fade as finished and sets the stop request, so
/// the run ends as a stop ends it.  Lock-free.
void gain_finish_fade();

#endif  // TRELVO_OUTPUT_DEVICE_GAIN_H_
