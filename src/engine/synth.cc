// The one per-sample loop of the system.  A block is mixed in chunks that
// stay in the first-level cache: the chunk's pink noise and dither are drawn
// first, then each sounding voice adds its whole chunk into the left and
// right sums (tone voices two at a time), then the sums are saturated to 32
// bits, dithered and cut to 16 bits.  Voice by voice rather than frame by
// frame keeps each inner loop free of the type dispatch.  The sums are exact
// (64-bit, or 32-bit when the amplitudes and the mix input's peak bound
// them inside that range), so neither the order of the additions nor
// the path taken changes a sample.
// On CPUs with AVX2, blocks of tones and at most one noise term skip the
// stored sums altogether: the one-pass loop of synth_fused.cc takes each
// group of frames from the table reads to the packed samples in registers.
// The passes here serve everything else, and every CPU without AVX2.
// A block in which no noise voice sounds draws no noise: the generator only
// notes the frames it passed over and catches up when noise is next heard,
// so the noise comes out exactly as if every frame had drawn it.
#include "engine/synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/channels.h"
#include "engine/colour_noise.h"
#include "engine/dither.h"
#include "engine/fixed_point.h"
#include "engine/mix_input.h"
#include "engine/playback_gain.h"
#include "engine/sources.h"
#include "engine/synth_fused.h"
#include "engine/synth_path.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "output/output.h"
#include "sequence/model.h"

uint16_t dither_state;

