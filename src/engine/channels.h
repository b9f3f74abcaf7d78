// The 16 synthesis channels and their set-up from the current period.
#ifndef TRELVO_ENGINE_CHANNELS_H_
#define TRELVO_ENGINE_CHANNELS_H_

#include <cstdint>

#include "sequence/model.h"

/// Runtime state of one synthesis channel: the voice of this block and the
/// integers the sample loop plays it from.
///
/// Amplitudes are in the voice's unit, 4096 = 100 %.  A phase ("off") is 30
/// bits, one cycle = 2^30, and its top 14 bits index the sine or waveform
/// table; an increment ("inc") is what a phase gains per sample.  Set-up
/// (setup_channels) writes amp1, amp2, inc1 and inc2 every block; the sample
/// loop (synth.cc) carries off1 and off2 on, and for a bell also inc2.  What
/// each field means, by voice type:
///
///   type      amp1          amp2     inc1, off1         inc2, off2
///   binaural  left ear      right    left ear at        right ear at
///             (compensated) ear      carr + res/2       carr - res/2
///   waveform  both ears     -        left ear at        right ear at
///                                    carr + res/2       carr - res/2
///             (the ear with the smaller increment runs the table backwards)
///   iso       both ears     -        the carrier,       the gate at the
///             (compensated           carr               pulse rate, |res|
///             at carr)
///   mono      each tone,    -        carr + res/2,      carr - res/2,
///             both ears              both ears          both ears
///             (half the level, compensated at carr)
///   pink      amplitude     -        -                  -
///   white     amplitude     -        -                  -
///   brown     amplitude     -        -                  -
///   mix       amplitude     -        -                  -
///   bell      the next      -        the carrier,       inc2: samples left to
///             strike                 carr               the next decay step;
///                                                       off2: the sounding,
///                                                       decaying amplitude
///                                                       (0 is silent)
///   spin      amplitude     -        the spin, res Hz   inc2: the swing scale
///                                                       (sine x inc2 >> 24 is
///                                                       the displacement in
///                                                       samples); off2: -
///   off       computed as for a waveform, never played
///
/// A change of type zeroes off1 and off2 (except for pink and mix, which have
/// no phase); a bell is struck (off2 = amp1, inc2 = rate / 20) only when the
/// period changed.
struct Channel {
  Voice voice;   // the interpolated (doubles) voice of this block
  int32_t type;  // voice.type, the code the sample loop dispatches on
  int32_t amp1;
  int32_t amp2;
  int32_t inc1;
  int32_t off1;
  int32_t inc2;
  int32_t off2;
};

// Channel i plays slot i of the tone-sets.  setup_channels writes them once
// per block and the sample loop carries their phases on, across blocks,
// periods and runs: only a change of a channel's type restarts its phases.
extern Channel channels[VOICE_COUNT];
// The widest swing of spinning noise, 127000000 / rate microseconds (127
// samples); the run loop sets it before the first set-up.
extern double spin_limit_us;

/// True when the clock lies in period p, which the time of p->next ends.
/// A period that is its own successor, or whose successor starts at the same
/// time, lasts the whole day.
bool period_holds(const Period* p, int32_t now);

/// The period that holds now, walking forward from p (p itself when it holds
/// it); stops after one round for a clock outside the day.  Changes nothing.
const Period* find_period(const Period* p, int32_t now);

/// The voices of period p at clock now, exactly as channel set-up makes
/// them: each slot takes the start tone-set's type and is interpolated by
/// it, spinning widths are clamped to +-spin_limit, and with compensation
/// points the summed amplitude is limited.  On entry voices holds what the
/// channels held before (fields a type does not interpolate keep those
/// values).  Reads the compensation table; writes nothing else, so the plot
/// samples a session with the very arithmetic that plays it.
void sample_voices(const Period& p, int32_t now, double spin_limit,
                   Voice voices[VOICE_COUNT]);

/// The level that each ear of a sampled voice plays at (4096 = 100 %): a
/// binaural voice times its ear's compensation factor when compensation
/// points exist, an isochronic or monaural one times its carrier's, every
/// other voice its amplitude in both ears.
void ear_levels(const Voice& v, bool compensate, double* left, double* right);

/// Moves cur_period forward to the period holding now_ms (showing each step
/// when show_changes is set), interpolates the voices, limits the summed
/// amplitude when compensation points exist, and computes the integers;
/// bells are struck only when the period changed.  Does nothing without a
/// ring.
void setup_channels(bool show_changes);

/// The status line of the channels' present voices (show_status), with the
/// extra text or null.
void show_channel_status(const char* extra);

#endif  // TRELVO_ENGINE_CHANNELS_H_
