// The media service as desktop clients see it: playerctl and gdbus on a
// private session bus, a fake player behind the service.
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtTest/QtTest>

#include "frontend/mpris/mpris.h"
#include "frontend/mpris/bus_clients.h"

namespace {

/// A player that does what it is told at once and remembers every command.
struct FakePlayer : PlayerControl {
  // Tests edit this directly to put the player in a given state. The edit itself tells the service
  // nothing; a signal on the bus needs changed() afterwards.
  PlayerSnapshot now;
  // One entry for each command, in order, with its argument spelled out. Tests compare the whole
  // list, so a command that should not have arrived fails them as surely as a missing one.
  QStringList calls;

  PlayerSnapshot snapshot() const override { return now; }
  // Runs on_changed on the caller's thread, which changes_reach_followers uses to announce a
  // change from outside the main thread. The check lets the player work while nobody has set a
  // callback.
  void changed() {
    if (on_changed) on_changed();
  }
  // The state is stored before the announcement, so a callback that calls snapshot() already sees
  // the new one.
  void set_state(PlayerState state) {
    now.state = state;
    changed();
  }
  void play() override {
    calls << QStringLiteral("play");
    set_state(PlayerState::kPlaying);
  }
  void pause() override {
    calls << QStringLiteral("pause");
    set_state(PlayerState::kPaused);
  }
  // Whatever is not playing starts to play, so a toggle from kIdle or kEnded gives kPlaying, just
  // as one from kPaused does.
  void toggle_pause() override {
    calls << QStringLiteral("toggle_pause");
    set_state(now.state == PlayerState::kPlaying ? PlayerState::kPaused
                                                 : PlayerState::kPlaying);
  }
  void stop() override {
    calls << QStringLiteral("stop");
    set_state(PlayerState::kIdle);
  }
  // Next and previous are only recorded: path, title and state stay as they were.
  void next() override { calls << QStringLiteral("next"); }
  void previous() override { calls << QStringLiteral("previous"); }
  // A jump is reported through on_seeked with the new position and not through on_changed, because
  // clients hear of the two by different signals.
  void seek_to(int64_t ms) override {
    calls << QStringLiteral("seek_to %1").arg(ms);
    now.position_ms = ms;
    if (on_seeked) on_seeked(ms);
  }
  // Nothing is clamped here, so the recorded offset is the one the service passed on. The callback
  // gets the resulting position, not the offset: 600000 with an offset of 5000 reports 605000.
  void seek_by(int64_t ms) override {
    calls << QStringLiteral("seek_by %1").arg(ms);
    now.position_ms += ms;
    if (on_seeked) on_seeked(now.position_ms);
  }
  void set_volume(double volume) override {
    calls << QStringLiteral("volume %1").arg(volume);
    now.volume = volume;
    changed();
  }
  // The title is the file name without its last suffix, so "/music/morning.trv" gives "morning".
  // Position, length and the can_ flags keep the values of the file before.
  void open(const QString& path) override {
    calls << QStringLiteral("open %1").arg(path);
    now.path = path;
    now.title = QFileInfo(path).completeBaseName();
    now.state = PlayerState::kPlaying;
    changed();
  }
  void raise() override { calls << QStringLiteral("raise"); }
  void quit() override { calls << QStringLiteral("quit"); }
};

// A player in the middle of a 20-minute session from the start of its file.
void load_session(FakePlayer& player) {
  // These are plain writes with no changed(), so the session must be loaded before start_mpris, as
  // the cases below do; the service then finds it there from the start.
  player.now.state = PlayerState::kPlaying;
  player.now.path = QStringLiteral("/music/evening.trv");
  player.now.title = QStringLiteral("Evening wind-down");
  player.now.can_seek = true;
  // The half second shows whether milliseconds survive the way to a client, which should read
  // 90.500000 seconds.
  player.now.position_ms = 90500;
  // 1200000 ms, which a client sees as 1200000000 since the bus counts in microseconds. The test
  // of a position past the end relies on this bound.
  player.now.length_ms = 20 * 60 * 1000;
  player.now.volume = 0.5;
  player.now.can_go_next = true;
}

// Naming the player keeps playerctl from picking another one on the bus. The call serves events
// until playerctl exits, so the service in this same process can answer it.
ClientRun playerctl(const QStringList& args) {
  return run_client(QStringLiteral("playerctl"),
                    QStringList{QStringLiteral("--player=trelvo")} + args);
}

// Serves the bus until the service has its name.
bool service_named(const MprisService& service, const QString& name) {
  // The whole name must match: a service that had to settle for an instance name makes a wait for
  // the plain name fail after the time limit.
  return serve_until_true([&] { return service.bus_name() == name; });
}

}  // namespace