namespace {

constexpr int CHUNK_FRAMES = 512;
// How far back a spinning-noise voice can reach: the 255 samples before the
// present one, which is what the 256-entry history holds.
constexpr int NOISE_LAGS = NOISE_HISTORY_LEN - 1;
constexpr int64_t TABLE_PEAK = 524287;  // sine and waveform tables
constexpr int64_t NOISE_PEAK = 524288;  // pink noise stays within this

// The dither (engine/dither.h) steps once a frame.  Stepped frame by frame
// that is a serial chain of multiplies; instead the value f frames on is
// A[f] * d + C[f] (mod 2^16), so a chunk's values come independently of
// each other, eight at a time.
constexpr int DITHER_SLOTS = 2 * CHUNK_FRAMES + 8;  // room for a last vector

/// A[f] and C[f] for every frame of a chunk, each held twice (once per ear,
/// as the sums are laid out).
struct DitherJumps {
  uint16_t mul[DITHER_SLOTS];
  uint16_t add[DITHER_SLOTS];
};

constexpr DitherJumps make_dither_jumps() {
  DitherJumps j{};
  DitherJump jump{1, 0};
  for (int f = 0; 2 * f < DITHER_SLOTS; f++) {
    j.mul[2 * f] = j.mul[2 * f + 1] = jump.mul;
    j.add[2 * f] = j.add[2 * f + 1] = jump.add;
    jump = dither_jump_on(jump);
  }
  return j;
}

constexpr DitherJumps kDitherJumps = make_dither_jumps();

// The scalar path leaves out the SSE2 loops too: it is the reference every
// wider path is tested against.
inline bool wide_loops() { return synth_path() != SynthPath::SCALAR; }

/// The working set of one chunk: the noise (preceded by the older samples
/// that spinning noise reads), the dither, and the left and right sums
/// interleaved as the output is.
template <typename Acc>
struct MixChunk {
  int32_t noise_buf[NOISE_LAGS + CHUNK_FRAMES];
  int32_t dither[DITHER_SLOTS];  // per ear, like the sums
  Acc sum[2 * CHUNK_FRAMES];
  int32_t white[CHUNK_FRAMES];  // drawn only in blocks that hear them
  int32_t brown[CHUNK_FRAMES];
};

// Two accumulators: int64_t holds any sum exactly and is saturated at the
// end; uint32_t serves when the amplitudes bound every sum inside the
// signed 32-bit range, where wrapping arithmetic is exact and twice as
// fast.  Products are formed in Acc, so the 32-bit form never overflows
// into undefined behaviour either.
template <typename Acc>
inline Acc product(int32_t a, int32_t b) {
  return static_cast<Acc>(static_cast<Acc>(a) * static_cast<Acc>(b));
}
template <>
inline uint32_t product<uint32_t>(int32_t a, int32_t b) {
  return static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
}

// The entry of a phase in the loops' scaled form (see widen_phase).
inline int32_t table_entry(const int32_t* table, uint32_t wide_phase) {
  return table[wide_phase >> WIDE_INDEX_SHIFT];
}

/// One tone voice as the sample loop plays it: two phases through one
/// table, one per ear (binaural voices with their two amplitudes, waveform
/// voices with one for both).
struct Tone {
  Channel* ch;
  const int32_t* table;
  int32_t amp_left, amp_right;
};

/// A tone's phases in the loop's scaled form.
struct TonePhases {
  uint32_t left, right, inc_left, inc_right;
  explicit TonePhases(const Channel& ch)
      : left(widen_phase(ch.off1)),
        right(widen_phase(ch.off2)),
        inc_left(widen_phase(ch.inc1)),
        inc_right(widen_phase(ch.inc2)) {}
  void store(Channel& ch) const {
    ch.off1 = narrow_phase(left);
    ch.off2 = narrow_phase(right);
  }
};

// Tones are mixed two at a time: each pass over the sums then carries two
// voices, halving the loads and stores of the sums.  With kStart the pass
// is the first to reach the sums and sets them instead of adding, saving a
// pass that would clear them.
template <typename Acc, bool kStart>
void mix_tone_pair(const Tone& a, const Tone& b, Acc* sum, int n) {
  TonePhases pa(*a.ch), pb(*b.ch);
  for (int f = 0; f < n; f++) {
    pa.left += pa.inc_left;  // phases advance before they are used
    pa.right += pa.inc_right;
    pb.left += pb.inc_left;
    pb.right += pb.inc_right;
    Acc left = product<Acc>(table_entry(a.table, pa.left), a.amp_left) +
               product<Acc>(table_entry(b.table, pb.left), b.amp_left);
    Acc right = product<Acc>(table_entry(a.table, pa.right), a.amp_right) +
                product<Acc>(table_entry(b.table, pb.right), b.amp_right);
    if constexpr (kStart) {
      sum[2 * f] = left;
      sum[2 * f + 1] = right;
    } else {
      sum[2 * f] += left;
      sum[2 * f + 1] += right;
    }
  }
  pa.store(*a.ch);
  pb.store(*b.ch);
}

template <typename Acc, bool kStart>
void mix_tone(const Tone& a, Acc* sum, int n) {
  TonePhases pa(*a.ch);
  for (int f = 0; f < n; f++) {
    pa.left += pa.inc_left;
    pa.right += pa.inc_right;
    Acc left = product<Acc>(table_entry(a.table, pa.left), a.amp_left);
    Acc right = product<Acc>(table_entry(a.table, pa.right), a.amp_right);
    if constexpr (kStart) {
      sum[2 * f] = left;
      sum[2 * f + 1] = right;
    } else {
      sum[2 * f] += left;
      sum[2 * f + 1] += right;
    }
  }
  pa.store(*a.ch);
}

/// The tone voices of a block, in channel order.
struct ToneList {
  Tone tone[VOICE_COUNT];
  int count = 0;
};

ToneList list_tones() {
  ToneList list;
  for (Channel& ch : channels) {
    if (ch.type == VOICE_BINAURAL) {
      list.tone[list.count++] = Tone{&ch, sine_table, ch.amp1, ch.amp2};
    } else if (is_wave_voice(ch.type)) {
      // A waveform without a table has nothing to play.
      const WaveTable* table = wave_tables[VOICE_WAVE_FIRST - ch.type];
      if (table) list.tone[list.count++] = Tone{&ch, table->sample, ch.amp1, ch.amp1};
    }
  }
  return list;
}

// Mixes every tone; with kStart the first pass sets the sums (there must be
// at least one tone).
template <typename Acc, bool kStart>
void mix_tones(const ToneList& list, Acc* sum, int n) {
  int k = 0;
  if (kStart) {
    if (list.count >= 2) {
      mix_tone_pair<Acc, true>(list.tone[0], list.tone[1], sum, n);
      k = 2;
    } else {
      mix_tone<Acc, true>(list.tone[0], sum, n);
      k = 1;
    }
  }
  for (; k + 2 <= list.count; k += 2)
    mix_tone_pair<Acc, false>(list.tone[k], list.tone[k + 1], sum, n);
  if (k < list.count) mix_tone<Acc, false>(list.tone[k], sum, n);
}

// The current amplitude off2 sounds until it decays to 0; every
// rate / 20 + 1 samples it loses a twelfth of itself, plus one.  A negative
// amplitude (a tone-spec may give one) loses its twelfth and one toward 0
// as well: taking the one away from it would leave it ringing for ever
// between -12 and -23.
template <typename Acc>
void mix_bell(Channel& ch, Acc* sum, int n) {
  const int32_t* sine = sine_table;
  int32_t amp = ch.off2;
  int32_t countdown = ch.inc2;
  uint32_t o1 = widen_phase(ch.off1);
  const uint32_t i1 = widen_phase(ch.inc1);
  const int32_t reload = settings.rate / 20;
  for (int f = 0; f < n && amp != 0; f++) {
    o1 += i1;
    Acc v = product<Acc>(table_entry(sine, o1), amp);
    sum[2 * f] += v;
    sum[2 * f + 1] += v;
    countdown = static_cast<int32_t>(static_cast<uint32_t>(countdown) - 1);
    if (countdown < 0) {
      countdown = reload;
      amp = amp > 0 ? amp - amp / 12 - 1 : amp - amp / 12 + 1;
    }
  }
  ch.off1 = narrow_phase(o1);
  ch.off2 = amp;
  ch.inc2 = countdown;
}

// The isochronic gate, built once: ISO_GATE_LEN entries over one pulse,
// indexed like the sine table by the gate's phase.
const int32_t* iso_gate_table() {
  static const struct Gate {
    int32_t entry[ISO_GATE_LEN];
    Gate() {
      for (int i = 0; i < ISO_GATE_LEN; i++) entry[i] = iso_gate(i);
    }
  } gate;
  return gate.entry;
}

// The carrier times the gate's level at the pulse phase, the same in both
// ears.  The level is floor(gate x amp1 / 2^15), so a gate at its peak plays
// amp1 itself: 64 bits hold the product for any amplitude.
template <typename Acc>
void mix_iso(Channel& ch, Acc* sum, int n) {
  const int32_t* sine = sine_table;
  const int32_t* gate = iso_gate_table();
  TonePhases p(ch);  // left: the carrier, right: the pulse
  const int64_t amp = ch.amp1;
  for (int f = 0; f < n; f++) {
    p.left += p.inc_left;
    p.right += p.inc_right;
    int32_t level = static_cast<int32_t>(
        (table_entry(gate, p.right) * amp) >> ISO_GATE_SHIFT);
    Acc v = product<Acc>(table_entry(sine, p.left), level);
    sum[2 * f] += v;
    sum[2 * f + 1] += v;
  }
  p.store(ch);
}

// Both tones in both ears at amp1 each: the ears hear the same beating sum.
template <typename Acc>
void mix_mono(Channel& ch, Acc* sum, int n) {
  const int32_t* sine = sine_table;
  TonePhases p(ch);  // left: the upper tone, right: the lower
  const int32_t a = ch.amp1;
  for (int f = 0; f < n; f++) {
    p.left += p.inc_left;
    p.right += p.inc_right;
    Acc v = product<Acc>(table_entry(sine, p.left), a) +
            product<Acc>(table_entry(sine, p.right), a);
    sum[2 * f] += v;
    sum[2 * f + 1] += v;
  }
  p.store(ch);
}

/// The white and brown voices of a block: one sample of each colour per
/// frame serves all the voices of that colour, so their amplitudes add up.
struct ColourAmps {
  int64_t white = 0;
  int64_t brown = 0;
  bool white_heard = false;
  bool brown_heard = false;
};

ColourAmps plan_colours() {
  ColourAmps amps;
  for (const Channel& ch : channels) {
    if (ch.type == VOICE_WHITE) {
      amps.white += ch.amp1;
      amps.white_heard |= ch.amp1 != 0;
    } else if (ch.type == VOICE_BROWN) {
      amps.brown += ch.amp1;
      amps.brown_heard |= ch.amp1 != 0;
    }
  }
  return amps;
}

// noise x amp into both ears.  In 32 bits the summed amplitude is taken
// modulo 2^32, as wrapping sums take every product.
template <typename Acc>
void add_noise(const int32_t* noise, int64_t amp, Acc* sum, int n) {
  const Acc a = static_cast<Acc>(amp);
  for (int f = 0; f < n; f++) {
    Acc v = static_cast<Acc>(static_cast<Acc>(noise[f]) * a);
    sum[2 * f] += v;
    sum[2 * f + 1] += v;
  }
}

// The two ears hear the same noise displaced in opposite directions around
// the sample drawn 127 frames earlier; the swing s is in samples.
template <typename Acc>
void mix_spin(Channel& ch, const int32_t* noise, Acc* sum, int n) {
  const int32_t* sine = sine_table;
  uint32_t o1 = widen_phase(ch.off1);
  const uint32_t i1 = widen_phase(ch.inc1);
  const int64_t swing = ch.inc2;
  const int32_t a = ch.amp1;
  for (int f = 0; f < n; f++) {
    o1 += i1;
    int64_t s = (table_entry(sine, o1) * swing) >> 24;
    // Read as the history ring is: lags are taken modulo its 256 entries.
    int lag_left = static_cast<int>((127 - s) & 255);
    int lag_right = static_cast<int>((127 + s) & 255);
    sum[2 * f] += product<Acc>(noise[f - lag_left], a);
    sum[2 * f + 1] += product<Acc>(noise[f - lag_right], a);
  }
  ch.off1 = narrow_phase(o1);
}

/// What the sums start from in every frame of a block: the pink-noise
/// voices (one noise sample for all of them, so their amplitudes add up) and
/// the mix input (at full level unless mix voices take it, then at theirs).
/// With 32-bit sums the noise term is added while finishing instead, and
/// the first tones set the sums.
struct SumStart {
  int64_t pink_amp = 0;
  int64_t mix_amp = 0;
};

SumStart plan_sum_start() {
  SumStart start;
  start.mix_amp = mix_voice_used ? 0 : 4096;
  for (const Channel& ch : channels) {
    if (ch.type == VOICE_PINK) start.pink_amp += ch.amp1;
    if (ch.type == VOICE_MIX) start.mix_amp += ch.amp1;
  }
  return start;
}

// 64-bit sums: the noise and mix terms first, then every voice adds.
void start_sums(const SumStart& start, const int32_t* mix, const int32_t* noise,
                int64_t* sum, int n) {
  const int64_t p = start.pink_amp;
  for (int f = 0; f < n; f++) {
    int64_t v = noise[f] * p;
    sum[2 * f] = v;
    sum[2 * f + 1] = v;
  }
  if (mix && start.mix_amp != 0) {
    for (int k = 0; k < 2 * n; k++) sum[k] += mix[k] * start.mix_amp;
  }
}

// The voices outside the tone list and the sums' start.
template <typename Acc>
void mix_other_channel(Channel& ch, MixChunk<Acc>& c, int n) {
  const int32_t* noise = c.noise_buf + NOISE_LAGS;
  if (ch.type == VOICE_BELL) {
    if (ch.off2 != 0) mix_bell(ch, c.sum, n);
  } else if (ch.type == VOICE_SPIN) {
    mix_spin(ch, noise, c.sum, n);
  } else if (ch.type == VOICE_ISOCHRONIC) {
    mix_iso(ch, c.sum, n);
  } else if (ch.type == VOICE_MONAURAL) {
    mix_mono(ch, c.sum, n);
  }
}

void fill_dither(int32_t* dither, int n) {
  const uint16_t d0 = dither_state;
  int k = 0;
#ifdef __SSE2__
  const bool wide = wide_loops();
  // Eight at a time: 16-bit lanes multiply and add modulo 2^16 already.
  const __m128i state = _mm_set1_epi16(static_cast<int16_t>(d0));
  const __m128i zero = _mm_setzero_si128();
  for (; wide && k < 2 * n; k += 8) {
    __m128i mul = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDitherJumps.mul + k));
    __m128i add = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDitherJumps.add + k));
    __m128i d = _mm_add_epi16(_mm_mullo_epi16(mul, state), add);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dither + k), _mm_unpacklo_epi16(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dither + k + 4), _mm_unpackhi_epi16(d, zero));
  }
