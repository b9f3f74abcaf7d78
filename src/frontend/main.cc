// trelvo-gui: the desktop dialog.
#include <cstdio>
#include <cstring>

#include "frontend/mpris/mpris.h"
#include "frontend/player_app.h"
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
  // The player's control comes from the dialog's player; until it gives one
  // start_mpris has nothing to serve and returns null.
  PlayerControl* control = nullptr;
  std::unique_ptr<MprisService> mpris =
      no_mpris ? nullptr : start_mpris(control);
  return app.run();
}