// The cases share one private bus, and those that need a service start their own with a fake
// player. The service is declared after the player and therefore destroyed first, so it never
// outlives the object it points to, and its name is free again for the next case.
class MprisTest : public QObject {
  Q_OBJECT

 private:
  PrivateBus bus_;

 private slots:
  // Qt Test calls this once before the first case. The clients started later inherit the changed
  // environment, which is how playerctl and gdbus end up on the same bus as the service.
  void initTestCase() { bus_ = start_test_session_bus(); }
  void cleanupTestCase() { stop_private_bus(&bus_); }

  void pure_translations() {
    // Metadata as a client reads it: the title falls back to the file name,
    // the length only where the run has one, the URL percent-encoded.
    PlayerSnapshot snapshot;
    // With no file loaded only the track id remains: no empty title, no empty URL and no zero
    // length that a client might display.
    QVariantMap none = mpris_metadata(snapshot, 0);
    QCOMPARE(none.keys(), QStringList{QStringLiteral("mpris:trackid")});
    snapshot.path = QStringLiteral("/home/me/deep sleep.trv");
    QVariantMap metadata = mpris_metadata(snapshot, 3);
    QCOMPARE(metadata.value("xesam:title").toString(),
             QStringLiteral("deep sleep.trv"));
    QCOMPARE(metadata.value("xesam:url").toString(),
             QStringLiteral("file:///home/me/deep%20sleep.trv"));
    QVERIFY(!metadata.contains("mpris:length"));
    // 1500 ms times 1000 gives the 1500000 microseconds expected below.
    snapshot.length_ms = 1500;
    QCOMPARE(mpris_metadata(snapshot, 3).value("mpris:length").toLongLong(),
             1500000LL);

    // MPRIS knows only Playing, Paused and Stopped, so a run that ended and a player that never
    // started look the same to clients.
    QCOMPARE(mpris_playback_status(PlayerState::kEnded),
             QStringLiteral("Stopped"));
    QCOMPARE(mpris_playback_status(PlayerState::kIdle),
             QStringLiteral("Stopped"));

    // An empty path means the URI is refused. The suffix is compared without regard to case, but
    // the path keeps the case it came with, and percent escapes are decoded.
    struct {
      const char* uri;
      const char* path;
    } cases[] = {
        {"file:///tmp/a.trv", "/tmp/a.trv"},
        {"file:///tmp/A.TRV", "/tmp/A.TRV"},
        {"file:///tmp/with%20space.trv", "/tmp/with space.trv"},
        {"file:///tmp/a.mp3", ""},
        {"https://example.org/a.trv", ""},
        {"/tmp/a.trv", ""},  // a path is no URI
        {"", ""},
    };
    for (const auto& c : cases) {
      QCOMPARE(sequence_path_of_uri(QString::fromUtf8(c.uri)),
               QString::fromUtf8(c.path));
    }
  }

  void no_player_no_service() {
    QVERIFY(start_mpris(nullptr) == nullptr);
  }

