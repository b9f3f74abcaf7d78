// GoogleTest's main inside a headless Qt application: the renderer needs one
// for its fonts, the plot widget a widget application.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  return RUN_ALL_TESTS();
}
