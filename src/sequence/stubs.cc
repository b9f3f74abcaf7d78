// Placeholder definitions until the sequence language is built; delete this
// file once the real ones exist.
#include "messages/messages.h"
#include "sequence/definition.h"
#include "sequence/finalize.h"
#include "sequence/model.h"
#include "sequence/reader.h"
#include "sequence/time_line.h"
#include "sequence/tone_spec.h"

// Gives the sequence state its empty starting values and the parser functions bodies that parse
// nothing: some return an empty result, the others call fatal_error.
NameDef* name_defs;
Period* cur_period;
WaveTable* wave_tables[WAVE_TABLE_COUNT];
// Negative means no absolute time yet, so parse_time_word refuses a leading "+"; 0 would pass as
// midnight.
int32_t last_abs_time = -1;
int mix_voice_used;
int32_t now_ms;
bool sequence_finalized;
char line_buf[LINE_BUF_SIZE];
char* line_cursor = line_buf;
// Must hold all of line_buf: expand_block fills it with strcpy.
char line_copy[LINE_BUF_SIZE];
int32_t line_no;

bool toneset_equal(const ToneSet&, const ToneSet&) { return false; }
void reset_sequence_model() {}
void read_sequence_files(int, const char* const*) { fatal_error("not built yet"); }
bool next_line() { return false; }
char* next_word() { return nullptr; }
void fail_bad_content() { fatal_error("not built yet"); }
void feed_definition_line() { fatal_error("not built yet"); }
void feed_time_line() { fatal_error("not built yet"); }
void run_immediate(int, char**) { fatal_error("not built yet"); }
void parse_tone_specs(ToneSet&) { fatal_error("not built yet"); }
void parse_definition() { fatal_error("not built yet"); }
void build_wave_table(const double*, int, WaveTable*) {}
void parse_time_line() { fatal_error("not built yet"); }
// Returning 0 means no characters consumed, which parse_time_word takes as a malformed time.
int parse_clock_time(const char*, int32_t*) { return 0; }
// Must not return, or parse_time_word would loop without advancing.
void fail_bad_time(const char*) { fatal_error("not built yet"); }
void finalize_sequence() { fatal_error("not built yet"); }