#endif
  for (; k < 2 * n; k++)
    dither[k] = (uint32_t{kDitherJumps.mul[k]} * d0 + kDitherJumps.add[k]) &
                0xffff;
  // In unsigned arithmetic: two 16-bit factors promote to int, whose product
  // can overflow.
  dither_state = static_cast<uint16_t>(uint32_t{kDitherJumps.mul[2 * n]} * d0 +
                                       kDitherJumps.add[2 * n]);
}

// 32-bit sums still lack the pink-noise term, noise x pink_amp, the same in
// both ears.
void finish_chunk(const MixChunk<uint32_t>& c, int32_t pink_amp, int16_t* dest,
                  int n) {
  const int32_t* noise = c.noise_buf + NOISE_LAGS;
  const int values = 2 * n;
  int k = 0;
#ifdef __SSE2__
  const bool wide = wide_loops();
  // Eight values (four frames) at a time.  After the shift every value fits
  // 16 bits, so the saturating pack is a plain narrowing.
  const __m128i limit = _mm_set1_epi32(0x7fff0001);
  const __m128i amp = _mm_set1_epi32(pink_amp);
  for (; wide && k + 8 <= values; k += 8) {
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.sum + k));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.sum + k + 4));
    // Noise of frames f..f+3 as (n0 n0 n1 n1) and (n2 n2 n3 n3); a 32x32
    // multiply of lanes 0 and 2 gives both products, whose low halves are
    // spread back over the pairs.
    __m128i nv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + k / 2));
    __m128i p1 = _mm_mul_epu32(_mm_unpacklo_epi32(nv, nv), amp);
    __m128i p2 = _mm_mul_epu32(_mm_unpackhi_epi32(nv, nv), amp);
    v1 = _mm_add_epi32(v1, _mm_shuffle_epi32(p1, _MM_SHUFFLE(2, 2, 0, 0)));
    v2 = _mm_add_epi32(v2, _mm_shuffle_epi32(p2, _MM_SHUFFLE(2, 2, 0, 0)));
    __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.dither + k));
    __m128i d2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.dither + k + 4));
    // The dither goes only where the value is at most 0x7fff0000.
    d1 = _mm_and_si128(d1, _mm_cmpgt_epi32(limit, v1));
    d2 = _mm_and_si128(d2, _mm_cmpgt_epi32(limit, v2));
    __m128i r1 = _mm_srai_epi32(_mm_add_epi32(v1, d1), 16);
    __m128i r2 = _mm_srai_epi32(_mm_add_epi32(v2, d2), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + k), _mm_packs_epi32(r1, r2));
  }
