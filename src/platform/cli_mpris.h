// The command line on the desktop's media controls (MPRIS 2, over sd-bus):
// while trelvo plays to the sound device, it shows up on the session bus as
// org.mpris.MediaPlayer2.trelvo, with its title, and Stop or Quit from a
// media key or playerctl ends the run as Ctrl-C does.  The command line has
// no pause, no seeking and no volume of its own, so those are offered as
// not available.  Everything runs on a thread of its own, connection and
// name included: a slow bus never holds back the sound.
#ifndef TRELVO_PLATFORM_CLI_MPRIS_H_
#define TRELVO_PLATFORM_CLI_MPRIS_H_

#include <string>

/// Starts serving the run (title; path is the sequence file, or empty) on
/// the session bus; returns at once.  A second call while serving changes
/// nothing.  Where there is no session bus the run plays on, silently: the
/// media controls are a convenience, not part of playing.
void start_cli_mpris(const std::string& title, const std::string& path);

/// Gives up the name and ends the thread.  Safe to call at any time.
void stop_cli_mpris();

#endif  // TRELVO_PLATFORM_CLI_MPRIS_H_
