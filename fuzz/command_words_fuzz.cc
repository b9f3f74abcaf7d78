// libFuzzer entry: command-line words (NUL-separated), -i and -p included.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness_command_words(data, size);
  return 0;
}
