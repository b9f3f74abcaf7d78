// The palette's voices as they sound: isochronic and monaural tones, white
// and brown noise, measured in renders (spectra, envelopes, steps between
// samples), and the noise generators' skipping against a sample-by-sample
// walk.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/colour_noise.h"
#include "engine_fixture.h"
#include "support/test_support.h"

namespace {

constexpr int RATE = 44100;

/// A stereo render, one vector per ear, as doubles.
struct Render {
  std::vector<double> left, right;
};

class PaletteTest : public EngineTest {
 protected:
  // Plays the ring from clock `from_ms` for `frames` frames in blocks of
  // 1024, setting the channels up before every block as the run loop does.
  Render play(int32_t from_ms, int frames) {
    Render r;
    const int block = 1024;
    std::vector<int16_t> out(2 * block);
    for (int done = 0; done < frames; done += block) {
      now_ms = from_ms + static_cast<int32_t>(int64_t{done} * 1000 / RATE);
      setup_channels(false);
      int n = std::min(block, frames - done);
      synth_frames(out.data(), n, nullptr);
      for (int f = 0; f < n; f++) {
        r.left.push_back(out[2 * f]);
        r.right.push_back(out[2 * f + 1]);
      }
    }
    return r;
  }
  Render play_steady(const ToneSet& set, int frames) {
    steady(set);
    return play(0, frames);
  }
};

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; k++) {
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        wk *= w;
      }
    }
  }
}

/// The power spectrum of x, Hann-windowed segments of `size` averaged
/// (Welch); bin k is k x RATE / size Hz.
std::vector<double> spectrum(const std::vector<double>& x, size_t size) {
  std::vector<double> power(size / 2, 0.0);
  int segments = 0;
  for (size_t at = 0; at + size <= x.size(); at += size / 2, segments++) {
    std::vector<std::complex<double>> seg(size);
    for (size_t i = 0; i < size; i++) {
      double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size);
      seg[i] = x[at + i] * w;
    }
    fft(seg);
    for (size_t k = 0; k < size / 2; k++) power[k] += std::norm(seg[k]);
  }
  for (double& p : power) p /= segments;
  return power;
}

/// Mean power per bin between lo and hi Hz.
double band_density(const std::vector<double>& power, size_t size, double lo,
                    double hi) {
  size_t a = static_cast<size_t>(std::ceil(lo * size / RATE));
  size_t b = static_cast<size_t>(std::floor(hi * size / RATE));
  double sum = 0;
  for (size_t k = a; k < b; k++) sum += power[k];
  return sum / static_cast<double>(b - a);
}

/// Power at f Hz: the bins within `half` Hz of it (a Hann window spreads a
/// tone over four bins, +-1.35 Hz at 44100 / 65536 Hz a bin).
double tone_power(const std::vector<double>& power, size_t size, double f,
                  double half = 1.5) {
  return band_density(power, size, f - half, f + half) * (2 * half * size / RATE);
}

double db(double ratio) { return 10 * std::log10(ratio); }

double rms(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return std::sqrt(s / static_cast<double>(x.size()));
}

double largest_step(const std::vector<double>& x) {
  double step = 0;
  for (size_t i = 1; i < x.size(); i++)
    step = std::max(step, std::fabs(x[i] - x[i - 1]));
  return step;
}

/// The envelope: the peak magnitude over each window of `window` frames.
std::vector<double> envelope(const std::vector<double>& x, size_t window) {
  std::vector<double> env;
  for (size_t at = 0; at + window <= x.size(); at += window) {
    double peak = 0;
    for (size_t i = at; i < at + window; i++) peak = std::max(peak, std::fabs(x[i]));
    env.push_back(peak);
  }
  return env;
}

/// The strongest frequency of an envelope sampled at env_rate Hz, between
/// lo and hi Hz, read from its spectrum (mean removed).
double envelope_rate(std::vector<double> env, double env_rate, double lo,
                     double hi) {
  double mean = 0;
  for (double v : env) mean += v;
  mean /= static_cast<double>(env.size());
  size_t size = 1;
  while (size < 8 * env.size()) size <<= 1;  // zero-padded for a finer grid
  std::vector<std::complex<double>> a(size);
  for (size_t i = 0; i < env.size(); i++) a[i] = env[i] - mean;
  fft(a);
  double best_f = 0, best = -1;
  for (size_t k = 1; k < size / 2; k++) {
    double f = k * env_rate / size;
    if (f < lo || f > hi) continue;
    if (std::norm(a[k]) > best) {
      best = std::norm(a[k]);
      best_f = f;
    }
  }
  return best_f;
}

