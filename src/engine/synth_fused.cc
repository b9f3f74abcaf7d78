// The wide loops are compiled for their instruction sets with target
// attributes, so the rest of the program stays plain x86-64; synth_path
// decides at run time whether they may run.
#include "engine/synth_fused.h"

#include "engine/dither.h"
#include "engine/fixed_point.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
/// The jumps of 0 to 16 frames, worked out at compile time: a group's
/// first dither values come from the state in one multiply-add per lane.
struct DitherJumpTable {
  DitherJump jump[17];
};
constexpr DitherJumpTable make_jump_table() {
  DitherJumpTable t{};
  for (int f = 0; f <= 16; f++) t.jump[f] = dither_jump(f);
  return t;
}
constexpr DitherJumpTable kJumps = make_jump_table();

// The dither values of frames 0 to kLanes - 1 from state d.
template <int kLanes>
void dither_lanes(uint16_t d, uint16_t* out) {
  for (int f = 0; f < kLanes; f++)
    out[f] = static_cast<uint16_t>(uint32_t{kJumps.jump[f].mul} * d + kJumps.jump[f].add);
}
#endif

}  // namespace

void mix_fused_scalar(const FusedBlock& b, int16_t* dest, int frames) {
  uint16_t d = *b.dither;
  const uint32_t noise_amp = static_cast<uint32_t>(b.noise_amp);
  for (int f = 0; f < frames; f++) {
    uint32_t left = b.noise ? static_cast<uint32_t>(b.noise[f]) * noise_amp : 0;
    uint32_t right = left;
    for (int k = 0; k < b.tone_count; k++) {
      FusedTone& t = b.tones[k];
      t.left += t.inc_left;  // phases advance before they are used
      t.right += t.inc_right;
      left += static_cast<uint32_t>(t.table[t.left >> WIDE_INDEX_SHIFT]) *
              static_cast<uint32_t>(t.amp_left);
      right += static_cast<uint32_t>(t.table[t.right >> WIDE_INDEX_SHIFT]) *
               static_cast<uint32_t>(t.amp_right);
    }
    dest[2 * f] = dithered(static_cast<int32_t>(left), d);
    dest[2 * f + 1] = dithered(static_cast<int32_t>(right), d);
    d = dither_next(d);
  }
  *b.dither = d;
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// The tones' phase vectors live in arrays the compiler keeps in registers
// when the count is known (kTones > 0, the usual one or two voices) and on
// the stack otherwise, where the sums still stay in registers: nothing the
// loop stores can alias an amplitude or a phase.
template <int kTones>
__attribute__((target("avx2"))) void fused_avx2(const FusedBlock& b,
                                                int16_t* dest, int groups) {
  constexpr int LANES = 8;
  const int count = kTones > 0 ? kTones : b.tone_count;
  __m256i left[16], right[16], step_left[16], step_right[16], amp_left[16],
      amp_right[16];
  const __m256i lane_no = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
  for (int k = 0; k < count; k++) {
    const FusedTone& t = b.tones[k];
    left[k] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(t.left)),
                               _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(t.inc_left)), lane_no));
    right[k] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(t.right)),
                                _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(t.inc_right)), lane_no));
    step_left[k] = _mm256_set1_epi32(static_cast<int>(t.inc_left * LANES));
    step_right[k] = _mm256_set1_epi32(static_cast<int>(t.inc_right * LANES));
    amp_left[k] = _mm256_set1_epi32(t.amp_left);
    amp_right[k] = _mm256_set1_epi32(t.amp_right);
  }
  alignas(16) uint16_t d0[LANES];
  dither_lanes<LANES>(*b.dither, d0);
  __m128i dither = _mm_load_si128(reinterpret_cast<const __m128i*>(d0));
  constexpr DitherJump jump = dither_jump(LANES);
  const __m128i jump_mul = _mm_set1_epi16(static_cast<int16_t>(jump.mul));
  const __m128i jump_add = _mm_set1_epi16(static_cast<int16_t>(jump.add));
  const __m256i limit = _mm256_set1_epi32(0x7fff0001);
  const __m256i noise_amp = _mm256_set1_epi32(b.noise_amp);
  for (int g = 0; g < groups; g++) {
    __m256i l = _mm256_setzero_si256(), r = _mm256_setzero_si256();
    if (b.noise) {
      __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.noise + LANES * g));
      l = r = _mm256_mullo_epi32(n, noise_amp);
    }
    for (int k = 0; k < count; k++) {
      const int* table = b.tones[k].table;
      __m256i el = _mm256_i32gather_epi32(table, _mm256_srli_epi32(left[k], WIDE_INDEX_SHIFT), 4);
      __m256i er = _mm256_i32gather_epi32(table, _mm256_srli_epi32(right[k], WIDE_INDEX_SHIFT), 4);
      l = _mm256_add_epi32(l, _mm256_mullo_epi32(el, amp_left[k]));
      r = _mm256_add_epi32(r, _mm256_mullo_epi32(er, amp_right[k]));
      left[k] = _mm256_add_epi32(left[k], step_left[k]);
      right[k] = _mm256_add_epi32(right[k], step_right[k]);
    }
    __m256i d = _mm256_cvtepu16_epi32(dither);
    dither = _mm_add_epi16(_mm_mullo_epi16(dither, jump_mul), jump_add);
    l = _mm256_add_epi32(l, _mm256_and_si256(d, _mm256_cmpgt_epi32(limit, l)));
    r = _mm256_add_epi32(r, _mm256_and_si256(d, _mm256_cmpgt_epi32(limit, r)));
    // Left in the low half of each 32-bit lane, right in the high half:
    // the interleaved frames as they are stored.
    __m256i frames = _mm256_blend_epi16(_mm256_srli_epi32(l, 16), r, 0xaa);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + 2 * LANES * g), frames);
  }
  *b.dither = static_cast<uint16_t>(_mm_extract_epi16(dither, 0));
  const uint32_t frames = static_cast<uint32_t>(LANES * groups);
  for (int k = 0; k < count; k++) {
    b.tones[k].left += b.tones[k].inc_left * frames;
    b.tones[k].right += b.tones[k].inc_right * frames;
  }
}

