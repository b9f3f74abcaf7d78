// The engine's one door to D-Bus, for the command line (sd-bus, no Qt): a
// connection to the system or the session bus, and method calls that wait
// for their answer at most DBUS_CALL_MS.  sd-bus waits 25 s by default, and
// a bus that accepts the connection but never answers would hold the sound
// back for that long; here every step, from the handshake to the reply, is
// under one short deadline.
#ifndef TRELVO_PLATFORM_DBUS_H_
#define TRELVO_PLATFORM_DBUS_H_

#include <systemd/sd-bus.h>

#include <string>

/// Longest wait, in ms, for a connection and for each call's answer.
constexpr int DBUS_CALL_MS = 500;

/// The two buses a player talks to.
enum class BusKind { kSystem, kSession };

/// Connects to the bus ($DBUS_SYSTEM_BUS_ADDRESS or the system socket;
/// $DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus).  Returns null with
/// the reason in *why when there is none; bus_close ends it.
sd_bus* bus_connect(BusKind kind, std::string* why);

/// Closes and frees the connection (null is fine) without flushing what it
/// has not sent: sd-bus's flush waits, unbounded, on a bus that reads nothing.
void bus_close(sd_bus* bus);

/// The *why of a call that got no answer in time.
constexpr const char* DBUS_NO_ANSWER = "no answer";

/// Sends the call and waits for its reply within DBUS_CALL_MS, handshake
/// included.  Returns the reply (the caller unrefs it) or null with the
/// error, or DBUS_NO_ANSWER, in *why.
sd_bus_message* bus_call(sd_bus* bus, sd_bus_message* call, std::string* why);

/// Whether the bus is there and answers (its daemon's Ping) within
/// DBUS_CALL_MS.  Libraries that wait without a bound on a bus that never
/// answers (QtDBus's first connection does) ask this first.
bool bus_answers(BusKind kind);

#endif  // TRELVO_PLATFORM_DBUS_H_