TEST_F(PaletteTest, IsochronicToneIsTheCarrierGatedAtThePulseRate) {
  // The rate's sign is ignored: -10 pulses as +10 does.
  for (double rate : {10.0, -10.0}) {
    SCOPED_TRACE(rate);
    start_round();
    const size_t size = 65536;
    Render r = play_steady(tone_set({voice(VOICE_ISOCHRONIC, 50, 400, rate)}), 4 * size);
    EXPECT_EQ(r.left, r.right);
    std::vector<double> p = spectrum(r.left, size);
    // A gate on for half of each pulse has odd harmonics only: sidebands
    // at carrier +- 1 and 3 pulse rates, next to nothing at +- 2, and the
    // carrier itself (the gate's mean) strongest.
    double carrier = tone_power(p, size, 400);
    for (double k : {1.0, 3.0}) {
      for (double side : {-1.0, 1.0}) {
        double f = 400 + side * k * 10;
        double rel = db(tone_power(p, size, f) / carrier);
        EXPECT_LT(rel, -3) << f << " Hz";
        EXPECT_GT(rel, k == 1 ? -12 : -30) << f << " Hz";
        // Between the sidebands the spectrum is empty (down to the
        // window's own leakage).
        EXPECT_LT(db(tone_power(p, size, f - side * 5, 1) / carrier), -45) << f << " Hz";
      }
    }
    EXPECT_LT(db(tone_power(p, size, 420) / carrier), -40);
    EXPECT_LT(db(tone_power(p, size, 380) / carrier), -40);

    // The envelope repeats every 1/10 s, and the pulse reaches the
    // amplitude: 50 % of full scale.
    std::vector<double> env = envelope(r.left, 147);  // 3.3 ms windows
    EXPECT_NEAR(envelope_rate(env, RATE / 147.0, 2, 40), 10.0, 0.1);
    double peak = *std::max_element(env.begin(), env.end());
    EXPECT_NEAR(peak, 0.5 * 32767, 40);
    // Silent between pulses.
    EXPECT_LT(*std::min_element(env.begin() + 30, env.end()), 2);
  }
}

TEST_F(PaletteTest, IsochronicEdgesAreNoSteeperThanTheCarrierItself) {
  // A hard gate would jump by up to the whole amplitude at its edges.  The
  // raised-cosine edges keep every step within what the steady carrier
  // takes anyway (the gate's own slope adds a little at fast pulses).
  struct Case {
    double carrier, rate;
  } cases[] = {{200, 10}, {100, 40}, {400, 2}, {60, 7.83}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carrier);
    start_round();
    Render iso = play_steady(tone_set({voice(VOICE_ISOCHRONIC, 80, c.carrier, c.rate)}), RATE);
    start_round();
    Render tone = play_steady(tone_set({voice(VOICE_BINAURAL, 80, c.carrier, 0)}), RATE);
    double own = largest_step(tone.left);
    EXPECT_LE(largest_step(iso.left), 1.3 * own + 2);
  }
}

