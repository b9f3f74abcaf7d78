// trelvo-gui: the desktop dialog.
#include "frontend/player_app.h"

int main(int argc, char** argv) {
  PlayerApp app(argc, argv);
  return app.run();
}