  void interfaces_as_introspected() {
    // Left at its defaults, since the values expected below (Stopped, volume 1.0, position 0,
    // CanSeek false) are those of a player with nothing loaded.
    FakePlayer player;
    auto service = start_mpris(&player);
    QVERIFY(service);
    QVERIFY(service_named(*service, QString::fromLatin1(MPRIS_NAME)));
    ClientRun run = run_client(
        QStringLiteral("gdbus"),
        {"introspect", "--session", "--dest", MPRIS_NAME, "--object-path",
         MPRIS_PATH});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Each entry is looked for anywhere in the output, so order and indentation do not matter.
    // SetPosition stops at its first argument because gdbus puts the next one on a new line.
    const QStringList expected = {
        "interface org.mpris.MediaPlayer2 {",
        "interface org.mpris.MediaPlayer2.Player {",
        "Raise();",
        "Quit();",
        "readonly b CanQuit = true;",
        "readonly b CanRaise = true;",
        "readonly b HasTrackList = false;",
        "readonly s Identity = 'trelvo';",
        "readonly s DesktopEntry = 'io.github.trelvo.Trelvo';",
        "readonly as SupportedUriSchemes = ['file'];",
        "readonly as SupportedMimeTypes = ['application/x-trelvo-sequence'];",
        "Play();", "Pause();", "PlayPause();", "Stop();", "Next();",
        "Previous();",
        "Seek(in  x Offset);",
        "SetPosition(in  o TrackId,",
        "OpenUri(in  s Uri);",
        "Seeked(x Position);",
        "readonly s PlaybackStatus = 'Stopped';",
        "readwrite d Volume = 1.0;",
        "readonly x Position = 0;",
        "readonly a{sv} Metadata",
        "readonly b CanSeek = false;",
        "readonly b CanControl = true;",
        "readwrite d Rate = 1.0;",
    };
    for (const QString& line : expected) {
      QVERIFY2(run.out.contains(line),
               qPrintable(line + QStringLiteral("\n") + run.out));
    }

    // Raise and Quit reach the player.
    for (const char* method : {"Raise", "Quit"}) {
      // gdbus waits for the method's reply before it exits, so the player's list can be compared
      // after the loop without further waiting.
      ClientRun call = run_client(
          QStringLiteral("gdbus"),
          {"call", "--session", "--dest", MPRIS_NAME, "--object-path",
           MPRIS_PATH, "--method",
           QStringLiteral("org.mpris.MediaPlayer2.%1").arg(method)});
      QVERIFY2(call.status == 0, qPrintable(call.err));
    }
    QCOMPARE(player.calls, (QStringList{"raise", "quit"}));
  }

  void second_player_takes_an_instance_name() {
    // Another player (a connection of its own) holds the plain name first.
    QDBusConnection other = QDBusConnection::connectToBus(
        QString::fromStdString(bus_.address), QStringLiteral("other-player"));
    // value() blocks until the bus has replied, so the name is certainly taken before the service
    // asks for it.
    QVERIFY(other.interface()->registerService(MPRIS_NAME).value() ==
            QDBusConnectionInterface::ServiceRegistered);
    FakePlayer player;
    auto service = start_mpris(&player);
    // A process with id 4321, for instance, gets the plain name followed by ".instance4321", which
    // no other running process can claim as its own id.
    const QString instance =
        QStringLiteral("%1.instance%2").arg(MPRIS_NAME).arg(getpid());
    QVERIFY(service_named(*service, instance));
    // And playerctl finds it under our name.
    ClientRun list = run_client(QStringLiteral("playerctl"), {"--list-all"});
    QVERIFY2(list.out.contains(QStringLiteral("trelvo.instance%1").arg(getpid())),
             qPrintable(list.out));
    // The plain name is given back because the cases after this one wait for their service to get
    // it.
    other.interface()->unregisterService(MPRIS_NAME);
    QDBusConnection::disconnectFromBus(QStringLiteral("other-player"));
  }

