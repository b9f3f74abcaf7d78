// The dialog's one door to the session bus: the connection, and calls that
// never wait.  The media service (MPRIS) and the desktop notifications go
// through it, so a bus that accepts a call and never answers costs each of
// them one bounded wait on the event loop, never a frozen window.
#ifndef TRELVO_FRONTEND_SESSION_BUS_H_
#define TRELVO_FRONTEND_SESSION_BUS_H_

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <functional>

class QObject;

/// Longest wait, in ms, for the answer to any call on the session bus.
constexpr int SESSION_BUS_CALL_MS = 2000;

/// The session bus of the desktop ($DBUS_SESSION_BUS_ADDRESS), as read at
/// the first use.  Not connected when there is none, or when it did not
/// answer within DBUS_CALL_MS at the first use.
QDBusConnection session_bus();

/// Sends the call and returns at once; done (may be empty) later gets the
/// reply, or an error message when none came within SESSION_BUS_CALL_MS.
/// done runs on context's thread, and not at all once context is gone.
void session_bus_call(const QDBusMessage& call, QObject* context,
                      std::function<void(const QDBusMessage& reply)> done);

#endif  // TRELVO_FRONTEND_SESSION_BUS_H_
