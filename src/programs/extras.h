// The extra tone-specs that ride along with a generated session.
#ifndef TRELVO_PROGRAMS_EXTRAS_H_
#define TRELVO_PROGRAMS_EXTRAS_H_

#include <cstddef>
#include <string>

/// The largest number of minutes a time-spec may give.  Far more than a day
/// (a session that does not fit in the day is refused by check_session_end),
/// but small enough that the second counts and the step table stay modest.
constexpr double PROG_TIME_MAX_MINUTES = 100000.0;

/// The extras text, with its terminator, fits in this many bytes.
constexpr std::size_t EXTRAS_TEXT_SIZE = 256;

/// Returns the words, each as one blank and the word; fails with
/// too_many_message when the text and its terminator would pass
/// EXTRAS_TEXT_SIZE.
std::string collect_extras(int count, char** words,
                           const char* too_many_message);

/// The second of the day, 23:59:55, where every session's closing silence
/// ("off") stands: a session that starts at 00:00:00 must end by then.
constexpr int SESSION_END_MAX = 86395;

/// Refuses a session whose last line would stand after SESSION_END_MAX with
/// "Pre-programmed sequence too long for the 24-hour clock: it would run from
/// 00:00:00 to %02d:%02d:%02d, but must end by 23:59:55"; call it before a
/// line of the session is fed.
void check_session_end(int end_second);

/// True for a time-spec number of minutes the generators accept: finite, not
/// negative and at most PROG_TIME_MAX_MINUTES.
bool time_spec_minutes_ok(double minutes);

#endif  // TRELVO_PROGRAMS_EXTRAS_H_
