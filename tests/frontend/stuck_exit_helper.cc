// frontend_stuck_exit_helper FIFO MODE: trelvo-gui's application, scripted.
// Opens FIFO (a pipe nobody writes, so the worker blocks opening it); with
// MODE "open-then-exit" clicks Open once more (which abandons the worker),
// then clicks Exit and prints "exit clicked at <CLOCK_MONOTONIC ms>".  The
// process's exit status is the application's.
#include <time.h>

#include <QtCore/QTimer>
#include <cstdio>
#include <cstring>

#include "frontend/player_app.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: frontend_stuck_exit_helper FIFO MODE\n");
    return 2;
  }
  int app_argc = 1;  // the FIFO is opened below, not as the file to play
  PlayerApp app(app_argc, argv);
  const QString fifo = QString::fromLocal8Bit(argv[1]);
  const bool open_again = std::strcmp(argv[2], "open-then-exit") == 0;
  use_simulated_device(SimulatedDeviceConfig{});
  return app.run([&](PlayerDialog& dialog) {
    dialog.file_chooser = [fifo](QWidget*) { return fifo; };
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.on_open(); });
    if (open_again)
      QTimer::singleShot(100, &dialog, [&dialog] { dialog.on_open(); });
    QTimer::singleShot(200, &dialog, [&dialog] {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::printf("exit clicked at %lld\n",
                  static_cast<long long>(now.tv_sec) * 1000 +
                      now.tv_nsec / 1000000);
      std::fflush(stdout);
      dialog.on_exit();
    });
  });
}