#endif
  for (; k < values; k++) {
    uint32_t v = c.sum[k] + product<uint32_t>(noise[k >> 1], pink_amp);
    dest[k] = dithered(static_cast<int32_t>(v), c.dither[k]);
  }
}

void finish_chunk(const MixChunk<int64_t>& c, int32_t, int16_t* dest, int n) {
  // Loud sequences clip rather than wrap into noise.
  for (int k = 0; k < 2 * n; k++) {
    int64_t v = std::clamp<int64_t>(c.sum[k], INT32_MIN, INT32_MAX);
    dest[k] = dithered(static_cast<int32_t>(v), c.dither[k]);
  }
}

// The largest magnitude either ear's sum can reach in this block with the
// channels as they stand and a mix input whose values are bounded by
// mix_peak; a mix of no known bound leaves the sums unbounded.  A mix scale
// alone (+-524288) would put a mix heard at full level one past the 32-bit
// range and send every such block down the 64-bit path; the peak of the
// file does not.
int64_t sum_bound(const SumStart& start, const int32_t* mix,
                  int64_t mix_peak) {
  int64_t left = 0, right = 0;
  for (const Channel& ch : channels) {
    int64_t a1 = std::abs(int64_t{ch.amp1});
    switch (ch.type) {
      case VOICE_BINAURAL:
        left += a1 * TABLE_PEAK;
        right += std::abs(int64_t{ch.amp2}) * TABLE_PEAK;
        break;
      case VOICE_PINK:
      case VOICE_SPIN:
      case VOICE_WHITE:  // white and brown stay within the pink bound
      case VOICE_BROWN:
        left += a1 * NOISE_PEAK;
        right += a1 * NOISE_PEAK;
        break;
      case VOICE_ISOCHRONIC:  // the gate never exceeds 1
        left += a1 * TABLE_PEAK;
        right += a1 * TABLE_PEAK;
        break;
      case VOICE_MONAURAL:  // two tones at amp1 each
        left += 2 * a1 * TABLE_PEAK;
        right += 2 * a1 * TABLE_PEAK;
        break;
      case VOICE_BELL: {
        // A decaying amplitude never grows past its start.
        int64_t a = std::abs(int64_t{ch.off2}) * TABLE_PEAK;
        left += a;
        right += a;
        break;
      }
      case VOICE_OFF:
      case VOICE_MIX:  // counted below, with the mix input's values
        break;
      default:  // waveform tables peak at +-524287 as the tone tables do
        left += a1 * TABLE_PEAK;
        right += a1 * TABLE_PEAK;
        break;
    }
  }
  const int64_t mix_amp = std::abs(start.mix_amp);
  if (mix && mix_amp != 0) {
    if (mix_peak < 0) return INT64_MAX;
    if (mix_peak != 0) {
      // Beyond 32 bits the product below could overflow; the sums could not
      // be 32-bit anyway.
      if (mix_amp > INT32_MAX || mix_peak > INT32_MAX) return INT64_MAX;
      left += mix_peak * mix_amp;
      right += mix_peak * mix_amp;
    }
  }
  return std::max(left, right);
}

