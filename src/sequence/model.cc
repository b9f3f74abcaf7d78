#include "sequence/model.h"

#include <cstdlib>
#include <unordered_map>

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
uint64_t definitions_generation;

namespace {

// The newest definition of every name in name_defs, keyed by views of the
// definitions' own names (which live as long as the definitions): the list
// keeps its order for the listing, the index makes a lookup one hash.
std::unordered_map<std::string_view, NameDef*>& name_index() {
  // Never destroyed: no destructor order can bite at the process's end.
  static auto* index = new std::unordered_map<std::string_view, NameDef*>();
  return *index;
}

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

void add_name_def(NameDef* def) {
  def->next = name_defs;
  name_defs = def;
  name_index().insert_or_assign(std::string_view(def->name), def);
  ++definitions_generation;
}

const NameDef* find_name_def(const char* name) {
  auto found = name_index().find(std::string_view(name));
  return found == name_index().end() ? nullptr : found->second;
}

void reset_sequence_model() {
  name_index().clear();
  ++definitions_generation;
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
