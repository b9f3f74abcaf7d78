#include "sequence/time_line.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "options/settings.h"
#include "sequence/line_cursor.h"
#include "sequence/model.h"

namespace {

// The blocks whose lines are being expanded, outermost first.  A block met
// again while it is still on this list names itself (directly or through
// others) and would expand without end.
std::vector<const NameDef*> blocks_in_expansion;

/// Keeps a block on blocks_in_expansion while its lines are parsed; pops it
/// on every way out, a fatal error included.
struct ExpansionGuard {
  explicit ExpansionGuard(const NameDef* block) {
    blocks_in_expansion.push_back(block);
  }
  ~ExpansionGuard() { blocks_in_expansion.pop_back(); }
  ExpansionGuard(const ExpansionGuard&) = delete;
  ExpansionGuard& operator=(const ExpansionGuard&) = delete;
};

void append_period(Period* p) {
  if (!cur_period) {
    p->next = p->prev = p;
    cur_period = p;
    return;
  }
  p->prev = cur_period->prev;
  p->next = cur_period;
  cur_period->prev->next = p;
  cur_period->prev = p;
}

Period* new_period() {
  return static_cast<Period*>(alloc_zeroed(sizeof(Period)));
}

// Reads the time word into ms; fails on any malformed part.
int32_t parse_time_word(const char* word) {
  int32_t t = -1;
  const char* p = word;
  if (std::strncmp(p, "NOW", 3) == 0) {
    t = now_ms;
    last_abs_time = t;
    p += 3;
  }
  while (*p) {
    if (*p == '+') {
      if (t < 0) {
        if (last_abs_time < 0)
          fail_on_line("Relative time without previous absolute time");
        t = last_abs_time;
      }
      ++p;
    } else if (t != -1) {
      fail_bad_time(word);
    }
    int32_t clock = 0;
    int used = parse_clock_time(p, &clock);
    if (used == 0) fail_bad_time(word);
    if (t == -1) {
      t = clock;
      last_abs_time = clock;
    } else {
      t = (t + clock) % DAY_MS;
    }
    p += used;
  }
  return t;
}

int fade_in_code(char c) {
  switch (c) {
    case '<': return 0;
    case '-': return 1;
    case '=': return 2;
    default: return -1;
  }
}

int fade_out_code(char c) {
  switch (c) {
    case '>': return 0;
    case '-': return 1;
    case '=': return 2;
    default: return -1;
  }
}

const NameDef* find_name(const char* name) {
  for (const NameDef* def = name_defs; def; def = def->next)
    if (std::strcmp(def->name, name) == 0) return def;
  return nullptr;
}

// Each block line is parsed as the referring line's time word followed by
// the block line, so its "+" offset adds to the referring line's time.
void expand_block(const NameDef* block, const char* time_word_text) {
  for (const NameDef* open : blocks_in_expansion)
    if (open == block)
      fail_on_line(
          "Block \"%s\" names itself, directly or through other blocks",
          block->name);
  ExpansionGuard guard(block);
  std::string time_word(time_word_text);
  for (const BlockLine* line = block->lines; line; line = line->next) {
    if (time_word.size() + std::strlen(line->text) > LINE_BUF_SIZE - 1)
      fail_on_line("Line too long after block expansion");
    std::snprintf(line_buf, LINE_BUF_SIZE, "%s%s", time_word.c_str(),
                  line->text);
    line_cursor = line_buf;
    std::strcpy(line_copy, line_buf);
    parse_time_line();
  }
}

}  // namespace

int parse_clock_time(const char* text, int32_t* result_ms) {
  int hh = 0, mm = 0, ss = 0, used = 0;
  if (std::sscanf(text, "%2d:%2d:%2d%n", &hh, &mm, &ss, &used) < 3) {
    ss = 0;
    used = 0;
    if (std::sscanf(text, "%2d:%2d%n", &hh, &mm, &used) < 2) return 0;
  }
  if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return 0;
  *result_ms = ((hh * 60 + mm) * 60 + ss) * 1000;
  return used;
}

void fail_bad_time(const char* time_word) {
  fail_on_line("Badly constructed time \"%s\"", time_word);
}

void parse_time_line() {
  char* time_word = next_word();
  if (!time_word) fail_bad_content();
  int32_t t = parse_time_word(time_word);
  if (settings.first_time_ms < 0) settings.first_time_ms = t;
  settings.last_time_ms = t;

  const char* name = next_word();
  if (!name) fail_bad_content();
  int fade_in = 1, fade_out = 1;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) {
    if (std::strlen(name) != 2) fail_bad_content();
    fade_in = fade_in_code(name[0]);
    fade_out = fade_out_code(name[1]);
    if (fade_in < 0 || fade_out < 0) fail_bad_content();
    name = next_word();
    if (!name) fail_bad_content();
  }

  const NameDef* def = find_name(name);
  if (!def)
    fail_on_line("Name \"%s\" not defined", name);
  if (def->lines) {
    expand_block(def, time_word);
    return;
  }

  Period* entry = new_period();
  entry->time = t;
  entry->start = def->tone_set;
  entry->end = def->tone_set;
  entry->fade_in = fade_in;
  entry->fade_out = fade_out;
  append_period(entry);

  Period* transition = new_period();
  transition->fade_in = TRANSITION_PENDING;
  append_period(transition);

  const char* slide = next_word();
  if (!slide) return;
  if (std::strcmp(slide, "->") != 0) fail_bad_content();
  transition->time = t;
  transition->fade_in = TRANSITION_SLIDE;
}