// 32-bit sums set from the mix input alone; the voices add to them.  When
// the amplitude is beyond 32 bits every value is 0 (sum_bound), and so is
// every product.
void start_mix_sums(const int32_t* mix, int64_t mix_amp, uint32_t* sum, int n) {
  const uint32_t amp = static_cast<uint32_t>(mix_amp);
  const int values = 2 * n;
  int k = 0;
#ifdef __SSE2__
  const bool wide = wide_loops();
  // Four products at a time: lanes 0 and 2, then 1 and 3, multiplied to 64
  // bits, their low halves gathered back in order.
  const __m128i a = _mm_set1_epi32(static_cast<int32_t>(amp));
  for (; wide && k + 4 <= values; k += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + k));
    __m128i even = _mm_mul_epu32(v, a);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), a);
    __m128i lows_even = _mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0));
    __m128i lows_odd = _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0));
    __m128i r = _mm_unpacklo_epi32(lows_even, lows_odd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + k), r);
  }
#endif
  for (; k < values; k++) sum[k] = static_cast<uint32_t>(mix[k]) * amp;
}

// Whether a block can take the one-pass loop of the wide paths: 32-bit
// sums without a mix input to start them, no voice but tones, and at most
// one noise term (the pink noise, or one colour riding where the pink
// would).  Bells that have fallen silent and mix voices without a mix add
// nothing and do not stand in the way.  Everything else keeps the chunked
// passes over stored sums, which handle every voice.
bool one_pass_block(const int32_t* mix, const SumStart& start, bool noise,
                    const ColourAmps& colours) {
  if (synth_path() < SynthPath::AVX2) return false;
  if (mix && start.mix_amp != 0) return false;
  const int colours_heard = int{colours.white_heard} + int{colours.brown_heard};
  if (colours_heard > (noise ? 0 : 1)) return false;
  return std::all_of(std::begin(channels), std::end(channels), [](const Channel& ch) {
    switch (ch.type) {
      case VOICE_OFF:
      case VOICE_BINAURAL:
      case VOICE_PINK:
      case VOICE_MIX:
      case VOICE_WHITE:
      case VOICE_BROWN:
        return true;
      case VOICE_BELL:
        return ch.off2 == 0;
      case VOICE_SPIN:
      case VOICE_ISOCHRONIC:
      case VOICE_MONAURAL:
        return false;
      default:
        return is_wave_voice(ch.type);
    }
  });
}

