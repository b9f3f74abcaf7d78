// The dialog without a real run: its window, the log view fed through the
// real sink from another thread, and Open when the user cancels.
#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtGui/QFontInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QAbstractButton>
#include <QtCore/QSet>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <atomic>
#include <chrono>
#include <thread>

#include "dialog_test_support.h"
#include "frontend/player_dialog.h"
#include "plot/session_plot_widget.h"
#include "messages/messages.h"

namespace {

std::vector<std::string> numbered_lines(int first, int last) {
  std::vector<std::string> lines;
  for (int n = first; n <= last; ++n) lines.push_back("line " + std::to_string(n));
  return lines;
}

}  // namespace

/// The window and its log, fed through the real sink; no engine run.
class LogViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void window_is_the_player_layout();
  void first_window_shows_a_whole_period_line();
  void window_size_is_remembered_on_exit();
  void log_restarts_on_every_500th_line_data();
  void log_restarts_on_every_500th_line();
  void lines_empty_without_line_ends_are_not_counted();
  void overlong_line_is_cut_and_the_log_goes_on();
  void every_control_has_a_mnemonic_and_a_tooltip();
  void a_long_line_under_the_plot_does_not_widen_the_window();
  void sink_returns_only_once_the_line_is_shown();
  void sink_on_the_dialog_thread_appends_at_once();
  void view_follows_the_newest_line();
  void cancelled_open_changes_nothing();
  void default_chooser_asks_for_trv_files();
  void default_chooser_starts_in_the_last_folder();
};

void LogViewTest::init() { forget_player_settings(); }

void LogViewTest::window_is_the_player_layout() {
  PlayerDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));

  QCOMPARE(dialog.windowTitle(), QStringLiteral("zevovidu"));
  // Shown as "Open TRV" and "Exit", each with its Alt key underlined.
  QCOMPARE(dialog.open_button->text(), QStringLiteral("&Open TRV"));
  QCOMPARE(dialog.exit_button->text(), QStringLiteral("E&xit"));
  QVERIFY(dialog.open_button->x() < dialog.exit_button->x());
  QVERIFY(dialog.open_button->geometry().bottom() < dialog.log_view->y());
  QVERIFY(dialog.log_view->isReadOnly());
  QCOMPARE(dialog.log_view->lineWrapMode(), QPlainTextEdit::NoWrap);
  // The log asks for a fixed-pitch font, by hint as well as by family:
  // which family the desktop resolves that to depends on its fonts.
  QVERIFY(dialog.log_view->font().fixedPitch());
  QCOMPARE(dialog.log_view->font().styleHint(), QFont::Monospace);
  QCOMPARE(log_font(), dialog.log_view->font());
  QVERIFY(!dialog.windowIcon().isNull());
  QVERIFY(!dialog.windowIcon().pixmap(16, 16).isNull());
  QVERIFY(!dialog.windowIcon().pixmap(32, 32).isNull());

  // Resizing shares every extra pixel between the plot and the log; the
  // buttons keep their size and their corners.
  const QSize log_before = dialog.log_view->size();
  const QSize plot_before = dialog.plot->size();
  const QSize button_before = dialog.open_button->size();
  dialog.resize(dialog.size() + QSize(200, 150));
  QTRY_COMPARE(dialog.log_view->width(), log_before.width() + 200);
  QCOMPARE(dialog.plot->width(), plot_before.width() + 200);
  QCOMPARE(dialog.log_view->height() + dialog.plot->height(),
           log_before.height() + plot_before.height() + 150);
  QVERIFY(dialog.log_view->height() > log_before.height());
  QVERIFY(dialog.plot->height() > plot_before.height());
  QCOMPARE(dialog.open_button->size(), button_before);
  QCOMPARE(dialog.exit_button->geometry().right(),
           dialog.log_view->geometry().right());
}

void LogViewTest::first_window_shows_a_whole_period_line() {
  PlayerDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // The longest period line of the examples' -D listings (voices.trv) fits
  // across the log without scrolling, with room for a voice more.
  const QString period_line = QStringLiteral(
      "* 10:07:55 200.00+8.00/20.00 - pink/15.00 spin:200.00-0.10/15.00");
  QVERIFY(period_line.size() + 12 <= LOG_COLUMNS);
  const QFontMetrics metrics(dialog.log_view->font());
  QVERIFY(dialog.log_view->viewport()->width() >=
          metrics.horizontalAdvance(QString(LOG_COLUMNS, QLatin1Char('0'))));
  // And the plot is not squeezed to make room for it.
  QVERIFY(dialog.plot->height() >= dialog.plot->minimumSizeHint().height());
  QVERIFY(dialog.log_view->viewport()->height() >= 8 * metrics.lineSpacing());
}

