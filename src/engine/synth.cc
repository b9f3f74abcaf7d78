// The one per-sample loop of the system.  A block is mixed in chunks that
// stay in the first-level cache: the chunk's pink noise is drawn first, then
// each sounding channel adds its whole chunk into 64-bit left and right
// sums, then the sums are saturated to 32 bits, dithered and cut to 16 bits.
// Channel by channel rather than frame by frame keeps each inner loop free
// of the type dispatch; the sums are exact, so the order of the additions
// does not change a single sample.
#include "engine/synth.h"

#include <algorithm>
#include <cstring>

#include "engine/channels.h"
#include "engine/fixed_point.h"
#include "engine/sources.h"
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

/// The working set of one chunk: the noise (preceded by the older samples
/// that spinning noise reads) and the exact left and right sums.
struct MixChunk {
  int32_t noise_buf[NOISE_LAGS + CHUNK_FRAMES];
  int64_t left[CHUNK_FRAMES];
  int64_t right[CHUNK_FRAMES];
};

inline int32_t table_entry(const int32_t* table, uint32_t phase) {
  return table[phase >> PHASE_INDEX_SHIFT];
}

void mix_binaural(Channel& ch, MixChunk& c, int n) {
  const int32_t* sine = sine_table;
  uint32_t o1 = ch.off1, o2 = ch.off2;
  const int32_t i1 = ch.inc1, i2 = ch.inc2;
  const int64_t a1 = ch.amp1, a2 = ch.amp2;
  for (int f = 0; f < n; f++) {
    o1 = advance_phase(o1, i1);
    c.left[f] += table_entry(sine, o1) * a1;
    o2 = advance_phase(o2, i2);
    c.right[f] += table_entry(sine, o2) * a2;
  }
  ch.off1 = static_cast<int32_t>(o1);
  ch.off2 = static_cast<int32_t>(o2);
}

void mix_waveform(Channel& ch, const int32_t* table, MixChunk& c, int n) {
  uint32_t o1 = ch.off1, o2 = ch.off2;
  const int32_t i1 = ch.inc1, i2 = ch.inc2;
  const int64_t a = ch.amp1;  // one amplitude for both ears
  for (int f = 0; f < n; f++) {
    o1 = advance_phase(o1, i1);
    c.left[f] += table_entry(table, o1) * a;
    o2 = advance_phase(o2, i2);
    c.right[f] += table_entry(table, o2) * a;
  }
  ch.off1 = static_cast<int32_t>(o1);
  ch.off2 = static_cast<int32_t>(o2);
}

void mix_pink(const Channel& ch, MixChunk& c, int n) {
  const int32_t* noise = c.noise_buf + NOISE_LAGS;
  const int64_t a = ch.amp1;
  for (int f = 0; f < n; f++) {
    int64_t v = noise[f] * a;
    c.left[f] += v;
    c.right[f] += v;
  }
}

// The current amplitude off2 sounds until it decays to 0; every
// rate / 20 + 1 samples it loses a twelfth of itself, plus one.
void mix_bell(Channel& ch, MixChunk& c, int n) {
  const int32_t* sine = sine_table;
  int32_t amp = ch.off2;
  int32_t countdown = ch.inc2;
  uint32_t o1 = ch.off1;
  const int32_t i1 = ch.inc1;
  const int32_t reload = settings.rate / 20;
  for (int f = 0; f < n && amp != 0; f++) {
    o1 = advance_phase(o1, i1);
    int64_t v = static_cast<int64_t>(table_entry(sine, o1)) * amp;
    c.left[f] += v;
    c.right[f] += v;
    countdown = static_cast<int32_t>(static_cast<uint32_t>(countdown) - 1);
    if (countdown < 0) {
      countdown = reload;
      amp = amp - amp / 12 - 1;
    }
  }
  ch.off1 = static_cast<int32_t>(o1);
  ch.off2 = amp;
  ch.inc2 = countdown;
}

// The two ears hear the same noise displaced in opposite directions around
// the sample drawn 127 frames earlier; the swing s is in samples.
void mix_spin(Channel& ch, MixChunk& c, int n) {
  const int32_t* sine = sine_table;
  const int32_t* noise = c.noise_buf + NOISE_LAGS;
  uint32_t o1 = ch.off1;
  const int32_t i1 = ch.inc1;
  const int64_t swing = ch.inc2;
  const int64_t a = ch.amp1;
  for (int f = 0; f < n; f++) {
    o1 = advance_phase(o1, i1);
    int64_t s = (table_entry(sine, o1) * swing) >> 24;
    // Read as the history ring is: lags are taken modulo its 256 entries.
    int lag_left = static_cast<int>((127 - s) & 255);
    int lag_right = static_cast<int>((127 + s) & 255);
    c.left[f] += noise[f - lag_left] * a;
    c.right[f] += noise[f - lag_right] * a;
  }
  ch.off1 = static_cast<int32_t>(o1);
}

