// libFuzzer entry: the words after -p (drop and slide).
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness_program_words(data, size);
  return 0;
}
