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

void check_session_end(int end_second) {
  // Past 23:59:59 the time-line parser would refuse a time the user never
  // wrote, and from 23:59:56 on the session's end passes the silence that
  // closes the day, which finalisation reads as times out of order.
  if (end_second > SESSION_END_MAX)
    fatal_error(
        "Pre-programmed sequence too long for the 24-hour clock: it would run "
        "from 00:00:00 to %02d:%02d:%02d, but must end by %02d:%02d:%02d",
        end_second / 3600, end_second / 60 % 60, end_second % 60,
        SESSION_END_MAX / 3600, SESSION_END_MAX / 60 % 60, SESSION_END_MAX % 60);
}

bool time_spec_minutes_ok(double minutes) {
  return std::isfinite(minutes) && minutes >= 0.0 &&
         minutes <= PROG_TIME_MAX_MINUTES;
}
