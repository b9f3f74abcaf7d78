// The records the sequence language builds and every later stage reads:
// voices, tone-sets, named definitions, waveform tables and the ring of timed
// periods, plus the few values the reader records while it reads.
#ifndef TRELVO_SEQUENCE_MODEL_H_
#define TRELVO_SEQUENCE_MODEL_H_

#include <cstdint>
#include <string>
#include <vector>

constexpr int VOICE_COUNT = 16;
constexpr double AMP_PER_PERCENT = 40.96;

constexpr int VOICE_OFF = 0;
constexpr int VOICE_BINAURAL = 1;
constexpr int VOICE_PINK = 2;
constexpr int VOICE_BELL = 3;
constexpr int VOICE_SPIN = 4;
constexpr int VOICE_MIX = 5;
constexpr int VOICE_ISOCHRONIC = 6;  // carr Hz, gated res Hz (sign ignored)
constexpr int VOICE_MONAURAL = 7;    // carr +- res / 2 in both ears
constexpr int VOICE_WHITE = 8;       // amp only, like pink
constexpr int VOICE_BROWN = 9;       // amp only, like pink
// A waveform voice for waveform n (0..99) has type -1 - n.
constexpr int VOICE_WAVE_FIRST = -1;
constexpr int VOICE_WAVE_LAST = -100;

/// True for the type code of a waveform voice (wave00 to wave99).
constexpr bool is_wave_voice(int32_t type) {
  return type <= VOICE_WAVE_FIRST && type >= VOICE_WAVE_LAST;
}

constexpr int TRANSITION_FADE = -1;
constexpr int TRANSITION_PENDING = -2;
constexpr int TRANSITION_SLIDE = -3;

// A sequence holds at most this many tone-set time lines, every block
// expanded.  A time is a whole second of the day (or NOW and whole seconds
// after it), so a day has room for 86400 different ones, and more lines only
// stack up on the same times; each line costs the ring two entries of about
// 1 KB, so this bounds a file whose blocks name each other over and over to
// some 200 MB, where twenty such blocks would otherwise ask for gigabytes.
constexpr int32_t TIME_LINES_MAX = 100000;

constexpr int WAVE_TABLE_COUNT = 100;
constexpr int WAVE_TABLE_LEN = 16384;

/// True for the voices whose carrier and beat (or pulse rate) make the
/// sound: they carry across a transition only with both unchanged or a slide.
constexpr bool is_tone_voice(int32_t type) {
  return type == VOICE_BINAURAL || type == VOICE_ISOCHRONIC ||
         type == VOICE_MONAURAL || is_wave_voice(type);
}

/// One sound component of a tone-set; amp is percent x 40.96.
struct Voice {
  int32_t type;
  double amp;
  double carr;
  double res;
};

/// The VOICE_COUNT voices that sound together; slot i feeds channel i.
struct ToneSet {
  Voice voice[VOICE_COUNT];
};

/// One line of a block definition, kept as text until a time line names it.
struct BlockLine {
  BlockLine* next;
  char* text;
};

/// A named tone-set or block from a definition line; newest first.
struct NameDef {
  NameDef* next;
  char* name;
  BlockLine* lines;  // non-null makes this a block
  ToneSet tone_set;
};

/// One entry of the circular, doubly linked list of the day.
struct Period {
  Period* next;
  Period* prev;
  int32_t time;  // ms since midnight, 0..86399999
  ToneSet start;
  ToneSet end;
  int32_t fade_in;   // fade code 0..2, or a negative transition mark
  int32_t fade_out;  // fade code 0..2; 0 in a transition entry
};

/// One cycle of a custom waveform, peaks +-524287, indexed like the sine table.
struct WaveTable {
  int32_t sample[WAVE_TABLE_LEN];
};

// Every definition so far, newest first: the definition parser prepends,
// the time-line parser looks names up, reset_sequence_model frees them.
extern NameDef* name_defs;
// The ring of the day.  The time-line parser appends to it (it points at the
// first entry while the file is read); finalisation reshapes it; during a run
// channel set-up moves it to the period holding now_ms; the -D listing walks
// it.  Null until the first time line.
extern Period* cur_period;
// Waveform n's table, or null until a "waveNN:" definition builds it; the
// tone parser checks it exists, synthesis reads it.
extern WaveTable* wave_tables[WAVE_TABLE_COUNT];
// The last absolute time a time line gave, ms since midnight, or -1 before
// the first; the time-line parser adds "+" offsets to it.
extern int32_t last_abs_time;
// 1 once the tone parser has met a mix/<amp> voice in this run: synthesis
// then plays the mix input only at the mix voices' amplitudes instead of at
// full level.
extern int mix_voice_used;
// The engine clock, ms since midnight.  The reader sets it to the wall clock
// before the first file (what NOW means); the run loop sets it to the start
// time and moves it on every block; channel set-up finds the period by it.
extern int32_t now_ms;
// The tone-set entries the time lines have put in the ring in this run, the
// lines of blocks included; the time-line parser counts them and refuses to
// go past TIME_LINES_MAX.
extern int32_t time_line_count;
// Set once finalize_sequence has turned the ring into its playable form; a
// finalised ring is never finalised again (the -i and -p generators finalise
// their own sequence while the file is still being read).
extern bool sequence_finalized;

/// One time line as a reader of the session sees it: when, and which
/// tone-set it names.
struct TimeLineName {
  int32_t time;  // ms since midnight
  std::string name;
};
// Appended by the time-line parser for every time line that names a
// tone-set (the lines of a block included), in reading order; emptied by
// reset_sequence_model.  The ring keeps no names, so this is where the plot
// finds the labels of its period boundaries.
extern std::vector<TimeLineName> time_line_names;

/// True when the two tone-sets are equal slot by slot in type and in the
/// values that type uses (exact double comparison).
bool toneset_equal(const ToneSet& a, const ToneSet& b);

/// Frees one NameDef with its name and block lines (null is fine); for a
/// definition that never reached name_defs.
void free_name_def(NameDef* def);

/// Frees every NameDef, Period and WaveTable and puts the model back to its
/// initial state (also first_time_ms and last_time_ms of the settings).
void reset_sequence_model();

#endif  // TRELVO_SEQUENCE_MODEL_H_
