// trelvo-plot's entry: a headless Qt application around plot_main.
#include <QtGui/QGuiApplication>
#include <cstdlib>

#include "plot_cli/plot_command.h"

int main(int argc, char** argv) {
  // Nothing is ever shown, so no display is needed: the offscreen platform
  // unless the caller chose one.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt takes words such as -style or -session out of the arguments it gets;
  // trelvo's words stay untouched by giving it the program name alone.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QGuiApplication app(qt_argc, qt_argv);
  return plot_main(argc, argv);
}
