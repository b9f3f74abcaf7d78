#include "sequence/definition.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "messages/messages.h"
#include "sequence/line_cursor.h"
#include "sequence/tone_parser.h"
#include "sequence/wave_table.h"

namespace {

// A definition under construction belongs to nobody until it is complete;
// a fatal error on the way must still free it (the suite runs under LSan).
/// Frees a definition that never reached name_defs.
struct NameDefDeleter {
  void operator()(NameDef* def) const { free_name_def(def); }
};
using NameDefHolder = std::unique_ptr<NameDef, NameDefDeleter>;

/// Frees what alloc_zeroed gave, for a table not yet in its slot.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

bool is_waveform_name(const char* name) {
  return std::strncmp(name, "wave", 4) == 0 &&
         std::isdigit(static_cast<unsigned char>(name[4])) &&
         std::isdigit(static_cast<unsigned char>(name[5])) && name[6] == '\0';
}

void publish(NameDefHolder def) { add_name_def(def.release()); }

void parse_block(NameDefHolder def) {
  const char* brace = next_word();
  if (!brace || std::strcmp(brace, "{") != 0 || next_word())
    fail_bad_content();

  BlockLine** tail = &def->lines;
  for (;;) {
    if (!next_line())
      fatal_error("End-of-file within block definition (missing '}')");
    if (*line_cursor == '}') {
      const char* word = next_word();
      if (std::strcmp(word, "}") != 0 || next_word()) fail_bad_content();
      if (!def->lines)
        fail_on_line("Empty blocks not permitted");
      publish(std::move(def));
      return;
    }
    if (*line_cursor != '+')
      fail_on_line("All lines in the block must have relative time");
    // Linked in at once, so the holder frees it should a later line fail.
    BlockLine* line =
        static_cast<BlockLine*>(alloc_zeroed(sizeof(BlockLine)));
    *tail = line;
    tail = &line->next;
    line->text = dup_string(line_copy);
  }
}

void parse_waveform(int n) {
  if (wave_tables[n])
    fail_on_line("Waveform %02d already defined", n);

  std::vector<double> values;
  double smallest = 0, largest = 0;
  while (const char* word = next_word()) {
    double v;
    char extra;
    if (std::sscanf(word, "%lf %c", &v, &extra) != 1 || !std::isfinite(v))
      fail_on_line(
          "Expecting floating-point numbers on this waveform definition "
          "line");
    if (values.size() == static_cast<std::size_t>(WAVE_MAX_SAMPLES))
      fail_on_line("Too many samples on line (maximum %d)", WAVE_MAX_SAMPLES);
    if (values.empty()) {
      smallest = largest = v;
    } else {
      if (v < smallest) smallest = v;
      if (v > largest) largest = v;
    }
    values.push_back(v);
  }
  if (values.size() < 2)
    fail_on_line("Expecting at least two samples in the waveform");
  // Equal values have no shape: the normalisation would divide 0 by 0.
  if (!(largest > smallest))
    fail_on_line(
        "Expecting at least two different sample values in the waveform");

  double range = largest - smallest;
  if (std::isfinite(range)) {
    for (double& v : values) v = (v - smallest) / range;
  } else {
    // Only values near the ends of the double range get here; halving every
    // term is exact and keeps the difference finite.
    double half_range = largest * 0.5 - smallest * 0.5;
    for (double& v : values) v = (v * 0.5 - smallest * 0.5) / half_range;
  }

  std::unique_ptr<WaveTable, FreeDeleter> table(
      static_cast<WaveTable*>(alloc_zeroed(sizeof(WaveTable))));
  build_wave_table(values.data(), static_cast<int>(values.size()),
                   table.get());
  wave_tables[n] = table.release();
}

}  // namespace

void parse_definition() {
  char* word = next_word();
  std::size_t len = word ? std::strlen(word) : 0;
  if (len == 0 || word[len - 1] != ':') fail_bad_content();
  word[len - 1] = '\0';
  const char* name = word;

  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '-' && c != '_')
      fail_on_line("Bad name \"%s\" in definition", name);
  }

  if (is_waveform_name(name)) {
    parse_waveform((name[4] - '0') * 10 + (name[5] - '0'));
    return;
  }

  NameDefHolder def(static_cast<NameDef*>(alloc_zeroed(sizeof(NameDef))));
  def->name = dup_string(name);
  // next_word consumed exactly one separator after the name, so "{" right
  // here means one blank between the colon and the brace.
  if (*line_cursor == '{') {
    parse_block(std::move(def));
    return;
  }
  parse_tone_specs(def->tone_set);
  publish(std::move(def));
}
