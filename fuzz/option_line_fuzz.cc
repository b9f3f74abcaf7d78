// libFuzzer entry: option lines.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness_option_line(data, size);
  return 0;
}