TEST_F(PaletteTest, MonauralBeatIsTheSameInBothEarsAndBeatsInTheSum) {
  Render r = play_steady(tone_set({voice(VOICE_MONAURAL, 60, 300, 10)}), 4 * RATE);
  EXPECT_EQ(r.left, r.right);
  const size_t size = 65536;
  std::vector<double> p = spectrum(r.left, size);
  // The two tones at 305 and 295 Hz, equally strong, nothing at 300.
  double upper = tone_power(p, size, 305), lower = tone_power(p, size, 295);
  EXPECT_NEAR(db(upper / lower), 0, 0.5);
  EXPECT_LT(db(tone_power(p, size, 300) / upper), -45);
  // Their sum swells and fades 10 times a second, from silence to the
  // amplitude (each tone at half of it).
  std::vector<double> env = envelope(r.left, 147);
  EXPECT_NEAR(envelope_rate(env, RATE / 147.0, 1, 40), 10.0, 0.1);
  EXPECT_NEAR(*std::max_element(env.begin(), env.end()), 0.6 * 32767, 60);
  // (A 3.3 ms window at the null still catches a tenth of the peak.)
  EXPECT_LT(*std::min_element(env.begin(), env.end()), 0.6 * 32767 * 0.1);
  // A binaural beat of the same values, by contrast, has a steady level in
  // each ear.
  start_round();
  Render b = play_steady(tone_set({voice(VOICE_BINAURAL, 60, 300, 10)}), RATE);
  std::vector<double> benv = envelope(b.left, 147);
  EXPECT_GT(*std::min_element(benv.begin(), benv.end()), 0.6 * 32767 * 0.95);
}

TEST_F(PaletteTest, WhiteNoiseIsFlatAndBrownFallsSixDecibelsAnOctave) {
  const size_t size = 8192;
  Render white = play_steady(tone_set({voice(VOICE_WHITE, 20)}), 16 * RATE);
  EXPECT_EQ(white.left, white.right);
  start_round();
  Render brown = play_steady(tone_set({voice(VOICE_BROWN, 20)}), 16 * RATE);
  EXPECT_EQ(brown.left, brown.right);
  std::vector<double> pw = spectrum(white.left, size);
  std::vector<double> pb = spectrum(brown.left, size);
  // Octave bands from 50 Hz: white's density stays within 1.5 dB of its
  // mean; brown's drops by 6 dB from each band to the next, 100 Hz to 4 kHz.
  double mean_white = band_density(pw, size, 50, 16000);
  for (double lo = 50; lo < 16000; lo *= 2) {
    double hi = std::min(2 * lo, 16000.0);
    EXPECT_NEAR(db(band_density(pw, size, lo, hi) / mean_white), 0, 1.5) << lo << " Hz";
  }
  for (double lo = 100; lo < 4000; lo *= 2) {
    double drop = db(band_density(pb, size, 2 * lo, 4 * lo) /
                     band_density(pb, size, lo, 2 * lo));
    EXPECT_NEAR(drop, -6, 1.5) << lo << " Hz";
  }
}

TEST_F(PaletteTest, BrownNoiseIsAsLoudAsPinkAtTheSameAmplitude) {
  Render brown = play_steady(tone_set({voice(VOICE_BROWN, 20)}), 8 * RATE);
  start_round();
  Render pink = play_steady(tone_set({voice(VOICE_PINK, 20)}), 8 * RATE);
  EXPECT_NEAR(db(rms(brown.left) * rms(brown.left) / (rms(pink.left) * rms(pink.left))), 0, 1);
  // Nor does it wander off: a minute in, it stays well inside full scale.
  start_round();
  Render full = play_steady(tone_set({voice(VOICE_BROWN, 100)}), 60 * RATE);
  double peak = 0, sum = 0;
  for (double v : full.left) {
    peak = std::max(peak, std::fabs(v));
    sum += v;
  }
  EXPECT_LT(peak, 32000);
  EXPECT_LT(std::fabs(sum / full.left.size()), 0.05 * rms(full.left));
}

TEST_F(PaletteTest, NoiseColoursAreTheirOwnAndLeavePinkAlone) {
  // Pink noise sounds the same with white and brown noise beside it,
  // heard or not, as without them.
  Render alone = play_steady(tone_set({voice(VOICE_PINK, 20)}), RATE / 2);
  start_round();
  Render with = play_steady(
      tone_set({voice(VOICE_PINK, 20), voice(VOICE_WHITE, 0), voice(VOICE_BROWN, 0)}), RATE / 2);
  EXPECT_EQ(alone.left, with.left);
  // Two white voices play one noise: 12.5 % + 12.5 % is 25 %, sample for
  // sample; white and brown at once are two noises, not one.
  start_round();
  Render one = play_steady(tone_set({voice(VOICE_WHITE, 25)}), RATE / 4);
  start_round();
  Render two = play_steady(tone_set({voice(VOICE_WHITE, 12.5), voice(VOICE_WHITE, 12.5)}), RATE / 4);
  EXPECT_EQ(one.left, two.left);
  std::vector<int32_t> w(4096), b(4096);
  reset_colour_noise();
  white_fill(w.data(), 4096);
  brown_fill(b.data(), 4096);
  double dot = 0, ww = 0, bb = 0;
  for (int i = 1; i < 4096; i++) {
    double dw = w[i], db_ = b[i] - b[i - 1];  // brown's steps are its white
    dot += dw * db_;
    ww += dw * dw;
    bb += db_ * db_;
  }
  EXPECT_LT(std::fabs(dot / std::sqrt(ww * bb)), 0.1);
}

