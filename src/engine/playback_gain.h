// The gain between synthesis and the output: the short ramps that make a
// stop, a pause or a seek click-free, the long fade of a sleep timer or of
// --fade-out, and the playback volume.  One door for both front ends; the
// run loop applies it to every block after synthesis and before the writer.
// At unity gain (no fade running, volume 1) the samples pass untouched, bit
// for bit, so a run that uses none of this writes what it always wrote.
#ifndef TRELVO_ENGINE_PLAYBACK_GAIN_H_
#define TRELVO_ENGINE_PLAYBACK_GAIN_H_

#include <cstdint>
#include <string>

/// Ramp of the dialog's stop, pause, seek and resume, in ms.  A step in the
/// signal is heard as a click because it holds every frequency; a ramp of
/// T ms holds little above 1 / T, so 80 ms keeps what is left of the step
/// below about 12 Hz, under the 20 Hz where hearing starts, for any tone of
/// 20 Hz to 20 kHz.  Longer would be smoother still, but past about 100 ms a
/// press no longer feels immediate: 80 ms is as long as it can be and still
/// feel like the button did it.
constexpr int CLICK_FREE_RAMP_MS = 80;

/// Asks the running engine to fade its output linearly to silence over ms
/// and then to end the run as a stop request does.  Any thread, and a signal
/// handler; ms 0 stops at once; a fade already running keeps its end if that
/// comes sooner.
void fade_out_and_stop(int ms);

/// The next run starts with a linear fade-in over ms (0: none).  Set before
/// the run starts; each run takes it once and clears it.
void set_run_fade_in(int ms);

/// The playback volume, 0..1 (1: the engine's samples unchanged).  On the
/// PulseAudio stream it is the stream's own volume, on the mixer's scale;
/// on other devices a linear gain where the bytes leave for the device (0.5
/// halves the level).  Files keep the engine's samples.  Any thread; kept
/// across runs.
void set_playback_volume(double volume);
double playback_volume();

/// Called (on the sound server's thread) when the desktop's mixer moves the
/// stream's volume; null for none.
void set_playback_volume_listener(void (*listener)(double volume));

/// The title a sound server shows for the stream (the session's title): the
/// open stream's at once, and every later stream's.  Any thread.
void set_stream_title(const std::string& title);

// The run loop's side of the stage.

/// What the gain stage of a run needs from the run loop.
struct GainRunSetup {
  int rate = 44100;
  int bits = 16;               // of the output: the device's stage works on it
  bool device = false;         // real-time output through a device backend
  uint64_t budget_frames = 0;  // the run's known length; 0 when unknown
  int end_fade_ms = 0;         // fade into that end (--fade-out); 0: none
};

/// Starts the stage of a run, before its first block: takes the fade-in
/// asked for, plans the fade into a known end, and routes fade requests to
/// the device's door on device runs (heard promptly) or to the engine.
void playback_gain_start_run(const GainRunSetup& setup);

/// Scales one block of frames stereo 16-bit frames from synthesis.  Returns
/// the frames to write: all, or those up to the end of a fade-out that
/// reached silence in this block (the stop request is then set).
int playback_gain_apply_block(int16_t* samples, int frames);

/// True when the current run's fade reached silence: what is queued is
/// that fade, to be played out rather than cut.
bool playback_faded_out();

/// The run loop, once the run's output is closed however it ended: a fade
/// requested after this stops at once (there is nothing left to fade).
void playback_gain_end_run();

#endif  // TRELVO_ENGINE_PLAYBACK_GAIN_H_
