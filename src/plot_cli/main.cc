// trelvo-plot's entry: a headless Qt application around plot_main.
#include <QtCore/QtGlobal>
#include <QtGui/QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "plot_cli/plot_command.h"

namespace {

// Standard error carries trelvo's messages alone: Qt's notes about its
// platform (a missing runtime folder, fonts) are dropped, its errors kept.
void quiet_qt_messages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is ever shown, so no display is needed: the offscreen platform
  // unless the caller chose one.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(quiet_qt_messages);
  // Qt takes words such as -style or -session out of the arguments it gets;
  // trelvo's words stay untouched by giving it the program name alone.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QGuiApplication app(qt_argc, qt_argv);
  return plot_main(argc, argv);
}