/// The generators as described, one step a sample, from process start.
struct ReferenceColours {
  uint32_t white = 1, brown = 0x9e3779b9u;
  int32_t level = 0;
  static uint32_t next(uint32_t x) { return x * 1664525u + 1013904223u; }
  int32_t white_next() {
    white = next(white);
    return static_cast<int32_t>(white) >> 12;
  }
  int32_t brown_next() {
    brown = next(brown);
    int64_t l = int64_t{level} - (level >> 8) + (static_cast<int32_t>(brown) >> 16);
    level = static_cast<int32_t>(std::clamp<int64_t>(l, -(32769 << 8), 32769 << 8));
    return static_cast<int32_t>(std::clamp<int64_t>((3 * int64_t{level}) >> 3, -524287, 524287));
  }
};

TEST_F(PaletteTest, SkippedNoiseComesBackAsIfDrawn) {
  // Skips shorter than, about and far beyond what the brown catch-up walks;
  // each followed by a short draw that must match the reference's.
  const int64_t skips[] = {0, 1, 255, 16383, 16384, 16385, 40000, 1000003, 10000000, 3};
  ReferenceColours ref;
  reset_colour_noise();
  std::vector<int32_t> w(300), b(300);
  for (int64_t skip : skips) {
    SCOPED_TRACE(skip);
    white_skip(skip);
    brown_skip(skip);
    for (int64_t i = 0; i < skip; i++) {
      ref.white_next();
      ref.brown_next();
    }
    white_fill(w.data(), 300);
    brown_fill(b.data(), 300);
    for (int i = 0; i < 300; i++) {
      ASSERT_EQ(w[i], ref.white_next()) << i;
      ASSERT_EQ(b[i], ref.brown_next()) << i;
    }
  }
}

TEST_F(PaletteTest, UnheardNoiseInARunComesBackAsIfDrawn) {
  // Brown noise faded out to silence, then in again: the render after the
  // silent stretch is the reference noise at that point, dithered.
  std::vector<Period*> ring = make_ring({0, 1000, 3000});
  ring[0]->start = ring[0]->end = tone_set({voice(VOICE_BROWN, 30), voice(VOICE_WHITE, 30)});
  ring[1]->start = ring[1]->end = tone_set({voice(VOICE_BROWN, 0), voice(VOICE_WHITE, 0)});
  ring[2]->start = ring[2]->end = tone_set({voice(VOICE_BROWN, 30), voice(VOICE_WHITE, 30)});
  const int frames = 4 * RATE;
  Render r = play(0, frames);
  ReferenceColours ref;
  uint32_t d = 0;
  const int32_t amp = static_cast<int32_t>(30 * AMP_PER_PERCENT);
  int checked = 0;
  for (int f = 0; f < frames; f++) {
    int32_t bn = ref.brown_next(), wn = ref.white_next();
    int32_t dither = static_cast<int32_t>(d);
    d = (d * 26125 - 3233) & 0xffff;
    // Only whole blocks after the silence starts to lift are checked.
    if (f < 3 * RATE + 2048) continue;
    int32_t sum = bn * amp + wn * amp + dither;
    ASSERT_EQ(r.left[f], sum >> 16) << f;
    checked++;
  }
  EXPECT_GT(checked, RATE / 2);
}

