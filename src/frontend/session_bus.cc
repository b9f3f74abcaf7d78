#include "frontend/session_bus.h"

#include <QtCore/QObject>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

QDBusConnection session_bus() { return QDBusConnection::sessionBus(); }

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
