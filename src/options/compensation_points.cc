#include "options/compensation_points.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "messages/messages.h"

CompPoint comp_points[COMP_POINTS_MAX];
int comp_point_count;

namespace {

[[noreturn]] void fail_bad_spec(const char* text) {
  fatal_error(
      "Bad -c option spec; expecting <freq>=<amp>[,<freq>=<amp>]...:\n  %s",
      text);
}

// Reads one number as strtod does (leading white space allowed).  A number
// that is not finite (inf, nan, or too large for a double) is refused along
// with text that holds no number: synthesis multiplies amplitudes by the
// factor and converts the product to an integer.
bool read_number(const char* at, double* value, const char** after) {
  char* end;
  *value = std::strtod(at, &end);
  *after = end;
  return end != at && std::isfinite(*value);
}

// The order in which the table has always been sorted: equal frequencies are
// never swapped with each other, but a swap across them can reorder them, and
// the lookup depends on that order.
void sort_points() {
  for (int i = 0; i < comp_point_count; ++i) {
    for (int j = i + 1; j < comp_point_count; ++j) {
      if (comp_points[i].freq > comp_points[j].freq) {
        CompPoint swap = comp_points[i];
        comp_points[i] = comp_points[j];
        comp_points[j] = swap;
      }
    }
  }
}

}  // namespace

void parse_comp_spec(const char* text) {
  const char* p = text;
  while (true) {
    while (*p == ',' || std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    if (comp_point_count == COMP_POINTS_MAX)
      fatal_error("Too many -c option frequencies; maxmimum is %d",
                  COMP_POINTS_MAX);
    CompPoint point;
    if (!read_number(p, &point.freq, &p)) fail_bad_spec(text);
    if (*p != '=') fail_bad_spec(text);
    ++p;
    if (!read_number(p, &point.amp, &p)) fail_bad_spec(text);
    comp_points[comp_point_count++] = point;
  }
  sort_points();
}

void reset_compensation() { comp_point_count = 0; }
