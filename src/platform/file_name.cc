/*
 * Compares a name's tail with a suffix, byte by byte.
 */
#include "platform/file_name.h"

#include <cctype>
#include <cstring>

bool name_ends_with(const char* name, const char* suffix) {
  size_t n = std::strlen(name), k = std::strlen(suffix);
  // Keeps n - k below from wrapping around.
  if (n < k) return false;
  for (size_t i = 0; i < k; ++i)
    if (std::tolower(static_cast<unsigned char>(name[n - k + i])) != suffix[i])
      return false;
  return true;
}
