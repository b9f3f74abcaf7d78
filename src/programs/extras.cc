#include "programs/extras.h"

#include <cmath>
#include <cstring>

#include "messages/messages.h"

std::string collect_extras(int count, char** words,
                           const char* too_many_message) {
  std::string extras;
  for (int i = 0; i < count; ++i) {
    std::size_t len = std::strlen(words[i]);
    if (extras.size() + 1 + len + 1 > EXTRAS_TEXT_SIZE)
      fatal_error("%s", too_many_message);
    extras += ' ';
    extras += words[i];
  }
  return extras;
}

bool time_spec_minutes_ok(double minutes) {
  return std::isfinite(minutes) && minutes >= 0.0 &&
         minutes <= PROG_TIME_MAX_MINUTES;
}