void mix_input_voice(const Channel& ch, const int32_t* mix, MixChunk& c,
                     int n) {
  const int64_t a = ch.amp1;
  for (int f = 0; f < n; f++) {
    c.left[f] += mix[2 * f] * a;
    c.right[f] += mix[2 * f + 1] * a;
  }
}

void start_sums(const int32_t* mix, MixChunk& c, int n) {
  if (mix && !mix_voice_used) {
    for (int f = 0; f < n; f++) {
      c.left[f] = static_cast<int64_t>(mix[2 * f]) * 4096;
      c.right[f] = static_cast<int64_t>(mix[2 * f + 1]) * 4096;
    }
  } else {
    std::fill_n(c.left, n, 0);
    std::fill_n(c.right, n, 0);
  }
}

void mix_channel(Channel& ch, const int32_t* mix, MixChunk& c, int n) {
  switch (ch.type) {
    case VOICE_OFF:
      return;
    case VOICE_BINAURAL:
      mix_binaural(ch, c, n);
      return;
    case VOICE_PINK:
      mix_pink(ch, c, n);
      return;
    case VOICE_BELL:
      if (ch.off2 != 0) mix_bell(ch, c, n);
      return;
    case VOICE_SPIN:
      mix_spin(ch, c, n);
      return;
    case VOICE_MIX:
      if (mix) mix_input_voice(ch, mix, c, n);
      return;
    default:
      if (ch.type <= VOICE_WAVE_FIRST && ch.type >= VOICE_WAVE_LAST) {
        // A waveform without a table has nothing to play.
        const WaveTable* table = wave_tables[VOICE_WAVE_FIRST - ch.type];
        if (table) mix_waveform(ch, table->sample, c, n);
      }
      return;
  }
}

inline int16_t finish_sample(int64_t sum, int32_t dither) {
  // Loud sequences clip rather than wrap into noise.
  int64_t v = std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX);
  // Above 0x7fff0000 the dither could overflow, so it is skipped there.
  if (v <= 0x7fff0000) v += dither;
  return static_cast<int16_t>(v >> 16);
}

void finish_chunk(const MixChunk& c, int16_t* dest, int n) {
  uint32_t state = dither_state;
  for (int f = 0; f < n; f++) {
    int32_t d = static_cast<int32_t>(state);
    state = (state * 26125u - 3233u) & 0xffffu;
    dest[2 * f] = finish_sample(c.left[f], d);
    dest[2 * f + 1] = finish_sample(c.right[f], d);
  }
  dither_state = static_cast<uint16_t>(state);
}

}  // namespace

void synth_frames(int16_t* dest, int frames, const int32_t* mix) {
  static MixChunk chunk;  // 16 KB: kept off the stack of the worker thread
  MixChunk& c = chunk;
  bool spin = std::any_of(std::begin(channels), std::end(channels),
                          [](const Channel& ch) { return ch.type == VOICE_SPIN; });
  if (spin) {
    // The 255 samples before this block, oldest first.
    for (int i = 0; i < NOISE_LAGS; i++)
      c.noise_buf[i] = noise_history[(noise_history_index + 1 + i) & 255];
  }
  for (int start = 0; start < frames; start += CHUNK_FRAMES) {
    int n = std::min(CHUNK_FRAMES, frames - start);
    const int32_t* chunk_mix = mix ? mix + 2 * start : nullptr;
    pink_fill(c.noise_buf + NOISE_LAGS, n);
    start_sums(chunk_mix, c, n);
    for (Channel& ch : channels) mix_channel(ch, chunk_mix, c, n);
    finish_chunk(c, dest + 2 * start, n);
    if (spin)
      std::memmove(c.noise_buf, c.noise_buf + n, sizeof(int32_t) * NOISE_LAGS);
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
  // the same silence for free.
  synth_frames(out.sample_buf, out.block_samples / 2, mix);
  if (!settings.bits16) pack_8bit(out.sample_buf, out.block_samples);

  uint64_t budget = settings.output_bytes;
  const uint64_t block = static_cast<uint64_t>(out.block_bytes);
  if (budget == 0) {
    write_block(out.sample_buf, out.block_bytes);
  } else if (budget > block) {
    write_block(out.sample_buf, out.block_bytes);
    settings.output_bytes = budget - block;
  } else {
    // The last block, cut to what is left (a budget equal to a block writes
    // the whole block).
    write_block(out.sample_buf, static_cast<int>(budget));
    exit_program(0);
  }
}
