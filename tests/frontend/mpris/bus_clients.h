// Running the real clients of the desktop's services (playerctl, gdbus,
// dbus-monitor) from a Qt test, while the test's own event loop keeps
// serving the bus: the service under test answers on that loop.
#ifndef TRELVO_TESTS_FRONTEND_MPRIS_BUS_CLIENTS_H_
#define TRELVO_TESTS_FRONTEND_MPRIS_BUS_CLIENTS_H_

#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <functional>
#include <memory>

#include "support/private_bus.h"

/// What a client said and how it ended.
struct ClientRun {
  int status = -1;  // exit status; -1 when it did not start, crashed or hung
  QString out;      // standard output
  QString err;      // standard error
};

/// Runs program with args to its end, serving events meanwhile.  A client
/// still running after 30 s is killed (status -1).
ClientRun run_client(const QString& program, const QStringList& args);

/// Ends a follower when it goes.
struct EndFollower {
  void operator()(QProcess* process) const;
};
using Follower = std::unique_ptr<QProcess, EndFollower>;

/// Starts a client that keeps running (playerctl -F, dbus-monitor).
Follower start_follower(const QString& program, const QStringList& args);

/// Serves events until the follower's output holds needle (true), or it
/// ends, or 30 s pass (false).
bool follower_says(QProcess& follower, const QString& needle);

/// Serves events until pred holds (true) or 30 s pass (false).
bool serve_until_true(const std::function<bool()>& pred);

/// Starts a private bus and makes it this process's session bus (before
/// the first use of QDBusConnection::sessionBus()); aborts the test
/// program when it cannot, since nothing here can run without one.
PrivateBus start_test_session_bus();

#endif  // TRELVO_TESTS_FRONTEND_MPRIS_BUS_CLIENTS_H_