  void playerctl_drives_the_player() {
    FakePlayer player;
    load_session(player);
    auto service = start_mpris(&player);
    QVERIFY(service_named(*service, QString::fromLatin1(MPRIS_NAME)));

    // The rows run in order on one player, so each starts from the state the last one left.
    // playerctl counts in seconds and the player in milliseconds: "600" arrives as 600000, "5+" as
    // an offset of 5000 and "30-" as -30000. An empty list means the command must not reach the
    // player.
    struct {
      QStringList args;
      QStringList calls;  // what reaches the player
    } cases[] = {
        {{"play-pause"}, {"toggle_pause"}},
        {{"play"}, {"play"}},
        {{"pause"}, {"pause"}},
        {{"next"}, {"next"}},
        {{"previous"}, {}},  // can_go_previous is false
        {{"position", "600"}, {"seek_to 600000"}},
        {{"position", "5+"}, {"seek_by 5000"}},
        {{"position", "30-"}, {"seek_by -30000"}},
        {{"position", "5000"}, {}},  // past the 20 minutes
        {{"volume", "0.25"}, {"volume 0.25"}},
        {{"stop"}, {"stop"}},
    };
    for (const auto& c : cases) {
      player.calls.clear();
      ClientRun run = playerctl(c.args);
      // Where no call is expected, playerctl may fail, since it can turn down a command the player
      // says it does not support. Only the player's list counts then.
      QVERIFY2(run.status == 0 || c.calls.isEmpty(),
               qPrintable(c.args.join(' ') + ": " + run.err));
      // The commands are one-way: the service has them once it has served
      // the events playerctl's call brought.
      serve_until_true([&] { return player.calls.size() >= c.calls.size(); });
      // For a row that expects no calls the wait above ends at once, as 0 >= 0. This extra round
      // gives a command that should have been held back the chance to show up.
      QCoreApplication::processEvents();
      QCOMPARE(player.calls, c.calls);
    }

    // SetPosition for a track no longer loaded is ignored.
    player.calls.clear();
    // The target of 10000000 microseconds is 10 s, well inside the session, so only the track id
    // can be the reason for ignoring it. The call still succeeds: a stale track is no error.
    ClientRun stale = run_client(
        QStringLiteral("gdbus"),
        {"call", "--session", "--dest", MPRIS_NAME, "--object-path",
         MPRIS_PATH, "--method", "org.mpris.MediaPlayer2.Player.SetPosition",
         "/io/github/trelvo/Trelvo/track/7", "10000000"});
    QVERIFY2(stale.status == 0, qPrintable(stale.err));
    QCoreApplication::processEvents();
    QCOMPARE(player.calls, QStringList());

    // A run that follows the clock cannot seek; nothing reaches the player.
    player.now.can_seek = false;
    player.changed();
    player.calls.clear();
    // The exit status is left unchecked, because it makes no difference whether playerctl or the
    // service holds the seek back.
    playerctl({"position", "10"});
    playerctl({"position", "10+"});
    QCoreApplication::processEvents();
    QCOMPARE(player.calls, QStringList());
  }

  void playerctl_reads_the_player() {
    FakePlayer player;
    load_session(player);
    auto service = start_mpris(&player);
    QVERIFY(service_named(*service, QString::fromLatin1(MPRIS_NAME)));

    QCOMPARE(playerctl({"status"}).out.trimmed(), QStringLiteral("Playing"));
    // Paused, so that playerctl does not carry the position on by itself.
    player.now.state = PlayerState::kPaused;
    QCOMPARE(playerctl({"position"}).out.trimmed(), QStringLiteral("90.500000"));
    QCOMPARE(playerctl({"volume"}).out.trimmed(), QStringLiteral("0.500000"));
    ClientRun metadata = playerctl(
        {"metadata", "--format",
         "{{xesam:title}}|{{mpris:length}}|{{xesam:url}}|{{mpris:trackid}}"});
    // playerctl quotes the track id as the object path it is.
    QCOMPARE(metadata.out.trimmed(),
             QStringLiteral("Evening wind-down|1200000000|"
                            "file:///music/evening.trv|"
                            "'/io/github/trelvo/Trelvo/track/1'"));

    // The state was changed above without changed(), so this answer shows that a read gets the
    // player's present state and does not depend on an announcement.
    QCOMPARE(playerctl({"status"}).out.trimmed(), QStringLiteral("Paused"));
    player.now.state = PlayerState::kEnded;
    QCOMPARE(playerctl({"status"}).out.trimmed(), QStringLiteral("Stopped"));

    // A clock-following run has no length: none is claimed.
    player.now.length_ms = -1;
    // The brackets tell a field that is empty from a client that printed nothing at all.
    QCOMPARE(playerctl({"metadata", "--format", "[{{mpris:length}}]"})
                 .out.trimmed(),
             QStringLiteral("[]"));
  }

