// A session bus that takes the connection and never answers: the media
// service and the notification give up on it within their bound, and the
// window's thread goes on (the test gets to its end at all).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <optional>

#include "frontend/mpris/mpris.h"
#include "frontend/notify.h"

namespace {

/// Does nothing at all: the remote control has nowhere to go.
struct IdlePlayer : PlayerControl {
  PlayerSnapshot snapshot() const override { return {}; }
  void play() override {}
  void pause() override {}
  void toggle_pause() override {}
  void stop() override {}
  void next() override {}
  void previous() override {}
  void seek_to(int64_t) override {}
  void seek_by(int64_t) override {}
  void set_volume(double) override {}
  void open(const QString&) override {}
  void raise() override {}
  void quit() override {}
};

}  // namespace

class SilentBusTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  int listener_ = -1;

 private slots:
  void initTestCase() {
    // The kernel queues the connections; nobody ever reads them.
    const QString path = dir_.filePath(QStringLiteral("silent"));
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.toLocal8Bit().constData(),
             sizeof address.sun_path);
    QVERIFY(bind(listener_, reinterpret_cast<sockaddr*>(&address),
                 sizeof address) == 0);
    QVERIFY(listen(listener_, 16) == 0);
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path.toLocal8Bit());
  }
  void cleanupTestCase() { close(listener_); }

  void the_service_is_not_started() {
    IdlePlayer player;
    QVERIFY(start_mpris(&player) == nullptr);
  }

  void the_notification_is_not_sent() {
    set_session_end_notices(true);
    std::optional<bool> shown;
    notify_session_ended(QStringLiteral("Evening"), [&](bool ok) { shown = ok; });
    QVERIFY(QTest::qWaitFor([&] { return shown.has_value(); }));
    QCOMPARE(*shown, false);
  }
};

QTEST_MAIN(SilentBusTest)
#include "silent_bus_test.moc"
