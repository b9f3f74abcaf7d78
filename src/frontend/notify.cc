/*
 * Sends one desktop notification when a session ends, after checking that no window of the
 * application has the focus and that the stored setting allows it. The call does not wait; its
 * outcome comes back through done.
 */
#include "frontend/notify.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusMessage>
#include <QtGui/QGuiApplication>

#include "frontend/player_dialog.h"
#include "frontend/session_bus.h"

namespace {

constexpr const char* SETTING = "notifications/session_end";

}  // namespace

bool session_end_notices_enabled() {
  // The default of true applies until set_session_end_notices has stored a value.
  return player_settings()->value(QLatin1String(SETTING), true).toBool();
}

void set_session_end_notices(bool enabled) {
  player_settings()->setValue(QLatin1String(SETTING), enabled);
}

void notify_session_ended(const QString& title,
                          std::function<void(bool shown)> done) {
  QCoreApplication* app = QCoreApplication::instance();
  // The cast comes first because a focus window exists only under a QGuiApplication; with a plain
  // QCoreApplication the notice counts as unfocused.
  const bool focused = qobject_cast<QGuiApplication*>(app) &&
                       QGuiApplication::focusWindow() != nullptr;
  if (!app || focused || !session_end_notices_enabled()) {
    if (done) done(false);
    return;
  }
  QDBusMessage notify = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"),
               QStringLiteral("io.github.trelvo.Trelvo"));
  // The argument types must match Notify's signature: 0u is the unsigned id of a notification to
  // replace (none), the empty list means no buttons, and -1 leaves the display time to the server.
  notify << QStringLiteral("trelvo") << 0u
         << QStringLiteral("io.github.trelvo.Trelvo")
         << QStringLiteral("Session ended")
         << QStringLiteral("%1: the session has ended").arg(title)
         << QStringList() << hints << -1;
  // The answer (the notification's id) matters to nobody but a test; the
  // bounded call only keeps a server that never answers from piling up
  // calls.
  session_bus_call(notify, app, [done](const QDBusMessage& reply) {
    if (done) done(reply.type() == QDBusMessage::ReplyMessage);
  });
}
