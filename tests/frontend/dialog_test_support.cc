#include "dialog_test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtWidgets/QPlainTextEdit>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "frontend/player_dialog.h"
#include "messages/messages.h"

QString write_sequence(const QTemporaryDir& dir, const QString& name,
                       const std::string& content) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  file.write(content.data(), static_cast<qint64>(content.size()));
  return path;
}

bool serve_until(const std::function<bool()>& pred, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

bool write_lines_from_thread(const std::vector<std::string>& texts) {
  // Shared, so a writer that is still stuck when the test gives up touches
  // nothing on this stack.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread writer([texts, done] {
    for (const std::string& text : texts) text_sink_write(text.c_str());
    *done = true;
  });
  const bool finished = serve_until([&] { return done->load(); }, 20000);
  if (finished) {
    writer.join();
  } else {
    writer.detach();  // the test fails; don't also abort the process
  }
  return finished;
}

QStringList log_lines_of_text(QStringList lines) {
  // The sleep inhibitor's one notice of a process, where no bus answers
  // (as in these tests): not a line of the run.
  lines.removeIf([](const QString& line) {
    return line.startsWith(QStringLiteral("Can't hold back sleep"));
  });
  return lines;
}

QStringList log_lines(const PlayerDialog& dialog) {
  QStringList lines = dialog.log_text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return log_lines_of_text(lines);
}

void forget_player_settings() {
  auto settings = player_settings();
  settings->clear();
  settings->sync();
}

QStringList shown_lines(const PlayerDialog& dialog) {
  return dialog.log_view->toPlainText().split(QLatin1Char('\n'));
}
