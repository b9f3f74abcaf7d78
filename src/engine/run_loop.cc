#include "engine/run_loop.h"

#include <cstdio>

#include "display/display.h"
#include "engine/channels.h"
#include "engine/engine_clock.h"
#include "engine/mix_input.h"
#include "engine/playback_gain.h"
#include "engine/synth.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "output/output.h"
#include "platform/stop_event.h"
#include "platform/wall_clock.h"
#include "sequence/model.h"

namespace {

int32_t start_time() {
  // -T wins over both; with it the wall clock is not even read.
  int32_t t = settings.start_time_ms;
  if (t == -1)
    t = settings.from_start ? settings.first_time_ms : clock_ms_of_day();
  // Only a sequence without time lines could leave this outside the day.
  if (t < 0 || t > DAY_MS) t = (t % DAY_MS + DAY_MS) % DAY_MS;
  return t;
}

// The fade into a run's known end: --fade-out's, or for --stop-after alone
// STOP_AFTER_FADE_MS, since a sleep timer that cuts the sound wakes one up.
int end_fade_ms() {
  if (settings.fade_out_ms > 0) return settings.fade_out_ms;
  return settings.stop_after_ms > 0 ? STOP_AFTER_FADE_MS : 0;
}

int play() {
  const int fast = settings.fast_mult;
  const bool frequent_status = fast > 20;

  // Everything that can refuse the run does so before the output is
  // touched, so that a refusal never leaves an older file emptied.  The mix
  // input comes first: with no -r it chooses the rate.
  open_mix_input();
  validate_settings();
  size_output();
  const OutputState& out = output_state;
  spin_limit_us = 127000000.0 / settings.rate;
  const int blocks = 1999 / out.block_ms + 1;

  now_ms = start_time();
  ClockStep step;
  if (fast) step.extra_ms = static_cast<int64_t>(fast - 1) * out.block_ms;

  BudgetInputs budget;
  budget.length_ms = settings.length_ms;
  budget.run_to_end = settings.run_to_end != 0;
  budget.last_time_ms = settings.last_time_ms;
  budget.start_ms = now_ms;
  budget.rate = settings.rate;
  budget.frame_bytes = out.frame_bytes;
  budget.fast_mult = fast;
  settings.output_bytes = compute_byte_budget(budget);
  bool limited = budget_is_limited(budget);
  if (settings.stop_after_ms > 0) {
    // --stop-after counts output time, as -L does, and cuts whichever of
    // the two lengths is longer.
    uint64_t cap = static_cast<uint64_t>(settings.stop_after_ms) *
                   static_cast<uint64_t>(settings.rate) / 1000 *
                   static_cast<uint64_t>(out.frame_bytes);
    if (!limited || cap < settings.output_bytes) settings.output_bytes = cap;
    limited = true;
  }

  start_mix_input();
  open_output();
  if (settings.out_wav) write_wav_header();
  // A length that works out to nothing (-L 00:00, an -E span of 0) is a
  // finished run with nothing to play, not an endless one: the output holds
  // no audio (a WAV file its header only).
  if (limited && settings.output_bytes == 0) exit_program(0);

  GainRunSetup gain;
  gain.rate = settings.rate;
  gain.bits = settings.bits16 ? 16 : 8;
  gain.device = out.out_handle == DEVICE_HANDLE;
  if (limited)
    gain.budget_frames =
        settings.output_bytes / static_cast<uint64_t>(out.frame_bytes);
  gain.end_fade_ms = end_fade_ms();
  playback_gain_start_run(gain);
  if (!settings.quiet) text_sink_write("\r\n");

  setup_channels(/*show_changes=*/false);
  show_period();
  show_channel_status(nullptr);

  for (;;) {
    for (int k = 0; k < blocks; k++) {
      // Tested before every block, so a stop is seen within one block.
      if (stop_event_is_set()) return 0;
      setup_channels(/*show_changes=*/true);
      synth_block();
      now_ms = advance_engine_clock(now_ms, out.block_ms, out.block_ms_frac,
                                    &step);
      if (frequent_status && (k & 1)) show_channel_status(nullptr);
    }
    if (fast) {
      if (!frequent_status) show_channel_status(nullptr);
    } else {
      DriftResult r = correct_drift(clock_ms_of_day(), &now_ms, blocks, &step);
      char text[16];
      std::snprintf(text, sizeof text, "(%d)", r.drift);
      show_channel_status(text);
    }
  }
}

/// Ends the gain stages' run however the run ends, once its output is closed:
/// a fade request after that has no sound left to fade and stops at once.
struct GainRunHolder {
  GainRunHolder() = default;
  ~GainRunHolder() { playback_gain_end_run(); }
  GainRunHolder(const GainRunHolder&) = delete;
  GainRunHolder& operator=(const GainRunHolder&) = delete;
};

/// Stops the mix producer however the run ends.
struct MixInputHolder {
  MixInputHolder() = default;
  ~MixInputHolder() { close_mix_input(); }
  MixInputHolder(const MixInputHolder&) = delete;
  MixInputHolder& operator=(const MixInputHolder&) = delete;
};

}  // namespace

int run_loop() {
  // Every end of the run closes the output: a used-up budget (status 0)
  // lets the queued audio play out and a stop closes at once, both keeping
  // what was written; a fatal error throws it away, so that an output file
  // keeps what it held before.  The mix producer stops however the run ends.
  MixInputHolder mix_input;
  GainRunHolder gain_run;  // declared after: ends before the mix stops
  int result;
  try {
    result = play();
  } catch (const ProgramExit& e) {
    if (e.status == 0)
      close_output(true);
    else
      discard_output();
    throw;
  } catch (...) {
    discard_output();
    throw;
  }
  // A fade that reached silence is what is still queued: let it play out.
  close_output(playback_faded_out());
  return result;
}
