// libFuzzer entry: whole sequence files, played for a moment.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness_render(data, size);
  return 0;
}
