// Telling the desktop that a session has ended by itself (its length was
// reached, the timer ran out, the mix came to its end) when the user is
// looking elsewhere: one desktop notification (org.freedesktop.Notifications
// on the session bus).  With the window in focus the dialog says it already,
// so nothing is sent.
#ifndef TRELVO_FRONTEND_NOTIFY_H_
#define TRELVO_FRONTEND_NOTIFY_H_

#include <QtCore/QString>
#include <functional>

/// The dialog's setting, remembered between starts; on unless turned off.
bool session_end_notices_enabled();
void set_session_end_notices(bool enabled);

/// Sends "<title>: the session has ended" unless the setting is off or a
/// window of the application has the focus; returns at once.  done, if
/// given, later learns whether the notification server took it (false too
/// when nothing was sent, and when the server did not answer in time).
void notify_session_ended(const QString& title,
                          std::function<void(bool shown)> done = {});

#endif  // TRELVO_FRONTEND_NOTIFY_H_
