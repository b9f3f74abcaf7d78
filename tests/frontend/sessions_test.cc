// The ready sessions and the recent files: which files the dialog offers
// without its chooser, with what description, and that choosing one plays
// it.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include "dialog_test_support.h"
#include "frontend/player_dialog.h"
#include "frontend/sessions.h"
#include "output/simulated_device.h"

namespace {

// Has no end of its own, so a run started from it lasts until the test stops the worker.
const char* const kEndless = "-S\nlow: 200+10/20\n10:00 low\n";

QStringList names_of(const std::vector<ReadySession>& sessions) {
  QStringList names;
  for (const ReadySession& s : sessions) names << s.name;
  return names;
}

QStringList action_texts(QMenu* menu) {
  QStringList texts;
  for (QAction* action : menu->actions()) texts << action->text();
  return texts;
}

}  // namespace

/// Sessions from folders, and the menus that play them.
class SessionsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void first_comment_describes_a_session_data();
  void first_comment_describes_a_session();
  // Needs the data folder untouched. Qt Test runs the slots in declaration order, so this one
  // stays ahead of those that open a dialog or write sessions there.
  void user_folder_comes_first_and_is_made_on_first_use();
  void build_tree_lists_the_repository_examples();
  void sessions_menu_plays_the_chosen_session();
  void recent_files_keep_the_last_eight_newest_first();

 private:
  // One folder for the whole test object: files written by one test are still there for the next.
  QTemporaryDir dir_;
};

// Qt Test calls this before each test function and each data row, so settings and the simulated
// device start afresh while the files in dir_ stay.
void SessionsTest::init() {
  QVERIFY(dir_.isValid());
  forget_player_settings();
  // Has to be set before session_folders() or a dialog looks for the user's sessions; it keeps the
  // tests out of the real home folder.
  qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")).toLocal8Bit());
  SimulatedDeviceConfig device;
  device.speed = 4;
  device.record_bytes = false;
  use_simulated_device(device);
}

void SessionsTest::first_comment_describes_a_session_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("description");
  QTest::newRow("first line") << "## Deep rest\n## more\nlow: 200+4/20\n00:00 low\n"
                              << "Deep rest";
  QTest::newRow("after plain comments and option lines")
      << "# plain\n-S -E\n\n##   Focus   \nlow: 200+4/20\n" << "Focus";
  // A bare ## does not end the search; the next ## line with words is taken.
  QTest::newRow("an empty ## line says nothing") << "##\n## Later words\n" << "Later words";
  // The first tone-set line ends the search, so a ## line below it gives an empty description.
  QTest::newRow("none before the sequence")
      << "low: 200+4/20\n## too late\n00:00 low\n" << "";
  QTest::newRow("none at all") << "low: 200+4/20\n00:00 low\n" << "";
  // The result is SESSION_DESCRIPTION_MAX characters plus one ellipsis, so it is one longer than
  // the limit.
  QTest::newRow("a huge comment is cut")
      << QStringLiteral("## ") + QString(100000, QLatin1Char('x')) + QStringLiteral("\n")
      << QString(SESSION_DESCRIPTION_MAX, QLatin1Char('x')) + QChar(0x2026);
}

void SessionsTest::first_comment_describes_a_session() {
  QFETCH(QString, text);
  QFETCH(QString, description);
  const QString path = write_sequence(dir_, "one.trv", text.toStdString());
  QCOMPARE(first_comment(path), description);
}

