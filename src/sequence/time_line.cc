#include "sequence/time_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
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

// The name a block line (or any time line) gives: its second word, or its
// third when the second is a fade marker.  Empty when it has none.
std::string name_in_line(const char* text) {
  char buf[LINE_BUF_SIZE];
  std::snprintf(buf, sizeof buf, "%s", text);
  char* save = nullptr;
  const char* time_word = strtok_r(buf, " \t\n\v\f\r", &save);
  const char* name = time_word ? strtok_r(nullptr, " \t\n\v\f\r", &save) : nullptr;
  if (name && !std::isalpha(static_cast<unsigned char>(name[0])))
    name = strtok_r(nullptr, " \t\n\v\f\r", &save);
  return name ? name : "";
}

// Every level of block expansion puts at least "+0:0" into the time word,
// so past this depth the composed line no longer fits in line_buf and the
// expansion fails there on its own.
constexpr std::size_t DEEPEST_EXPANSION = LINE_BUF_SIZE / 4;

/// Counts the time lines blocks expand to, without expanding them.
class ExpansionCounter {
 public:
  // The tone-set lines the block gives once every block line is expanded,
  // at most TIME_LINES_MAX + 1.  A line whose name is unknown, a block
  // already being counted (one that names itself) and a block nested deeper
  // than any expansion can reach count as one line: expanding them fails
  // there anyway, with its own message.
  int64_t lines_of(const NameDef* block) {
    auto known = counted_.find(block);
    if (known != counted_.end()) return known->second;
    if (open_.size() > DEEPEST_EXPANSION ||
        std::find(open_.begin(), open_.end(), block) != open_.end())
      return 1;
    open_.push_back(block);
    int64_t total = 0;
    for (const BlockLine* line = block->lines; line; line = line->next) {
      const NameDef* def = find_name_def(name_in_line(line->text).c_str());
      total += def && def->lines ? lines_of(def) : 1;
      if (total > TIME_LINES_MAX) total = TIME_LINES_MAX + 1;
    }
    open_.pop_back();
    counted_[block] = total;
    return total;
  }

 private:
  std::unordered_map<const NameDef*, int64_t> counted_;
  std::vector<const NameDef*> open_;
};

