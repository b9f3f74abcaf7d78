// libFuzzer entry: the -c compensation texts.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness_compensation(data, size);
  return 0;
}