// The one-pass loop over a block: the noise term drawn a chunk at a time
// (the generators fill whole runs faster than frame by frame), the tones'
// phases carried in the loop's own records and written back at the end.
void mix_one_pass(MixChunk<uint32_t>& c, int16_t* dest, int frames,
                  const SumStart& start, bool noise, const ColourAmps& colours) {
  const ToneList tones = list_tones();
  FusedTone fused[VOICE_COUNT];
  for (int k = 0; k < tones.count; k++) {
    const Tone& t = tones.tone[k];
    TonePhases ph(*t.ch);
    fused[k] = FusedTone{t.table, ph.left, ph.right, ph.inc_left, ph.inc_right,
                         t.amp_left, t.amp_right};
  }
  int32_t* noise_now = c.noise_buf + NOISE_LAGS;
  FusedBlock b{fused, tones.count, nullptr, 0, &dither_state};
  // In 32 bits a summed amplitude is taken modulo 2^32, as the wrapping sums
  // take every product.
  if (noise) {
    b.noise_amp = static_cast<int32_t>(static_cast<uint32_t>(start.pink_amp));
  } else if (colours.white_heard) {
    b.noise_amp = static_cast<int32_t>(static_cast<uint32_t>(colours.white));
  } else if (colours.brown_heard) {
    b.noise_amp = static_cast<int32_t>(static_cast<uint32_t>(colours.brown));
  }
  const bool drawn = noise || colours.white_heard || colours.brown_heard;
  const bool avx512 = synth_path() == SynthPath::AVX512;
  // Without noise nothing is staged per chunk, and the block goes in one
  // call.
  const int chunk = drawn ? CHUNK_FRAMES : std::max(frames, 1);
  for (int begin = 0; begin < frames; begin += chunk) {
    int n = std::min(chunk, frames - begin);
    if (drawn) {
      if (noise) pink_fill(noise_now, n);
      else if (colours.white_heard) white_fill(noise_now, n);
      else brown_fill(noise_now, n);
      b.noise = noise_now;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (avx512)
      mix_fused_avx512(b, dest + 2 * begin, n);
    else
      mix_fused_avx2(b, dest + 2 * begin, n);
#else
    (void)avx512;
    mix_fused_scalar(b, dest + 2 * begin, n);
#endif
  }
  for (int k = 0; k < tones.count; k++) {
    tones.tone[k].ch->off1 = narrow_phase(fused[k].left);
    tones.tone[k].ch->off2 = narrow_phase(fused[k].right);
  }
}

// With `noise` clear no pink or spinning-noise voice can be heard: the
// noise is not drawn, and whatever the noise buffer holds is multiplied by
// amplitudes of 0.  `spin` asks for the history of earlier noise.
template <typename Acc>
void mix_frames(MixChunk<Acc>& c, int16_t* dest, int frames,
                const int32_t* mix, const SumStart& start, bool noise,
                bool spin, const ColourAmps& colours) {
  constexpr bool narrow = std::is_same_v<Acc, uint32_t>;
  const ToneList tones = list_tones();
  for (int begin = 0; begin < frames; begin += CHUNK_FRAMES) {
    int n = std::min(CHUNK_FRAMES, frames - begin);
    int32_t* noise_now = c.noise_buf + NOISE_LAGS;
    if (noise) pink_fill(noise_now, n);
    fill_dither(c.dither, n);
    if constexpr (narrow) {
      // The noise term waits for the finish.
      if (mix && start.mix_amp != 0) {
        start_mix_sums(mix + 2 * begin, start.mix_amp, c.sum, n);
        if (tones.count > 0) mix_tones<Acc, false>(tones, c.sum, n);
      } else if (tones.count > 0) {
        mix_tones<Acc, true>(tones, c.sum, n);
      } else {
        std::fill_n(c.sum, 2 * n, 0u);
      }
    } else {
      start_sums(start, mix ? mix + 2 * begin : nullptr, noise_now, c.sum, n);
      mix_tones<Acc, false>(tones, c.sum, n);
    }
    for (Channel& ch : channels) mix_other_channel(ch, c, n);
    // With 32-bit sums and no pink noise heard, the finish's noise term is
    // free: one colour rides on it (its amplitude taken modulo 2^32, as the
    // wrapping sums take every product), saving that colour a pass.
    int32_t finish_amp = static_cast<int32_t>(start.pink_amp);
    const bool ride = narrow && !noise;
    const bool white_rides = ride && colours.white_heard;
    const bool brown_rides = ride && !white_rides && colours.brown_heard;
    if (colours.white_heard) {
      if (white_rides) {
        white_fill(noise_now, n);
        finish_amp = static_cast<int32_t>(static_cast<uint32_t>(colours.white));
      } else {
        white_fill(c.white, n);
        add_noise(c.white, colours.white, c.sum, n);
      }
    }
    if (colours.brown_heard) {
      if (brown_rides) {
        brown_fill(noise_now, n);
        finish_amp = static_cast<int32_t>(static_cast<uint32_t>(colours.brown));
      } else {
        brown_fill(c.brown, n);
        add_noise(c.brown, colours.brown, c.sum, n);
      }
    }
    finish_chunk(c, finish_amp, dest + 2 * begin, n);
    if (spin)
      std::memmove(c.noise_buf, c.noise_buf + n, sizeof(int32_t) * NOISE_LAGS);
  }
}

template <typename Acc>
MixChunk<Acc>& chunk_with_history(bool spin) {
  // Kept off the stack of the worker thread (up to 11 KB).
  static MixChunk<Acc> chunk;
  if (spin) {
    pink_catch_up();
    // The 255 samples before this block, oldest first.
    for (int i = 0; i < NOISE_LAGS; i++)
      chunk.noise_buf[i] = noise_history[(noise_history_index + 1 + i) & 255];
  }
  return chunk;
}

// Whether the noise can be heard in this block: a pink or spinning-noise
// voice with an amplitude.  (Spinning noise of amplitude 0 still turns.)
bool noise_heard() {
  return std::any_of(std::begin(channels), std::end(channels), [](const Channel& ch) {
    return (ch.type == VOICE_PINK || ch.type == VOICE_SPIN) && ch.amp1 != 0;
  });
}

}  // namespace