void LogViewTest::window_size_is_remembered_on_exit() {
  QSize first_size;
  {
    PlayerDialog dialog;
    dialog.show();
    first_size = dialog.size();
    dialog.resize(first_size + QSize(120, 80));
    QTRY_COMPARE(dialog.size(), first_size + QSize(120, 80));
    dialog.on_exit();
  }
  PlayerDialog again;
  again.show();
  QCOMPARE(again.size(), first_size + QSize(120, 80));
  // Forgotten settings give the first size back.
  forget_player_settings();
  PlayerDialog fresh;
  QCOMPARE(fresh.size(), first_size);
}

void LogViewTest::log_restarts_on_every_500th_line_data() {
  QTest::addColumn<int>("lines");
  QTest::addColumn<int>("count");
  QTest::addColumn<QString>("first");
  QTest::addColumn<int>("kept");

  QTest::newRow("first line") << 1 << 1 << "line 1" << 1;
  QTest::newRow("499th keeps all") << 499 << 499 << "line 1" << 499;
  QTest::newRow("500th restarts") << 500 << 1 << "line 500" << 1;
  QTest::newRow("501st appends") << 501 << 2 << "line 500" << 2;
  QTest::newRow("998th still holds") << 998 << 499 << "line 500" << 499;
  QTest::newRow("999th restarts again") << 999 << 1 << "line 999" << 1;
}

void LogViewTest::log_restarts_on_every_500th_line() {
  QFETCH(int, lines);
  QFETCH(int, count);
  QFETCH(QString, first);
  QFETCH(int, kept);

  PlayerDialog dialog;
  QVERIFY(write_lines_from_thread(numbered_lines(1, lines)));

  QCOMPARE(dialog.log_count, count);
  const QStringList logged = log_lines(dialog);
  QCOMPARE(logged.size(), kept);
  QCOMPARE(logged.first(), first);
  QCOMPARE(logged.last(), QStringLiteral("line %1").arg(lines));
  // The view shows exactly the log text.
  QCOMPARE(shown_lines(dialog), logged);
}

void LogViewTest::lines_empty_without_line_ends_are_not_counted() {
  PlayerDialog dialog;
  QVERIFY(write_lines_from_thread(
      {"\r\n", "first", "", "\r", "\n", "\n\r\n\r", "second\r\n", "\r\n"}));
  QCOMPARE(dialog.log_count, 2);
  QCOMPARE(dialog.log_text, QStringLiteral("first\r\nsecond\r\n"));
  QCOMPARE(shown_lines(dialog), QStringList({"first", "second"}));
}

void LogViewTest::sink_returns_only_once_the_line_is_shown() {
  PlayerDialog dialog;
  std::atomic<bool> returned{false};
  std::thread writer([&] {
    text_sink_write("held");
    returned = true;
  });
  // The dialog's thread serves nothing here, so the writer must still wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QVERIFY(!returned);
  QCOMPARE(dialog.log_count, 0);

  QVERIFY(serve_until([&] { return returned.load(); }, 5000));
  writer.join();
  QCOMPARE(dialog.log_text, QStringLiteral("held\r\n"));
}

void LogViewTest::sink_on_the_dialog_thread_appends_at_once() {
  PlayerDialog dialog;
  text_sink_write("from the dialog's own thread");
  QCOMPARE(dialog.log_count, 1);
  QCOMPARE(dialog.log_text, QStringLiteral("from the dialog's own thread\r\n"));
}

void LogViewTest::view_follows_the_newest_line() {
  PlayerDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QVERIFY(write_lines_from_thread(numbered_lines(1, 120)));
  QScrollBar* bar = dialog.log_view->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());

  // Also after the user scrolled back to read.
  bar->setValue(0);
  QVERIFY(write_lines_from_thread({"newest"}));
  QCOMPARE(bar->value(), bar->maximum());
}

void LogViewTest::cancelled_open_changes_nothing() {
  PlayerDialog dialog;
  QVERIFY(write_lines_from_thread({"kept line"}));
  int asked = 0;
  dialog.file_chooser = [&](QWidget*) {
    ++asked;
    return QString();
  };

  dialog.on_open();

  QCOMPARE(asked, 1);
  QVERIFY(!dialog.worker_running());
  QVERIFY(!dialog.worker_thread.joinable());
  QCOMPARE(dialog.log_text, QStringLiteral("kept line\r\n"));
  QCOMPARE(dialog.log_count, 1);
}

