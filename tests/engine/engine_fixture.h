// A fixture for the engine tests: the initial state of a run (settings,
// compensation, empty sequence, silent channels, fresh noise and dither),
// rings of periods built by hand, and voices written as in a sequence file.
#ifndef TRELVO_TESTS_ENGINE_ENGINE_FIXTURE_H_
#define TRELVO_TESTS_ENGINE_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "display/display.h"
#include "engine/channels.h"
#include "engine/colour_noise.h"
#include "engine/compensation.h"
#include "engine/sources.h"
#include "engine/synth.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "sequence/model.h"

constexpr int32_t HOUR_MS = 3600000;

/// A voice as a tone-spec writes it: amplitude in percent.
inline Voice voice(int type, double amp_percent, double carr = 0.0,
                   double res = 0.0) {
  return Voice{type, amp_percent * AMP_PER_PERCENT, carr, res};
}

/// A tone-set holding the given voices in slots 0, 1, ...; the rest off.
inline ToneSet tone_set(std::initializer_list<Voice> voices) {
  ToneSet set{};
  int slot = 0;
  for (const Voice& v : voices) set.voice[slot++] = v;
  return set;
}

/// The pink-noise generator as defined: every stage walked every sample.
struct ReferencePink {
  int32_t seed = 2;
  uint32_t counter = 0;
  int32_t value[9] = {};
  int32_t inc[9] = {};

  int32_t draw() {
    seed = (seed * 75) % 131074;
    return (seed - 65535) * 3276;
  }
  int32_t next() {
    uint32_t n = counter++;
    int32_t total = draw();
    int m = 0;
    while (m < 9 && ((n >> m) & 1)) m++;
    for (int k = 0; k < m; k++) {
      int32_t target = draw();
      inc[k] = (target - value[k]) / (1 << (k + 1));
      value[k] += inc[k];
      total += value[k];
    }
    for (int k = m; k < 9; k++) {
      value[k] += inc[k];
      total += value[k];
    }
    return total >> 12;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sine_table) build_sine_table();
    reset_settings();
    reset_compensation();
    reset_sequence_model();
    std::memset(channels, 0, sizeof channels);
    reset_pink_noise();
    reset_colour_noise();
    dither_state = 0;
    prev_status_len = 0;
    spin_limit_us = 127000000.0 / settings.rate;
    settings.quiet = 1;
  }
  void TearDown() override { reset_sequence_model(); }

  /// Starts the next round of a test that runs several: the state of a new
  /// run again (this frees the waveform tables of the round before).
  void start_round() { SetUp(); }

  /// Hands channel i to the sample loop as set-up would leave it: its type
  /// (in both the places the loop and the status line read it) and its
  /// integers.  Returns the channel for the fields a test sets on top.
  static Channel& set_channel(int i, int type, int32_t amp1 = 0,
                              int32_t amp2 = 0, int32_t inc1 = 0,
                              int32_t inc2 = 0) {
    Channel& ch = channels[i];
    ch.type = ch.voice.type = type;
    ch.amp1 = amp1;
    ch.amp2 = amp2;
    ch.inc1 = inc1;
    ch.inc2 = inc2;
    return ch;
  }

  /// Links fresh periods at the given times into a ring (in the order given)
  /// and makes the first one cur_period.  Tone-sets start all off.
  std::vector<Period*> make_ring(std::initializer_list<int32_t> times) {
    std::vector<Period*> ring;
    for (int32_t t : times) {
      auto* p = static_cast<Period*>(alloc_zeroed(sizeof(Period)));
      p->time = t;
      ring.push_back(p);
    }
    for (size_t i = 0; i < ring.size(); i++) {
      ring[i]->next = ring[(i + 1) % ring.size()];
      ring[(i + 1) % ring.size()]->prev = ring[i];
    }
    cur_period = ring.front();
    return ring;
  }

  /// One period covering the whole day that holds the tone-set throughout.
  Period* steady(const ToneSet& set) {
    Period* p = make_ring({0})[0];
    p->start = p->end = set;
    return p;
  }
};

#endif  // TRELVO_TESTS_ENGINE_ENGINE_FIXTURE_H_