// GCC 12's AVX-512 headers start vectors from _mm512_undefined, which its
// own -Wmaybe-uninitialized then reports inside the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <int kTones>
__attribute__((target("avx512f,avx512bw"))) void fused_avx512(
    const FusedBlock& b, int16_t* dest, int groups) {
  constexpr int LANES = 16;
  const int count = kTones > 0 ? kTones : b.tone_count;
  __m512i left[16], right[16], step_left[16], step_right[16], amp_left[16],
      amp_right[16];
  const __m512i lane_no =
      _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  for (int k = 0; k < count; k++) {
    const FusedTone& t = b.tones[k];
    left[k] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(t.left)),
                               _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(t.inc_left)), lane_no));
    right[k] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(t.right)),
                                _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(t.inc_right)), lane_no));
    step_left[k] = _mm512_set1_epi32(static_cast<int>(t.inc_left * LANES));
    step_right[k] = _mm512_set1_epi32(static_cast<int>(t.inc_right * LANES));
    amp_left[k] = _mm512_set1_epi32(t.amp_left);
    amp_right[k] = _mm512_set1_epi32(t.amp_right);
  }
  alignas(32) uint16_t d0[LANES];
  dither_lanes<LANES>(*b.dither, d0);
  __m256i dither = _mm256_load_si256(reinterpret_cast<const __m256i*>(d0));
  constexpr DitherJump jump = dither_jump(LANES);
  const __m256i jump_mul = _mm256_set1_epi16(static_cast<int16_t>(jump.mul));
  const __m256i jump_add = _mm256_set1_epi16(static_cast<int16_t>(jump.add));
  const __m512i limit = _mm512_set1_epi32(0x7fff0001);
  const __m512i noise_amp = _mm512_set1_epi32(b.noise_amp);
  for (int g = 0; g < groups; g++) {
    __m512i l = _mm512_setzero_si512(), r = _mm512_setzero_si512();
    if (b.noise) {
      __m512i n = _mm512_loadu_si512(b.noise + LANES * g);
      l = r = _mm512_mullo_epi32(n, noise_amp);
    }
    for (int k = 0; k < count; k++) {
      const int* table = b.tones[k].table;
      __m512i el = _mm512_i32gather_epi32(_mm512_srli_epi32(left[k], WIDE_INDEX_SHIFT), table, 4);
      __m512i er = _mm512_i32gather_epi32(_mm512_srli_epi32(right[k], WIDE_INDEX_SHIFT), table, 4);
      l = _mm512_add_epi32(l, _mm512_mullo_epi32(el, amp_left[k]));
      r = _mm512_add_epi32(r, _mm512_mullo_epi32(er, amp_right[k]));
      left[k] = _mm512_add_epi32(left[k], step_left[k]);
      right[k] = _mm512_add_epi32(right[k], step_right[k]);
    }
    __m512i d = _mm512_cvtepu16_epi32(dither);
    dither = _mm256_add_epi16(_mm256_mullo_epi16(dither, jump_mul), jump_add);
    l = _mm512_mask_add_epi32(l, _mm512_cmpgt_epi32_mask(limit, l), l, d);
    r = _mm512_mask_add_epi32(r, _mm512_cmpgt_epi32_mask(limit, r), r, d);
    __m512i frames = _mm512_mask_blend_epi16(0xaaaaaaaa, _mm512_srli_epi32(l, 16), r);
    _mm512_storeu_si512(dest + 2 * LANES * g, frames);
  }
  *b.dither = static_cast<uint16_t>(_mm256_extract_epi16(dither, 0));
  const uint32_t frames = static_cast<uint32_t>(LANES * groups);
  for (int k = 0; k < count; k++) {
    b.tones[k].left += b.tones[k].inc_left * frames;
    b.tones[k].right += b.tones[k].inc_right * frames;
  }
}