void LogViewTest::default_chooser_asks_for_trv_files() {
  PlayerDialog dialog;
  dialog.show();
  QString title, directory;
  QStringList filters;
  bool seen = false;
  // The chooser is modal: look at it from inside its own event loop.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!chooser) return;
    seen = true;
    title = chooser->windowTitle();
    filters = chooser->nameFilters();
    directory = chooser->directory().absolutePath();
    chooser->reject();
  });
  poll.start(20);
  QTimer::singleShot(10000, [] {  // never hang the suite on a stuck chooser
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });

  dialog.on_open();

  QVERIFY(seen);
  QCOMPARE(title, QStringLiteral("Open TRV File"));
  QCOMPARE(filters, QStringList({"TRV Files (*.trv)"}));
  QCOMPARE(directory, QDir::current().absolutePath());
  QVERIFY(!dialog.worker_running());
}

void LogViewTest::overlong_line_is_cut_and_the_log_goes_on() {
  PlayerDialog dialog;
  dialog.on_log_text(QStringLiteral("before\r\n"));
  // A comment of megabytes: the view and log_text keep its first
  // LOG_LINE_SHOWN_MAX characters and say that there was more.
  dialog.on_log_text(QStringLiteral("## ") + QString(2000000, QLatin1Char('x')) +
                     QStringLiteral("\r\n"));
  dialog.on_log_text(QStringLiteral("after\r\n"));
  const QString cut = QStringLiteral("## ") +
                      QString(LOG_LINE_SHOWN_MAX - 3, QLatin1Char('x')) + QChar(0x2026);
  QCOMPARE(log_lines(dialog), QStringList({"before", cut, "after"}));
  QCOMPARE(shown_lines(dialog), log_lines(dialog));
  QCOMPARE(dialog.log_count, 3);
  // A line just at the bound is whole.
  const QString whole(LOG_LINE_SHOWN_MAX, QLatin1Char('y'));
  dialog.on_log_text(whole + QStringLiteral("\r\n"));
  QCOMPARE(log_lines(dialog).last(), whole);
}

void LogViewTest::every_control_has_a_mnemonic_and_a_tooltip() {
  PlayerDialog dialog;
  dialog.show();
  QSet<QChar> keys;
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(&dialog)) continue;
    const QString text = button->text();
    const int amp = text.indexOf(QLatin1Char('&'));
    QVERIFY2(amp >= 0 && amp + 1 < text.size(), qPrintable(text));
    const QChar key = text.at(amp + 1).toLower();
    QVERIFY2(!keys.contains(key), qPrintable(QStringLiteral("%1 twice").arg(key)));
    keys.insert(key);
    QVERIFY2(!button->toolTip().isEmpty(), qPrintable(text));
  }
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->buddy()) continue;
    const QString text = label->text();
    const int amp = text.indexOf(QLatin1Char('&'));
    QVERIFY2(amp >= 0, qPrintable(text));
    const QChar key = text.at(amp + 1).toLower();
    QVERIFY2(!keys.contains(key), qPrintable(QStringLiteral("%1 twice").arg(key)));
    keys.insert(key);
    QVERIFY2(!label->buddy()->toolTip().isEmpty(), qPrintable(text));
  }
  QVERIFY(keys.size() >= 14);
  // Tab from Open goes along the first row first.
  QCOMPARE(dialog.open_button->nextInFocusChain(), dialog.play_button);
}

void LogViewTest::default_chooser_starts_in_the_last_folder() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("first")));
  const QString first = dir.filePath(QStringLiteral("first"));
  QFile file(first + QStringLiteral("/one.trv"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("-S\nlow: 200+10/20\n10:00 low\n");
  file.close();
  // Looks at each chooser from inside its event loop: where it starts, then
  // picks the file in the first and cancels the second.
  QStringList started_in;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!chooser || chooser->property("seen").toBool()) return;
    chooser->setProperty("seen", true);
    started_in << chooser->directory().absolutePath();
    if (started_in.size() == 1) {
      // As a user types the name and presses Return.
      QTimer::singleShot(200, chooser, [chooser, first] {
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) return;
        name->setText(first + QStringLiteral("/one.trv"));
        QTest::keyClick(name, Qt::Key_Return);
      });
    } else {
      chooser->reject();
    }
  });
  poll.start(20);
  QTimer::singleShot(10000, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  QCOMPARE(choose_sequence_file(nullptr), first + QStringLiteral("/one.trv"));
  QCOMPARE(choose_sequence_file(nullptr), QString());
  QCOMPARE(started_in, QStringList({QDir::current().absolutePath(), first}));
}

void LogViewTest::a_long_line_under_the_plot_does_not_widen_the_window() {
  PlayerDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  const QSize size = dialog.size();
  const int least = dialog.minimumSizeHint().width();
  dialog.status_label->setText(QString(400, QLatin1Char('8')));
  QCoreApplication::processEvents();
  QCOMPARE(dialog.minimumSizeHint().width(), least);
  QCOMPARE(dialog.size(), size);
}

QTEST_MAIN(LogViewTest)
#include "log_view_test.moc"