// Refuses the current line, as the file gave it, when the tone-set lines it
// stands for would take the sequence past TIME_LINES_MAX.
void check_time_line_count(int64_t lines) {
  if (time_line_count + lines > TIME_LINES_MAX)
    fail_on_line("Too many time lines once blocks are expanded (maximum %d)",
                 TIME_LINES_MAX);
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

/// One tone-set line that a block expands to, relative to the time of the
/// line that names the block.
struct FlatLine {
  int32_t offset_ms;  // after the naming line's time, modulo the day
  const NameDef* def;
  int32_t fade_in;
  int32_t fade_out;
  bool slide;
};

/// A block's expansion as a time line of the file last made it, kept so that
/// the next line naming the block replays it instead of composing and
/// parsing every level again.  A chain of nested one-line blocks costs its
/// depth times its line length for each expansion (600 levels named 86,400
/// times ran for minutes); the entries depend only on the naming line's time,
/// so a replay gives the same bytes.  Valid while no definition is added
/// (names inside may then mean something else), and for time words no longer
/// than the one it was made under (a longer one may not fit any more).
struct KeptExpansion {
  std::size_t time_word_len = 0;
  std::vector<FlatLine> lines;
};

std::unordered_map<const NameDef*, KeptExpansion> kept_expansions;
uint64_t kept_generation;

// While a top-level expansion runs: where its tone-set lines are recorded,
// and the time they are relative to.
std::vector<FlatLine>* recording;
int32_t recording_base;

/// Records the tone-set lines of one top-level expansion while it lives.
struct RecordingGuard {
  RecordingGuard(std::vector<FlatLine>* lines, int32_t base) {
    recording = lines;
    recording_base = base;
  }
  ~RecordingGuard() { recording = nullptr; }
  RecordingGuard(const RecordingGuard&) = delete;
  RecordingGuard& operator=(const RecordingGuard&) = delete;
};

// Appends a tone-set entry and its transition entry at t, as one time line
// does, and records the line when an expansion is being recorded.
void append_tone_set_line(int32_t t, const NameDef* def, int32_t fade_in,
                          int32_t fade_out, bool slide) {
  ++time_line_count;
  time_line_names.push_back(TimeLineName{t, def->name});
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
  if (slide) {
    transition->time = t;
    transition->fade_in = TRANSITION_SLIDE;
  }
  if (recording)
    recording->push_back(FlatLine{(t - recording_base + DAY_MS) % DAY_MS, def,
                                  fade_in, fade_out, slide});
}

// The kept expansion of block for a time word of time_word_len characters,
// or null when there is none that is still valid.
const KeptExpansion* kept_expansion(const NameDef* block,
                                    std::size_t time_word_len) {
  if (kept_generation != definitions_generation) {
    kept_expansions.clear();
    kept_generation = definitions_generation;
  }
  auto found = kept_expansions.find(block);
  if (found == kept_expansions.end() ||
      time_word_len > found->second.time_word_len)
    return nullptr;
  return &found->second;
}

// A time line at t names block: its expansion is replayed when one is kept,
// else counted, expanded and kept.
void expand_named_block(const NameDef* block, const char* time_word,
                        int32_t t) {
  const std::size_t len = std::strlen(time_word);
  if (const KeptExpansion* kept = kept_expansion(block, len)) {
    check_time_line_count(static_cast<int64_t>(kept->lines.size()));
    for (const FlatLine& line : kept->lines) {
      int32_t at = (t + line.offset_ms) % DAY_MS;
      settings.last_time_ms = at;
      append_tone_set_line(at, line.def, line.fade_in, line.fade_out,
                           line.slide);
    }
    return;
  }
  // Counted before a single line is expanded, so that blocks naming each
  // other over and over fail at once instead of after filling memory.
  check_time_line_count(ExpansionCounter().lines_of(block));
  std::vector<FlatLine> lines;
  {
    RecordingGuard guard(&lines, t);
    expand_block(block, time_word);
  }
  KeptExpansion& kept = kept_expansions[block];
  kept.time_word_len = len;
  kept.lines = std::move(lines);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

int parse_clock_time(const char* text, int32_t* result_ms) {
  int hh = 0, mm = 0, ss = 0, used = 0;
  // "hh:mm" and "hh:mm:ss" written with two digits each, as nearly every
  // time is, read without the scans (which cost a microsecond each, and a
  // time word inside nested blocks holds one part per level).  The scans
  // below give exactly these values for such text; anything else (one digit,
  // signs, blanks) is left to them.
  const char* t = text;
  if (is_digit(t[0]) && is_digit(t[1]) && t[2] == ':' && is_digit(t[3]) &&
      is_digit(t[4]) && t[5] != ':') {
    hh = two_digits(t);
    mm = two_digits(t + 3);
    used = 5;
  } else if (is_digit(t[0]) && is_digit(t[1]) && t[2] == ':' &&
             is_digit(t[3]) && is_digit(t[4]) && t[5] == ':' &&
             is_digit(t[6]) && is_digit(t[7])) {
    hh = two_digits(t);
    mm = two_digits(t + 3);
    ss = two_digits(t + 6);
    used = 8;
  } else if (std::sscanf(text, "%2d:%2d:%2d%n", &hh, &mm, &ss, &used) < 3) {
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

  const NameDef* def = find_name_def(name);
  if (!def)
    fail_on_line("Name \"%s\" not defined", name);
  if (def->lines) {
    if (blocks_in_expansion.empty())
      expand_named_block(def, time_word, t);
    else
      expand_block(def, time_word);
    return;
  }
  if (blocks_in_expansion.empty()) check_time_line_count(1);

  // A word after the name other than "->" fails the line, after its entries
  // are in the ring (as the failure leaves them).
  const char* slide = next_word();
  const bool slides = slide && std::strcmp(slide, "->") == 0;
  append_tone_set_line(t, def, fade_in, fade_out, slides);
  if (slide && !slides) fail_bad_content();
}
