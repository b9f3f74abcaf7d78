// Keeping the machine awake while a session plays to the sound device: an
// inhibitor of idle sleep and suspend, taken from logind on the system bus
// (the desktop portal where there is no logind), held while the sound plays
// and released at pause, stop and end.  Both front ends use this one door;
// file renders never take it.  Every bus call is bounded, so a bus that does
// not answer never delays the sound.
#ifndef TRELVO_PLATFORM_SLEEP_INHIBITOR_H_
#define TRELVO_PLATFORM_SLEEP_INHIBITOR_H_

#include <string>

/// Takes the inhibitor ("Playing <title>") unless sleep is allowed or it is
/// already held; a second call with another title renews it.  Never fails:
/// where nothing answers, the run plays on and the log says so once.
void hold_sleep_while_playing(const std::string& title);

/// Releases the inhibitor if it is held.  Safe to call at any time.
void release_sleep();

/// --allow-sleep, and the dialog's check box: true takes nothing from now
/// on (and releases what is held).
void set_sleep_allowed(bool allowed);
bool sleep_allowed();

#endif  // TRELVO_PLATFORM_SLEEP_INHIBITOR_H_
