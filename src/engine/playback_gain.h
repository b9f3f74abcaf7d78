// The gain between synthesis and the output: the short ramps that make a
// stop, a pause or a seek click-free, the long fade of a sleep timer or of
// --fade-out, and the playback volume.  One door for both front ends; the
// run loop applies it to every block after synthesis and before the writer.
// At unity gain (no fade running, volume 1) the samples pass untouched, bit
// for bit, so a run that uses none of this writes what it always wrote.
#ifndef TRELVO_ENGINE_PLAYBACK_GAIN_H_
#define TRELVO_ENGINE_PLAYBACK_GAIN_H_

/// Ramp of the dialog's stop, pause, seek and resume, in ms.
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
/// PulseAudio stream it is the stream's own volume; elsewhere a gain after
/// synthesis.  Any thread; kept across runs.
void set_playback_volume(double volume);
double playback_volume();

/// Called (on the sound server's thread) when the desktop's mixer moves the
/// stream's volume; null for none.
void set_playback_volume_listener(void (*listener)(double volume));

#endif  // TRELVO_ENGINE_PLAYBACK_GAIN_H_
