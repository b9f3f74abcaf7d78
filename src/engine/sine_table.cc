#include <cmath>
#include <cstdint>

#include "engine/sources.h"
#include "messages/messages.h"

int32_t* sine_table;

void build_sine_table() {
  auto* table = static_cast<int32_t*>(
      alloc_zeroed(sizeof(int32_t) * SINE_TABLE_LEN));
  // (i * 2pi) * (1 / 16384): the order of the double operations is part of
  // the table's definition, since every tonal voice reads these exact values.
  const double two_pi = 6.283185307179586;
  const double step = 1.0 / SINE_TABLE_LEN;
  for (int i = 0; i < SINE_TABLE_LEN; i++) {
    double x = (i * two_pi) * step;
    table[i] = static_cast<int32_t>(std::sin(x) * 524287.0);
  }
  sine_table = table;
}
