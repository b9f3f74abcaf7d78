// trelvo-gui: the desktop dialog.
#include <QtCore/QSignalBlocker>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QCheckBox>
#include <cstdio>
#include <cstring>

#include "frontend/mpris/mpris.h"
#include "frontend/player_app.h"
#include "frontend/player_dialog.h"
#include "platform/sleep_inhibitor.h"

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
    "          --version Display the version of the program\n"
    "\n"
    "Extensions:\n"
    "          --no-mpris Stay off the desktop's media controls (MPRIS)\n"
    "          --allow-sleep Let the machine sleep while a session plays\n";

// Takes the word out of argv (Qt and the start file must not see it);
// returns whether it was there.
bool take_word(int& argc, char** argv, const char* word) {
  bool found = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], word) == 0 && !found) {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argv[kept] = nullptr;
  argc = kept;
  return found;
}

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
  const bool no_mpris = take_word(argc, argv, "--no-mpris");
  if (take_word(argc, argv, "--allow-sleep")) set_sleep_allowed(true);
  PlayerApp app(argc, argv);
  // The desktop matches the window to its launcher (and its icon) by this.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.trelvo.Trelvo"));
  // The media service serves the dialog's player, and lives in the dialog
  // (so it goes before the player does).  --allow-sleep ticks the dialog's
  // box for this session without changing what it remembers.
  const bool allow_sleep = sleep_allowed();
  return app.run([&](PlayerDialog& dialog) {
    if (allow_sleep) {
      const QSignalBlocker quiet(dialog.allow_sleep_box);
      dialog.allow_sleep_box->setChecked(true);
      set_sleep_allowed(true);
    }
    if (!no_mpris) dialog.mpris = start_mpris(&dialog.player);
  });
}
