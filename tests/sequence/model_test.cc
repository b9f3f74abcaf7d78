/*
 * Checks the sequence model as a whole: when two tone-sets count as equal, that a reset empties
 * the shared state, and that reading one file twice builds the same model. The equality cases need
 * no fixture, since they compare tone-sets built on the spot. The other tests fill the global
 * definitions, waveform tables and period ring through the parser, then inspect them directly or
 * as text.
 */
#include <gtest/gtest.h>

#include "sequence/model.h"
#include "sequence_fixture.h"

namespace {

// The other slots stay zeroed, so two sets built with the same slot can differ only in the voice
// passed in.
ToneSet with_voice(Voice v, int slot = 0) {
  ToneSet set{};
  set.voice[slot] = v;
  return set;
}

/// Two voices and whether tone-sets holding them compare equal.
struct EqualCase {
  const char* what;
  // The braces in the table fill type, amp, carr and res, in that order.
  Voice a, b;
  bool equal;
};

TEST(TonesetEqual, ComparesOnlyTheValuesEachTypeUses) {
  // A negative type selects a waveform, so -1 and -2 differ although their other values match. Amp
  // is compared even for voices that are off, which makes 5 and 6 unequal there.
  const EqualCase cases[] = {
      {"pink ignores carr and res", {VOICE_PINK, 100, 1, 2}, {VOICE_PINK, 100, 5, 6}, true},
      {"pink amp differs", {VOICE_PINK, 100, 0, 0}, {VOICE_PINK, 101, 0, 0}, false},
      {"mix ignores carr", {VOICE_MIX, 100, 1, 0}, {VOICE_MIX, 100, 2, 0}, true},
      {"bell ignores res", {VOICE_BELL, 100, 400, 1}, {VOICE_BELL, 100, 400, 2}, true},
      {"bell carr differs", {VOICE_BELL, 100, 400, 0}, {VOICE_BELL, 100, 401, 0}, false},
      {"beat sign matters", {VOICE_BINAURAL, 100, 200, 10}, {VOICE_BINAURAL, 100, 200, -10}, false},
      {"+0 equals -0", {VOICE_BINAURAL, 100, 200, 0.0}, {VOICE_BINAURAL, 100, 200, -0.0}, true},
      {"spin res differs", {VOICE_SPIN, 100, 300, 0.2}, {VOICE_SPIN, 100, 300, 0.3}, false},
      {"off voices with stale amp", {VOICE_OFF, 5, 0, 0}, {VOICE_OFF, 6, 0, 0}, false},
      {"types differ", {VOICE_PINK, 100, 0, 0}, {VOICE_MIX, 100, 0, 0}, false},
      {"different waveforms", {-1, 100, 200, 4}, {-2, 100, 200, 4}, false},
      {"same waveform", {-8, 100, 200, 4}, {-8, 100, 200, 4}, true},
      {"white ignores carr and res", {VOICE_WHITE, 100, 1, 2}, {VOICE_WHITE, 100, 3, 4}, true},
      {"brown amp differs", {VOICE_BROWN, 100, 0, 0}, {VOICE_BROWN, 101, 0, 0}, false},
      {"white is not brown", {VOICE_WHITE, 100, 0, 0}, {VOICE_BROWN, 100, 0, 0}, false},
      {"iso rate sign matters", {VOICE_ISOCHRONIC, 100, 200, 10}, {VOICE_ISOCHRONIC, 100, 200, -10}, false},
      {"mono carr differs", {VOICE_MONAURAL, 100, 200, 4}, {VOICE_MONAURAL, 100, 201, 4}, false},
  };
  for (const EqualCase& c : cases) {
    EXPECT_EQ(toneset_equal(with_voice(c.a), with_voice(c.b)), c.equal) << c.what;
    // The last slot counts as much as the first.
    EXPECT_EQ(toneset_equal(with_voice(c.a, 15), with_voice(c.b, 15)), c.equal)
        << c.what << " (slot 15)";
  }
}

class ModelTest : public SequenceTest {};

TEST_F(ModelTest, ResetEmptiesEverythingAndRestoresTheInitialValues) {
  define("wave03: 0 1 0.5");
  define("alpha: wave03:200+4/20 mix/10");
  time_line("08:00 alpha");
  // These checks make sure there is something to clear; on an empty model the expectations after
  // the reset would prove nothing.
  ASSERT_NE(cur_period, nullptr);
  ASSERT_NE(wave_tables[3], nullptr);
  finalize_sequence();
  ASSERT_TRUE(sequence_finalized);

  reset_sequence_model();
  EXPECT_EQ(name_defs, nullptr);
  EXPECT_EQ(cur_period, nullptr);
  EXPECT_EQ(wave_tables[3], nullptr);
  EXPECT_EQ(last_abs_time, -1);
  EXPECT_EQ(settings.first_time_ms, -1);
  EXPECT_EQ(settings.last_time_ms, -1);
  EXPECT_EQ(mix_voice_used, 0);
  EXPECT_FALSE(sequence_finalized);

  // The same definitions are accepted again: nothing survives the reset.
  define("wave03: 0 1 0.5");
  // A table left in slot 3 would have made the line above end in the "already defined" error.
  EXPECT_NE(wave_tables[3], nullptr);
}

// The ring as text, one entry a line: time, marks, and every voice.
std::string describe_model() {
  std::string out;
  char buf[200];
  for (const Period* p : ring()) {
    std::snprintf(buf, sizeof buf, "%d %d %d |", p->time, p->fade_in, p->fade_out);
    out += buf;
    for (const ToneSet* set : {&p->start, &p->end})
      for (const Voice& v : set->voice) {
        // Seventeen significant digits tell any two different doubles apart, so even a change in
        // the last bit shows up in the text.
        std::snprintf(buf, sizeof buf, " %d/%.17g/%.17g/%.17g", v.type, v.amp, v.carr, v.res);
        out += buf;
      }
    out += "\n";
  }
  // One sample stands for each table, so a difference elsewhere in a table would go unnoticed.
  for (int i = 0; i < WAVE_TABLE_COUNT; ++i)
    if (wave_tables[i]) out += "wave " + std::to_string(i) + " " +
                               std::to_string(wave_tables[i]->sample[1000]) + "\n";
  // Definitions are listed by name only, newest first, with hidden older ones included.
  for (const NameDef* d = name_defs; d; d = d->next) out += std::string("def ") + d->name + "\n";
  return out;
}

TEST_F(ModelTest, TheSameFileReadTwiceGivesTheSameModel) {
  std::string path = write_temp_file(
      "-F 20000\n"
      "wave05: 0 3 1 2\n"
      "a: 200+10/20 wave05:100+2/10 bell400/30\n"
      "b: {\n"
      "  +00:00 a\n"
      "  +00:20 a ->\n"
      "}\n"
      "c: pink/30 mix/20\n"
      "22:00 b\n"
      "23:00 <> c\n"
      "01:00 a\n");
  std::string first, second;
  for (std::string* out : {&first, &second}) {
    CaptureSink sink;
    RunEnd end = run_capturing([&] {
      // Each pass must start from a clean state, or the second would add its lines to the ring and
      // definitions left by the first.
      engine_reset_run_state();
      const char* paths[] = {path.c_str()};
      read_sequence_files(1, paths);
    });
    ASSERT_FALSE(end.exited) << end.message;
    *out = describe_model();
  }
  // Two empty descriptions would also compare equal, so the first must hold something.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

}  // namespace