  void playerctl_opens_sequence_files_only() {
    FakePlayer player;
    auto service = start_mpris(&player);
    QVERIFY(service_named(*service, QString::fromLatin1(MPRIS_NAME)));
    QTemporaryDir dir;
    // The file is never created: the fake player only records the path, so the case tests the
    // URI's form and not what is on disk.
    const QString path = dir.filePath(QStringLiteral("night.trv"));

    ClientRun run = playerctl({"open", QUrl::fromLocalFile(path).toString()});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY(serve_until_true([&] { return !player.calls.isEmpty(); }));
    QCOMPARE(player.calls, QStringList{"open " + path});

    // Another kind of file or another scheme is refused with an error.
    player.calls.clear();
    // The suffix is right here and the scheme wrong; the playerctl call below has it the other way
    // round, so each condition is tested alone. gdbus is used because it prints the name of the
    // error.
    ClientRun mp3 = run_client(
        QStringLiteral("gdbus"),
        {"call", "--session", "--dest", MPRIS_NAME, "--object-path",
         MPRIS_PATH, "--method", "org.mpris.MediaPlayer2.Player.OpenUri",
         "https://example.org/night.trv"});
    QVERIFY(mp3.status != 0);
    QVERIFY2(mp3.err.contains("InvalidArgs"), qPrintable(mp3.err));
    playerctl({"open", QUrl::fromLocalFile(dir.filePath("song.mp3")).toString()});
    QCoreApplication::processEvents();
    QCOMPARE(player.calls, QStringList());
  }

  void session_art_is_the_plot_of_the_loaded_file() {
    QTemporaryDir cache;
    // Set before the service starts, so that pictures go to the temporary folder and not to the
    // user's own cache.
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    FakePlayer player;
    load_session(player);
    auto service = start_mpris(&player);
    QVERIFY(service_named(*service, QString::fromLatin1(MPRIS_NAME)));
    auto art = start_follower(
        QStringLiteral("playerctl"),
        {"--player=trelvo", "--follow", "metadata", "--format",
         "art=[{{mpris:artUrl}}]"});
    // Waiting for the first line makes sure the follower is listening before the picture is shown;
    // a signal sent earlier would pass it by.
    QVERIFY(follower_says(*art, QStringLiteral("art=[]")));

    // A minute of one binaural voice, as the plot samples it.
    SessionSamples session;
    // The two samples below sit on the first and the last millisecond of this span, 0 and 59999.
    // With a single voice, the sum equals that voice's level.
    session.span.length_ms = 60000;
    for (int64_t t : {int64_t{0}, int64_t{59999}}) {
      SessionSample sample{};
      sample.elapsed_ms = t;
      sample.voice[0] = Voice{VOICE_BINAURAL, 2048, 200, 10};
      sample.level[0] = 2048;
      sample.sum = 2048;
      session.samples.push_back(sample);
    }
    const QString path =
        mpris_show_session_art(service.get(), session, QStringLiteral("Evening"));
    QVERIFY(path.startsWith(cache.path()));
    // Loading the picture right away shows that the file is complete by the time the call returns
    // its path.
    QImage picture(path);
    QCOMPARE(picture.size(), QSize(MPRIS_ART_WIDTH, MPRIS_ART_HEIGHT));
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    // The follower learns the URL from the change signal, while the call after it asks for the
    // property afresh; both ways must agree.
    QVERIFY(follower_says(*art, QStringLiteral("art=[%1]").arg(url)));
    QCOMPARE(playerctl({"metadata", "mpris:artUrl"}).out.trimmed(), url);

    // Another file: its art is not the old one's, and the old file goes.
    player.open(QStringLiteral("/music/morning.trv"));
    // follower_says has dropped the output up to and including the URL, so the "art=[]" seen at
    // the start cannot satisfy this wait.
    QVERIFY(follower_says(*art, QStringLiteral("art=[]")));
    QVERIFY(!QFile::exists(path));

    // Without a service there is nothing to show it on.
    QCOMPARE(mpris_show_session_art(nullptr, session, QString()), QString());
    const QString next =
        mpris_show_session_art(service.get(), session, QStringLiteral("Morning"));
    // A name of its own for the new picture means that its URL changes too, so followers can tell
    // it from the old one.
    QVERIFY(!next.isEmpty() && next != path);
    service.reset();  // the picture goes with the service
    QVERIFY(!QFile::exists(next));
    qunsetenv("XDG_CACHE_HOME");
  }