int32_t iso_gate(int index) {
  const double pi = 3.141592653589793;
  if (index < ISO_GATE_EDGE)
    return static_cast<int32_t>(
        ISO_GATE_PEAK * 0.5 * (1 - std::cos(pi * index / ISO_GATE_EDGE)));
  if (index < ISO_GATE_LEN / 2) return ISO_GATE_PEAK;
  if (index < ISO_GATE_LEN / 2 + ISO_GATE_EDGE)
    return static_cast<int32_t>(
        ISO_GATE_PEAK * 0.5 *
        (1 + std::cos(pi * (index - ISO_GATE_LEN / 2) / ISO_GATE_EDGE)));
  return 0;
}

void synth_frames(int16_t* dest, int frames, const int32_t* mix,
                  int64_t mix_peak) {
  const bool noise = noise_heard();
  if (!noise) pink_skip(frames);
  // Only noise that is heard needs its history.
  const bool spin = noise && std::any_of(std::begin(channels), std::end(channels),
                                         [](const Channel& ch) { return ch.type == VOICE_SPIN; });
  // White and brown noise are skipped on their own, like pink noise.
  const ColourAmps colours = plan_colours();
  if (!colours.white_heard) white_skip(frames);
  if (!colours.brown_heard) brown_skip(frames);
  const SumStart start = plan_sum_start();
  if (sum_bound(start, mix, mix_peak) <= INT32_MAX) {
    if (one_pass_block(mix, start, noise, colours))
      mix_one_pass(chunk_with_history<uint32_t>(false), dest, frames, start, noise,
                   colours);
    else
      mix_frames(chunk_with_history<uint32_t>(spin), dest, frames, mix, start,
               noise, spin, colours);
  } else {
    mix_frames(chunk_with_history<int64_t>(spin), dest, frames, mix, start,
               noise, spin, colours);
  }
}

