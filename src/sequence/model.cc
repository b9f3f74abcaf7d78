#include "sequence/model.h"

#include <cstdlib>

#include "options/settings.h"
#include "sequence/line_cursor.h"

NameDef* name_defs;
Period* cur_period;
WaveTable* wave_tables[WAVE_TABLE_COUNT];
int32_t last_abs_time = -1;
int mix_voice_used;
int32_t now_ms;
int32_t time_line_count;
bool sequence_finalized;
std::vector<TimeLineName> time_line_names;

namespace {

// The values each type actually uses; the rest may hold anything a parser or
// finalisation left there, and must not make two tone-sets differ.
bool voice_equal(const Voice& a, const Voice& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case VOICE_PINK:
    case VOICE_MIX:
    case VOICE_WHITE:
    case VOICE_BROWN:
      return a.amp == b.amp;
    case VOICE_BELL:
      return a.amp == b.amp && a.carr == b.carr;
    default:
      return a.amp == b.amp && a.carr == b.carr && a.res == b.res;
  }
}

}  // namespace

bool toneset_equal(const ToneSet& a, const ToneSet& b) {
  for (int i = 0; i < VOICE_COUNT; ++i)
    if (!voice_equal(a.voice[i], b.voice[i])) return false;
  return true;
}

void free_name_def(NameDef* def) {
  if (!def) return;
  for (BlockLine* line = def->lines; line;) {
    BlockLine* next = line->next;
    std::free(line->text);
    std::free(line);
    line = next;
  }
  std::free(def->name);
  std::free(def);
}

void reset_sequence_model() {
  while (name_defs) {
    NameDef* next = name_defs->next;
    free_name_def(name_defs);
    name_defs = next;
  }
  if (cur_period) {
    // Break the ring first so the walk has an end.
    cur_period->prev->next = nullptr;
    for (Period* p = cur_period; p;) {
      Period* next = p->next;
      std::free(p);
      p = next;
    }
    cur_period = nullptr;
  }
  for (WaveTable*& table : wave_tables) {
    std::free(table);
    table = nullptr;
  }
  last_abs_time = -1;
  settings.first_time_ms = -1;
  settings.last_time_ms = -1;
  mix_voice_used = 0;
  time_line_count = 0;
  sequence_finalized = false;
  time_line_names.clear();
  // Reader state that error messages quote: a later run must not show a
  // line of an earlier one.
  reset_line_cursor();
}
