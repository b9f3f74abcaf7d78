// The end-of-session notification, as a notification server sees it: a
// server of the test's own (python3-dbus) on a private session bus.
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <optional>

#include "frontend/mpris/bus_clients.h"
#include "frontend/notify.h"

namespace {

Follower start_server(bool silent) {
  QStringList args = {QStringLiteral(NOTIFICATION_SERVER)};
  if (silent) args << QStringLiteral("--silent");
  return start_follower(QStringLiteral(SYSTEM_PYTHON3), args);
}

// Sends the notice and serves events until done has been told.
std::optional<bool> notify_and_wait(const QString& title) {
  std::optional<bool> shown;
  notify_session_ended(title, [&](bool ok) { shown = ok; });
  serve_until_true([&] { return shown.has_value(); });
  return shown;
}

QString line_for(const QString& title) {
  return QStringLiteral(
             "notify|trelvo|io.github.trelvo.Trelvo|Session ended|%1: the "
             "session has ended|io.github.trelvo.Trelvo|-1\n")
      .arg(title);
}

}  // namespace

class NotifyTest : public QObject {
  Q_OBJECT

 private:
  PrivateBus bus_;

 private slots:
  void initTestCase() { bus_ = start_test_session_bus(); }
  void cleanupTestCase() { stop_private_bus(&bus_); }
  void init() { set_session_end_notices(true); }

  void the_server_gets_the_title() {
    Follower server = start_server(false);
    QVERIFY(follower_says(*server, QStringLiteral("ready")));
    QVERIFY(session_end_notices_enabled());
    QCOMPARE(notify_and_wait(QStringLiteral("Evening wind-down")),
             std::optional<bool>(true));
    QVERIFY(follower_says(*server, line_for(QStringLiteral("Evening wind-down"))));
  }

  void nothing_when_turned_off_or_in_focus() {
    Follower server = start_server(false);
    QVERIFY(follower_says(*server, QStringLiteral("ready")));

    set_session_end_notices(false);
    QVERIFY(!session_end_notices_enabled());
    QCOMPARE(notify_and_wait(QStringLiteral("Off")), std::optional<bool>(false));
    set_session_end_notices(true);

    QWidget window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(notify_and_wait(QStringLiteral("Focused")),
             std::optional<bool>(false));
    window.close();
    QVERIFY(serve_until_true([] { return !QGuiApplication::focusWindow(); }));

    // Calls keep their order on the connection: the first the server hears
    // is this one, so neither of the others was sent.
    QCOMPARE(notify_and_wait(QStringLiteral("Unfocused")),
             std::optional<bool>(true));
    QString next = QString::fromLocal8Bit(server->readAll());
    serve_until_true([&] {
      next += QString::fromLocal8Bit(server->readAll());
      return next.contains('\n');
    });
    QCOMPARE(next, line_for(QStringLiteral("Unfocused")));
  }

  void a_server_that_never_answers_is_given_up() {
    Follower server = start_server(true);
    QVERIFY(follower_says(*server, QStringLiteral("ready")));
    // The call ends by itself, unanswered; the window would have gone on
    // meanwhile, since nothing here waits.
    QCOMPARE(notify_and_wait(QStringLiteral("Hung")), std::optional<bool>(false));
    QVERIFY(follower_says(*server, line_for(QStringLiteral("Hung"))));
  }

  void no_server_at_all() {
    QCOMPARE(notify_and_wait(QStringLiteral("Nobody")),
             std::optional<bool>(false));
  }
};

QTEST_MAIN(NotifyTest)
#include "notify_test.moc"
