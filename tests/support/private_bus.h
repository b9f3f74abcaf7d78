// A D-Bus daemon of the test's own, so that tests of the desktop services
// never meet the user's session bus or the machine's system bus, and work
// where neither exists.  Plain POSIX: the Qt tests and the GoogleTest ones
// share it.
#ifndef TRELVO_TESTS_SUPPORT_PRIVATE_BUS_H_
#define TRELVO_TESTS_SUPPORT_PRIVATE_BUS_H_

#include <sys/types.h>

#include <string>
#include <vector>

/// A running dbus-daemon (session configuration) on a socket in a fresh
/// temporary folder.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;  // unix:path=...,guid=...
  std::string dir;
  int out = -1;  // the daemon's output, kept open so that it can always write
};

/// Starts the daemon and waits until it listens; false (with why in
/// *error) when dbus-daemon cannot be started.
bool start_private_bus(PrivateBus* bus, std::string* error);

/// Ends the daemon (and with it every connection) and removes its folder.
void stop_private_bus(PrivateBus* bus);

/// A child process with a pipe on its standard output.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output and error
};

/// Starts argv[0] (looked up in PATH) with the given extra environment
/// ("NAME=value" each) on top of ours.
bool start_child(const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, Child* child);

/// Reads from the child until a line containing needle has arrived (true)
/// or its output ends (false); what was read is appended to *seen.
bool read_until(Child* child, const std::string& needle, std::string* seen);

/// Kills the child (SIGTERM, then SIGKILL) and reaps it.
void stop_child(Child* child);

/// Runs argv to its end with the extra environment; returns its exit status
/// (-1 when it could not run or died of a signal) and its output in *out.
int run_to_end(const std::vector<std::string>& argv,
               const std::vector<std::string>& env, std::string* out);

#endif  // TRELVO_TESTS_SUPPORT_PRIVATE_BUS_H_
