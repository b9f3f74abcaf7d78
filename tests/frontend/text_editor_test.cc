// Which command "Edit" starts: the desktop's plain-text editor, and never
// trelvo-gui itself, which the desktop offers for .trv files.
#include <QtTest/QTest>

#include "frontend/text_editor.h"

/// text_editor_command over the answers a desktop may give.
class TextEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void command_data();
  void command();
};

void TextEditorTest::command_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("entry");
  QTest::addColumn<QStringList>("command");
  const QString gedit = QStringLiteral("/usr/share/applications/org.gnome.gedit.desktop");
  QTest::newRow("the text editor")
      << "org.gnome.gedit.desktop" << gedit
      << QStringList({"gio", "launch", gedit, "/s/a b.trv"});
  QTest::newRow("no default for plain text") << "" << "" << QStringList();
  QTest::newRow("an entry that is not installed")
      << "gone.desktop" << "" << QStringList();
  QTest::newRow("trelvo-gui itself")
      << TRELVO_DESKTOP_ID << "/usr/share/applications/io.github.trelvo.Trelvo.desktop"
      << QStringList();
}

void TextEditorTest::command() {
  QFETCH(QString, id);
  QFETCH(QString, entry);
  QFETCH(QStringList, command);
  QCOMPARE(text_editor_command(id, entry, QStringLiteral("/s/a b.trv")), command);
}

QTEST_GUILESS_MAIN(TextEditorTest)
#include "text_editor_test.moc"