// Many tones: both ears of 8 frames in one 16-lane gather per tone (left
// in the low lanes, right in the high ones), half the gathers of two
// eight-lane ones.
template <int kTones>
__attribute__((target("avx512f,avx512bw"))) void fused_avx512_ears(
    const FusedBlock& b, int16_t* dest, int groups) {
  constexpr int FRAMES = 8;
  const int count = kTones > 0 ? kTones : b.tone_count;
  __m512i phase[16], step[16], amp[16];
  const __m512i lane_no =
      _mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8);
  const __mmask16 high = 0xff00;
  for (int k = 0; k < count; k++) {
    const FusedTone& t = b.tones[k];
    __m512i start = _mm512_mask_set1_epi32(_mm512_set1_epi32(static_cast<int>(t.left)), high,
                                           static_cast<int>(t.right));
    __m512i inc = _mm512_mask_set1_epi32(_mm512_set1_epi32(static_cast<int>(t.inc_left)), high,
                                         static_cast<int>(t.inc_right));
    phase[k] = _mm512_add_epi32(start, _mm512_mullo_epi32(inc, lane_no));
    step[k] = _mm512_slli_epi32(inc, 3);
    amp[k] = _mm512_mask_set1_epi32(_mm512_set1_epi32(t.amp_left), high, t.amp_right);
  }
  alignas(16) uint16_t d0[FRAMES];
  dither_lanes<FRAMES>(*b.dither, d0);
  __m128i dither = _mm_load_si128(reinterpret_cast<const __m128i*>(d0));
  constexpr DitherJump jump = dither_jump(FRAMES);
  const __m128i jump_mul = _mm_set1_epi16(static_cast<int16_t>(jump.mul));
  const __m128i jump_add = _mm_set1_epi16(static_cast<int16_t>(jump.add));
  const __m512i limit = _mm512_set1_epi32(0x7fff0001);
  const __m512i noise_amp = _mm512_set1_epi32(b.noise_amp);
  for (int g = 0; g < groups; g++) {
    __m512i sum = _mm512_setzero_si512();
    if (b.noise) {
      __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.noise + FRAMES * g));
      sum = _mm512_mullo_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(n), n, 1), noise_amp);
    }
    for (int k = 0; k < count; k++) {
      __m512i e = _mm512_i32gather_epi32(_mm512_srli_epi32(phase[k], WIDE_INDEX_SHIFT),
                                         b.tones[k].table, 4);
      sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(e, amp[k]));
      phase[k] = _mm512_add_epi32(phase[k], step[k]);
    }
    __m256i d8 = _mm256_cvtepu16_epi32(dither);
    __m512i d = _mm512_inserti64x4(_mm512_castsi256_si512(d8), d8, 1);
    dither = _mm_add_epi16(_mm_mullo_epi16(dither, jump_mul), jump_add);
    sum = _mm512_mask_add_epi32(sum, _mm512_cmpgt_epi32_mask(limit, sum), sum, d);
    __m256i l = _mm512_castsi512_si256(sum);
    __m256i r = _mm512_extracti64x4_epi64(sum, 1);
    __m256i frames = _mm256_blend_epi16(_mm256_srli_epi32(l, 16), r, 0xaa);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + 2 * FRAMES * g), frames);
  }
  *b.dither = static_cast<uint16_t>(_mm_extract_epi16(dither, 0));
  const uint32_t frames = static_cast<uint32_t>(FRAMES * groups);
  for (int k = 0; k < count; k++) {
    b.tones[k].left += b.tones[k].inc_left * frames;
    b.tones[k].right += b.tones[k].inc_right * frames;
  }
}

#pragma GCC diagnostic pop

template <int kLanes, void (*kAny)(const FusedBlock&, int16_t*, int),
          void (*kOne)(const FusedBlock&, int16_t*, int)>
void run_wide(const FusedBlock& b, int16_t* dest, int frames) {
  const int groups = frames / kLanes;
  if (groups > 0) (b.tone_count == 1 ? kOne : kAny)(b, dest, groups);
  const int done = kLanes * groups;
  FusedBlock rest = b;
  if (rest.noise) rest.noise += done;
  mix_fused_scalar(rest, dest + 2 * done, frames - done);
}

}  // namespace

void mix_fused_avx2(const FusedBlock& b, int16_t* dest, int frames) {
  run_wide<8, fused_avx2<0>, fused_avx2<1>>(b, dest, frames);
}

void mix_fused_avx512(const FusedBlock& b, int16_t* dest, int frames) {
  // With many tones the loop is bound by the gathers.  On the AMD EPYC this
  // was measured on, 16 frames of one ear per gather fetch slower than 8
  // (16 binaural voices: 40 against 37 us a block), and both ears of 8
  // frames in one gather are some 4-7 % faster again than two of 8 lanes;
  // with one or two tones the 16 frames win (by 40 % with one, 10 % with
  // two).  A table that fits the first-level cache made the gathers only
  // 5-8 % faster: it is their count, not the cache, that bounds the loop.
  if (b.tone_count > 2)
    run_wide<8, fused_avx512_ears<0>, fused_avx512_ears<0>>(b, dest, frames);
  else
    run_wide<16, fused_avx512<0>, fused_avx512<1>>(b, dest, frames);
}

#endif
