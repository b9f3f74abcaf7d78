#include "frontend/session_bus.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include "platform/dbus.h"

// QtDBus's first use of the session bus waits for the bus's answer without
// any bound, on the calling thread: a bus that takes the connection and
// never answers would freeze the window for good.  So the platform's door
// asks first, once per process, with its short bound; a bus that does not
// answer counts as none.  The cost: one round trip at the first use, up to
// DBUS_CALL_MS when the bus is silent.
QDBusConnection session_bus() {
  static const bool answers = bus_answers(BusKind::kSession);
  if (!answers) return QDBusConnection(QStringLiteral("trelvo-no-session-bus"));
  return QDBusConnection::sessionBus();
}

void session_bus_call(const QDBusMessage& call, QObject* context,
                      std::function<void(const QDBusMessage& reply)> done) {
  QDBusConnection bus = session_bus();
  if (!bus.isConnected()) {
    if (done) {
      done(QDBusMessage::createError(QDBusError::Disconnected,
                                     QStringLiteral("No session bus")));
    }
    return;
  }
  if (!done) {
    bus.send(call);
    return;
  }
  // The watcher lives as long as the call, under context: when context goes
  // first the watcher goes with it and the answer is dropped.
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(call, SESSION_BUS_CALL_MS),
                                  context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, done = std::move(done)] {
                     done(watcher->reply());
                     watcher->deleteLater();
                   });
}
