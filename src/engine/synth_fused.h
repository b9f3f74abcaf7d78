// The one-pass sample loop: for blocks whose voices are tones (binaural and
// waveform) and at most one noise term, each frame's sums go straight from
// the table reads to the dithered 16-bit sample without being stored.  The
// wide builds step 8 (AVX2) or 16 (AVX-512) frames per ear at once, one
// gather per ear and tone.  The sums are 32-bit and wrap, which the caller
// has made exact by bounding the amplitudes.
#ifndef TRELVO_ENGINE_SYNTH_FUSED_H_
#define TRELVO_ENGINE_SYNTH_FUSED_H_

#include <cstdint>

/// One tone of the one-pass loop: its table, its two phases and increments
/// in the loops' scaled form (fixed_point.h), one amplitude per ear.
struct FusedTone {
  const int32_t* table;
  uint32_t left, right, inc_left, inc_right;
  int32_t amp_left, amp_right;
};

/// What one call mixes: the tones (their phases carried on), a noise term
/// noise[f] x noise_amp in both ears (noise null when there is none), and
/// the dither generator, stepped once a frame.
struct FusedBlock {
  FusedTone* tones;
  int tone_count;
  const int32_t* noise;
  int32_t noise_amp;
  uint16_t* dither;
};

/// frames stereo frames into dest, one frame at a time: the reference the
/// wide builds match, and their tail.
void mix_fused_scalar(const FusedBlock& b, int16_t* dest, int frames);

#if defined(__x86_64__) || defined(__i386__)
/// The same on 8 frames at a time; needs AVX2.
void mix_fused_avx2(const FusedBlock& b, int16_t* dest, int frames);
/// The same on 16 frames at a time; needs AVX-512 F and BW.
void mix_fused_avx512(const FusedBlock& b, int16_t* dest, int frames);
#endif

#endif  // TRELVO_ENGINE_SYNTH_FUSED_H_
