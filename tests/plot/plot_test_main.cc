// GoogleTest's main inside a headless Qt application: the renderer needs one
// for its fonts.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  int qt_argc = 1;
  QGuiApplication app(qt_argc, argv);
  return RUN_ALL_TESTS();
}