  void changes_reach_followers() {
    FakePlayer player;
    load_session(player);
    auto service = start_mpris(&player);
    QVERIFY(service_named(*service, QString::fromLatin1(MPRIS_NAME)));

    // Each follower's first output is awaited before anything changes, so that no later signal is
    // lost while a client is still starting.
    auto status = start_follower(
        QStringLiteral("playerctl"), {"--player=trelvo", "--follow", "status"});
    QVERIFY(follower_says(*status, QStringLiteral("Playing")));
    auto title = start_follower(
        QStringLiteral("playerctl"),
        {"--player=trelvo", "--follow", "metadata", "--format",
         "title={{xesam:title}} volume={{volume}}"});
    QVERIFY(follower_says(*title, QStringLiteral("title=Evening wind-down")));
    auto seeks = start_follower(
        QStringLiteral("dbus-monitor"),
        {"--session", "type='signal',interface='org.mpris.MediaPlayer2.Player',"
                      "member='Seeked'"});
    // dbus-monitor gives up its name once it has become a monitor.
    QVERIFY(follower_says(*seeks, QStringLiteral("NameLost")));

    player.set_state(PlayerState::kPaused);
    QVERIFY(follower_says(*status, QStringLiteral("Paused")));
    player.set_state(PlayerState::kIdle);
    QVERIFY(follower_says(*status, QStringLiteral("Stopped")));

    // Both fields are set before the one announcement, so followers never see the new path with
    // the old title.
    player.now.path = QStringLiteral("/music/morning.trv");
    player.now.title = QStringLiteral("Morning");
    player.changed();
    QVERIFY(follower_says(*title, QStringLiteral("title=Morning")));
    player.set_volume(0.75);
    QVERIFY(follower_says(*title, QStringLiteral("volume=0.75")));

    // A change made on another thread reaches the bus all the same.
    std::thread([&] { player.set_state(PlayerState::kPlaying); }).join();
    // The thread was joined before events are served here, so the player's fields are not written
    // and read at the same time.
    QVERIFY(follower_says(*status, QStringLiteral("Playing")));

    // The capabilities a client greys its buttons by.
    auto properties = start_follower(
        QStringLiteral("dbus-monitor"),
        {"--session", "type='signal',interface='org.freedesktop.DBus.Properties',"
                      "member='PropertiesChanged'"});
    QVERIFY(follower_says(*properties, QStringLiteral("NameLost")));
    player.now.can_seek = false;
    player.changed();
    // Matched output is dropped, so the value looked for next has to come after the property's
    // name and cannot be left over from an earlier signal.
    QVERIFY(follower_says(*properties, QStringLiteral("string \"CanSeek\"")));
    QVERIFY(follower_says(*properties, QStringLiteral("boolean false")));
    player.now.can_go_previous = true;
    player.changed();
    QVERIFY(follower_says(*properties,
                          QStringLiteral("string \"CanGoPrevious\"")));
    QVERIFY(follower_says(*properties, QStringLiteral("boolean true")));

    // No changed() follows, since the seek has its own signal. 42000 ms must come out as 42000000
    // microseconds, the new position and not the distance jumped.
    player.now.can_seek = true;
    player.seek_to(42000);
    QVERIFY(follower_says(*seeks, QStringLiteral("int64 42000000")));
  }
};

QTEST_MAIN(MprisTest)  // the art is drawn with the GUI module
#include "mpris_test.moc"
