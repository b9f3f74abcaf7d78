// libFuzzer entry: tone-spec words on a definition line.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness_tone_words(data, size);
  return 0;
}
