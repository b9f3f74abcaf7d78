// trelvo-gui: the desktop dialog.
#include <QtGui/QGuiApplication>
#include <cstdio>
#include <cstring>

#include "frontend/player_app.h"

namespace {

// --help and --version answer on standard output without opening a window,
// so they work without a display.
constexpr char GUI_USAGE[] =
    "Usage: trelvo-gui [seq-file]\n"
    "Opens the trelvo dialog: \"Open TRV\" plays a sequence file through the\n"
    "sound device, and the log shows what the engine writes.  Options go at the\n"
    "top of the sequence file as option lines; 'man trelvo' describes them.\n"
    "\n"
    "          --help    Display this help-text\n"
    "          --version Display the version of the program\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(GUI_USAGE, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("trelvo-gui " TRELVO_VERSION "\n", stdout);
      return 0;
    }
  }
  PlayerApp app(argc, argv);
  // The desktop matches the window to its launcher (and its icon) by this.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.trelvo.Trelvo"));
  return app.run();
}