TEST_F(PaletteTest, IsochronicSlidesMoveCarrierAndRateAndFadeAgainstOtherKinds) {
  // Two isochronic voices slide into each other: halfway, the pulse rate
  // and the carrier are halfway too.
  std::vector<Period*> ring = make_ring({0, 20000});
  ring[0]->start = tone_set({voice(VOICE_ISOCHRONIC, 50, 200, 4)});
  ring[0]->end = tone_set({voice(VOICE_ISOCHRONIC, 50, 400, 12)});
  ring[1]->start = ring[1]->end = ring[0]->end;
  Render mid = play(9000, 2 * RATE);  // 9 s to 11 s: around 300 Hz, 8 Hz
  const size_t size = 65536;
  std::vector<double> p = spectrum(mid.left, size);
  double best_f = 0, best = 0;
  for (size_t k = 1; k < size / 2; k++)
    if (p[k] > best) best = p[k], best_f = k * double{RATE} / size;
  EXPECT_NEAR(best_f, 300, 3);
  std::vector<double> env = envelope(mid.left, 147);
  EXPECT_NEAR(envelope_rate(env, RATE / 147.0, 2, 40), 8.0, 0.3);
}

TEST_F(PaletteTest, AcrossKindsAnIsochronicToneFadesThroughSilence) {
  // A 20 s cross-fade at 00:01.  Into a binaural tone the isochronic tone
  // fades out to silence at the boundary and the new tone fades in; into
  // another isochronic tone with "=" on both sides it glides, at full level
  // throughout.  Peaks over 0.1 s windows, longer than a pulse.
  struct Case {
    const char* text;
    bool silent_at_boundary;
  } cases[] = {
      {"-F 20000\na: iso200+10/30\nb: 200+10/30\n00:00 a\n00:01 b\n", true},
      {"-F 20000\na: iso200+10/30\nb: iso300+6/30\n00:00 -= a\n00:01 =- b\n", false},
      {"-F 20000\na: mono200+10/30\nb: 200+10/30\n00:00 a\n00:01 b\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    start_round();
    RunEnd end = read_sequence_text(c.text);
    ASSERT_FALSE(end.exited) << end.message;
    Render r = play(45000, 30 * RATE);  // 00:00:45 to 00:01:15
    std::vector<double> env = envelope(r.left, RATE / 10);
    double at_boundary = std::max(env[149], env[150]);
    EXPECT_GT(env[0], 0.3 * 32767 * 0.95);    // before the fade
    EXPECT_GT(env[299], 0.3 * 32767 * 0.95);  // after it
    if (c.silent_at_boundary)
      EXPECT_LT(at_boundary, 0.3 * 32767 * 0.02);
    else
      EXPECT_GT(at_boundary, 0.3 * 32767 * 0.95);
  }
}

TEST_F(PaletteTest, CompensationWeighsIsoAndMonoByTheirCarrier) {
  // 2.0 at 100 Hz and below, 1.0 from 200 Hz: an isochronic voice at 100 Hz
  // plays twice as loud, at 150 Hz 1.5 times; a monaural beat around
  // 150 Hz takes the carrier's factor for both its tones.
  parse_comp_spec("100=2,200=1");
  struct Case {
    int type;
    double carr, beat;
    int32_t amp1;
  } cases[] = {
      {VOICE_ISOCHRONIC, 100, 10, 1638},  // 20 % x 2
      {VOICE_ISOCHRONIC, 150, 10, 1228},  // 20 % x 1.5
      {VOICE_ISOCHRONIC, 300, 10, 819},
      {VOICE_MONAURAL, 150, 40, 614},     // half of 20 % x 1.5
      {VOICE_MONAURAL, 300, 40, 409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carr);
    steady(tone_set({voice(c.type, 20, c.carr, c.beat)}));
    now_ms = 0;
    setup_channels(false);
    EXPECT_EQ(channels[0].amp1, c.amp1);
    reset_sequence_model();
  }
  // And they count with the binaural voices when the sum is limited: an
  // iso voice of 60 % at factor 1 leaves pink noise of 60 % with 40 %.
  steady(tone_set({voice(VOICE_ISOCHRONIC, 60, 300, 10), voice(VOICE_PINK, 60)}));
  now_ms = 0;
  setup_channels(false);
  EXPECT_NEAR(channels[0].voice.amp, 60 * AMP_PER_PERCENT, 1e-9);
  EXPECT_NEAR(channels[1].voice.amp, 40 * AMP_PER_PERCENT, 1e-9);
}

}  // namespace
