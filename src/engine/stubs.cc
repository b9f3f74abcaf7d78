// Placeholder definitions until synthesis is built; delete this file once the
// real ones exist.
#include "engine/channels.h"
#include "engine/run_loop.h"
#include "engine/sources.h"
#include "engine/synth.h"
#include "messages/messages.h"

int32_t* sine_table;
int32_t noise_history[NOISE_HISTORY_LEN];
uint8_t noise_history_index;
int mix_input_active;
void build_sine_table() {}
int32_t pink_next() { return 0; }
int read_mix(int32_t*, int) { return 0; }

Channel channels[VOICE_COUNT];
double spin_limit_us;
void setup_channels(int) {}
uint16_t dither_state;
void synth_block() {}
int run_loop() { fatal_error("not built yet"); }
