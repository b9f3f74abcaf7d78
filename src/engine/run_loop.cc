#include "engine/run_loop.h"

#include <cstdio>

#include "display/display.h"
#include "engine/channels.h"
#include "engine/engine_clock.h"
#include "engine/mix_input.h"
#include "engine/synth.h"
#include "messages/messages.h"
#include "options/settings.h"
#include "output/output.h"
#include "platform/stop_event.h"
#include "platform/wall_clock.h"
#include "sequence/model.h"

namespace {

// The status interval needs blocks of at least 1 ms (it counts 1999 / block_ms
// blocks), and a block longer than the 16-bit field of its duration cannot be
// timed at all; both are refused before anything is written.
void check_block_duration() {
  const OutputState& out = output_state;
  if (out.block_ms >= 1) return;
  int frames = out.block_samples / 2;
  if (frames * 1000.0 < settings.rate)
    fatal_error(
        "Blocks of %d frames at %d Hz last less than 1 ms; use a lower -R",
        frames, settings.rate);
  fatal_error("Blocks of %d frames at %d Hz are too long to time; use a "
              "higher -r",
              frames, settings.rate);
}

int32_t start_time() {
  // -T wins over both; with it the wall clock is not even read.
  int32_t t = settings.start_time_ms;
  if (t == -1)
    t = settings.from_start ? settings.first_time_ms : clock_ms_of_day();
  // Only a sequence without time lines could leave this outside the day.
  if (t < 0 || t > DAY_MS) t = (t % DAY_MS + DAY_MS) % DAY_MS;
  return t;
}

int play() {
  const int fast = settings.fast_mult;
  const bool frequent_status = fast > 20;

  // The mix input first: with no -r it chooses the rate, and a refused
  // input leaves no output file behind.
  open_mix_input();
  validate_settings();
  start_mix_input();
  open_output();
  check_block_duration();
  const OutputState& out = output_state;
  spin_limit_us = 127000000.0 / settings.rate;
  const int blocks = 1999 / out.block_ms + 1;

  now_ms = start_time();
  ClockStep step;
  if (fast) step.extra_ms = static_cast<int64_t>(fast - 1) * out.block_ms;

  BudgetInputs budget;
  budget.current = settings.output_bytes;
  budget.length_ms = settings.length_ms;
  budget.run_to_end = settings.run_to_end != 0;
  budget.last_time_ms = settings.last_time_ms;
  budget.start_ms = now_ms;
  budget.rate = settings.rate;
  budget.frame_bytes = out.frame_bytes;
  budget.fast_mult = fast;
  settings.output_bytes = compute_byte_budget(budget);

  if (settings.out_wav) write_wav_header();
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
  // lets the queued audio play out; a stop or a fatal error closes at once.
  MixInputHolder mix_input;
  int result;
  try {
    result = play();
  } catch (const ProgramExit& e) {
    close_output(e.status == 0);
    throw;
  } catch (...) {
    close_output(false);
    throw;
  }
  close_output(false);
  return result;
}