void SessionsTest::user_folder_comes_first_and_is_made_on_first_use() {
  const QString user = dir_.filePath(QStringLiteral("data/trelvo/sessions"));
  QVERIFY(!QDir(user).exists());
  // The call itself makes the folder: it is absent just before and present just after.
  const QStringList folders = session_folders();
  QCOMPARE(folders.value(0), user);
  QVERIFY(QDir(user).exists());

  QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("system"))));
  write_sequence(dir_, "data/trelvo/sessions/calm.trv", "## My own calm\n");
  write_sequence(dir_, "system/calm.trv", "## The shipped calm\n");
  write_sequence(dir_, "system/Deep.trv", "## Deep rest\n");
  write_sequence(dir_, "system/notes.txt", "## not a session\n");
  // The folders are passed by hand, so sessions installed on the machine cannot change the result.
  // Order matters: calm.trv is in both, and the earlier folder wins.
  const std::vector<ReadySession> sessions =
      ready_sessions({user, dir_.filePath(QStringLiteral("system"))});
  QCOMPARE(names_of(sessions), QStringList({"calm", "Deep"}));
  QCOMPARE(sessions[0].description, QStringLiteral("My own calm"));  // the user's wins
  QCOMPARE(sessions[1].description, QStringLiteral("Deep rest"));
  QCOMPARE(sessions[1].path, dir_.filePath(QStringLiteral("system/Deep.trv")));
}

void SessionsTest::build_tree_lists_the_repository_examples() {
  const std::vector<ReadySession> sessions = ready_sessions(session_folders(QStringLiteral(TRELVO_SOURCE_DIR)));
  const QStringList names = names_of(sessions);
  QVERIFY2(names.contains(QStringLiteral("demo")), qPrintable(names.join(' ')));
  // Without the check above, a missing demo would let this loop pass having compared nothing.
  for (const ReadySession& s : sessions)
    if (s.name == QStringLiteral("demo"))
      QCOMPARE(s.description, QStringLiteral("trelvo demo: a hundred seconds to settle down"));
}

void SessionsTest::sessions_menu_plays_the_chosen_session() {
  write_sequence(dir_, "data/trelvo/sessions/aaa-first.trv",
                 std::string("## First of all\n") + kEndless);
  PlayerDialog dialog;
  dialog.show();
  // Emitting the signal stands in for opening the menu, which is when its entries are expected to
  // be up to date.
  emit dialog.sessions_menu->aboutToShow();
  const QStringList texts = action_texts(dialog.sessions_menu);
  // calm.trv from the folder test may still be in the user's folder; aaa-first sorts ahead of it,
  // so index 0 holds.
  QCOMPARE(texts.value(0), QStringLiteral("aaa-first \u2014 First of all"));
  dialog.sessions_menu->actions().value(0)->trigger();
  QVERIFY(serve_until([] { return simulated_device_record().queued >= 3; }, 10000));
  QVERIFY(log_lines(dialog).value(0).endsWith(QStringLiteral("aaa-first.trv")));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));
}

void SessionsTest::recent_files_keep_the_last_eight_newest_first() {
  PlayerDialog dialog;
  emit dialog.recent_menu->aboutToShow();
  // Holds only because init() cleared the settings, since an earlier test has already played a
  // file.
  QCOMPARE(action_texts(dialog.recent_menu), QStringList({"(none yet)"}));
  QStringList played;
  for (int n = 1; n <= 10; ++n) {
    const QString path =
        write_sequence(dir_, QStringLiteral("s%1.trv").arg(n), kEndless);
    dialog.play_file(path);
    played.prepend(QStringLiteral("s%1.trv").arg(n));
  }
  // Before this the newest eight are s10 down to s3. Replaying s5 moves it rather than adding a
  // ninth entry, giving s5, s10, s9, s8, s7, s6, s4, s3.
  dialog.play_file(dir_.filePath(QStringLiteral("s5.trv")));  // again: to the top
  played.removeAll(QStringLiteral("s5.trv"));
  played.prepend(QStringLiteral("s5.trv"));
  QVERIFY(dialog.stop_worker_for_exit(STOP_WAIT_MS));

  PlayerDialog later;  // remembered
  emit later.recent_menu->aboutToShow();
  QCOMPARE(action_texts(later.recent_menu), played.mid(0, RECENT_FILES_MAX));
}

QTEST_MAIN(SessionsTest)
#include "sessions_test.moc"