void pack_8bit(int16_t* samples, int count) {
  auto* bytes = reinterpret_cast<uint8_t*>(samples);
  // Byte k overwrites half of value k / 2, which has already been read.
  for (int k = 0; k < count; k++)
    bytes[k] = static_cast<uint8_t>((samples[k] >> 8) + 128);
}

void synth_block() {
  OutputState& out = output_state;
  const int32_t* mix = nullptr;
  if (mix_input_active) {
    int got = read_mix(out.mix_buf, out.block_samples);
    if (got == 0) {
      if (!settings.quiet) report("\nEnd of mix input audio stream");
      exit_program(0);
    }
    std::fill(out.mix_buf + got, out.mix_buf + out.block_samples, 0);
    mix = out.mix_buf;
  }
  // Without a mix source the mix buffer is all zeros; leaving it out adds
  // the same silence for free.  The producer's peak, read after the values,
  // bounds every one of them.
  synth_frames(out.sample_buf, out.block_samples / 2, mix,
               mix ? mix_input_peak() : -1);
  // Fades and the volume act on the 16-bit values, before any packing; a
  // fade that has reached silence cuts the block where it ended.
  const int frames =
      playback_gain_apply_block(out.sample_buf, out.block_samples / 2);
  if (!settings.bits16) pack_8bit(out.sample_buf, out.block_samples);
  if (frames == 0) return;

  uint64_t budget = settings.output_bytes;
  const int block_bytes = frames * out.frame_bytes;
  const uint64_t block = static_cast<uint64_t>(block_bytes);
  if (budget == 0) {
    write_block(out.sample_buf, block_bytes);
  } else if (budget > block) {
    write_block(out.sample_buf, block_bytes);
    settings.output_bytes = budget - block;
  } else {
    // The last block, cut to what is left (a budget equal to a block writes
    // the whole block).
    write_block(out.sample_buf, static_cast<int>(budget));
    exit_program(0);
  }
}
