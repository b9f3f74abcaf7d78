// The plot's reading of a session: the span that a run of the present
// settings plays, and the voices over that span, sampled from the finalised
// ring with the channel set-up's own arithmetic (sample_voices, ear_levels).
// Nothing is synthesised and nothing of a run happens: no period display, no
// bell struck, no channel touched.  Plain C++, so that the curves can be
// checked without a painter.
#ifndef TRELVO_PLOT_SESSION_SAMPLES_H_
#define TRELVO_PLOT_SESSION_SAMPLES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/model.h"

/// The stretch of sequence time that a run plays, as the plot shows it.
struct PlotSpan {
  int32_t start_ms = 0;      // clock time at elapsed 0
  int64_t length_ms = 0;     // sequence time shown, 1 ms to a day
  bool follows_clock = false;  // real time: clock labels on the time axis
  int64_t present_ms = -1;   // elapsed time of "now" when the whole day of a
                             // clock-following run is shown, else -1
  bool limited = false;      // the run ends by itself (-E, -L)
};

/// The span the present settings play once the sequence is read, with
/// wall_ms the time of day now: from the run loop's start time (-T, the
/// first time line with -S, or the wall clock) to the end of -E or -L (-L
/// counts output time, so fast mode covers N times as much sequence time).
/// A run without an end shows a whole day: from 00:00 with the present
/// marked when it follows the clock, from its start time otherwise.
PlotSpan span_of_run(int32_t wall_ms);

/// The voices at one sampled moment.
struct SessionSample {
  int64_t elapsed_ms;
  Voice voice[VOICE_COUNT];    // as the channels would hold them
  double level[VOICE_COUNT];   // the louder ear, 4096 = 100 %; 0 when off
                               // and for bells (see BellStrike)
  double sum;  // the louder of the two ears' summed levels, bells left out
};

/// A bell struck at the start of a period.
struct BellStrike {
  int64_t elapsed_ms;
  int slot;
  double level;  // strike amplitude, 4096 = 100 %
  double freq;   // Hz
  double sum;    // the summed level with the strike: its peak
};

/// A stretch of elapsed time, from <= to.
struct Stretch {
  int64_t from_ms;
  int64_t to_ms;
};

/// A time line's tone-set name where the span shows it.
struct PlotLabel {
  int64_t elapsed_ms;
  std::string name;
};

/// Everything the renderer draws, in elapsed time over the span.
struct SessionSamples {
  PlotSpan span;
  std::vector<SessionSample> samples;  // ascending elapsed_ms
  std::vector<BellStrike> strikes;
  std::vector<int64_t> boundaries;     // period starts inside the span
  std::vector<PlotLabel> labels;       // from time_line_names
  std::vector<Stretch> clipping;       // where the sum passes 4096, a bell's
                                       // strike included (from == to)
  // The voice type codes seen in each slot, in order of appearance.
  std::vector<int32_t> kinds[VOICE_COUNT];
};

/// Samples the ring behind cur_period over the span: `steps` evenly spaced
/// moments plus the last millisecond before and the first of every period
/// boundary, so every jump and fade shows, up to the span's last millisecond
/// (the run ends before the moment at its end).  Reads the ring, the rate, the
/// compensation table and time_line_names; changes none of them.  An empty
/// ring gives no samples.
SessionSamples sample_session(const PlotSpan& span, int steps);

/// Whether a summed level (4096 = 100 %) passes full scale: clipping.  A
/// sum that rounding alone takes past 4096 does not.
bool passes_full_scale(double sum);

/// The clock time of an elapsed time of the span (0 to DAY_MS - 1).
int32_t clock_of_elapsed(const PlotSpan& span, int64_t elapsed_ms);

/// The elapsed time at which the span shows a clock time (0 to DAY_MS - 1;
/// past length_ms when the span does not reach it).
int64_t elapsed_of_clock(const PlotSpan& span, int32_t clock_ms);

/// The sample in force at elapsed_ms (the last at or before it), or null
/// when there is none.
const SessionSample* sample_at(const SessionSamples& session,
                               int64_t elapsed_ms);

/// The slot of the loudest tone (a voice with a carrier: binaural,
/// waveform) of a sample, or -1.
int loudest_tone_slot(const SessionSample& sample);

/// How the plot shows one kind of voice: one row of voice_kinds() each, so a
/// new voice type is drawn, named and coloured by adding its row.
struct VoiceKind {
  int32_t type;       // its type code; WAVE_KIND stands for every waveform
  const char* name;   // in the legend ("wave" becomes "wave07" and so on)
  uint32_t rgb;       // 0xRRGGBB, readable on a light and a dark ground
  bool shows_beat;    // res drawn in the beat panel
  bool shows_carrier; // carr drawn in the carrier panel
  bool dashed;        // noise: a dashed line, told apart from the tones
  bool struck;        // a bell: markers where it strikes, no curve
  bool beat_unsigned; // its res sounds alike either sign: drawn as |res|
};
constexpr int32_t WAVE_KIND = -1000;

/// Every kind the plot knows, in legend order.  Not VOICE_OFF.
const std::vector<VoiceKind>& voice_kinds();

/// The row of a type code (a waveform's is WAVE_KIND's), or null for
/// VOICE_OFF and codes no row knows.
const VoiceKind* voice_kind_of(int32_t type);

/// "binaural", "pink", "bell", "spin", "mix", "waveNN", "off" or "unknown".
std::string voice_kind_name(int32_t type);

#endif  // TRELVO_PLOT_SESSION_SAMPLES_H_
