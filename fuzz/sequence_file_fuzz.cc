// libFuzzer entry: whole sequence files.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness_sequence_file(data, size);
  return 0;
}
