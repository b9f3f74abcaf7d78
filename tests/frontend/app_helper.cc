// frontend_app_helper: trelvo-gui's application in a process of its own,
// scripted, on the simulated sound device.
//
//   frontend_app_helper stuck FIFO exit|open-then-exit
//     Opens FIFO (a pipe nobody writes, so the worker blocks opening it);
//     with "open-then-exit" clicks Open once more (which abandons the
//     worker), then clicks Exit and prints "exit clicked at <CLOCK_MONOTONIC
//     ms>".
//   frontend_app_helper command-line [ARGS...]
//     Starts the application as "trelvo-gui ARGS..." and waits for a run to
//     play: prints "playing: <the log's first line>" once the device has
//     taken blocks, or "not playing" after 2 s, then clicks Exit.
//
// The process's exit status is the application's.
#include <time.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend/player_app.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"

namespace {

int stuck(int argc, char** argv) {
  if (argc < 4) return 2;
  int app_argc = 1;  // the FIFO is opened below, not as the file to play
  PlayerApp app(app_argc, argv);
  const QString fifo = QString::fromLocal8Bit(argv[2]);
  const bool open_again = std::strcmp(argv[3], "open-then-exit") == 0;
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

int command_line(int argc, char** argv) {
  // "trelvo-gui ARGS...": the program's name, then the words after the mode.
  std::vector<char*> words = {argv[0]};
  for (int i = 2; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  int app_argc = static_cast<int>(words.size()) - 1;
  PlayerApp app(app_argc, words.data());
  SimulatedDeviceConfig device;
  device.speed = 4;
  device.record_bytes = false;
  use_simulated_device(device);
  QElapsedTimer waited;
  waited.start();
  return app.run([&](PlayerDialog& dialog) {
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, &waited] {
      const bool plays = simulated_device_record().queued >= 3;
      if (!plays && waited.elapsed() < 2000) return;
      if (plays)
        std::printf("playing: %s\n",
                    dialog.log_text.section(QStringLiteral("\r\n"), 0, 0)
                        .toLocal8Bit()
                        .constData());
      else
        std::printf("not playing\n");
      std::fflush(stdout);
      dialog.on_exit();
    });
    poll->start(20);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "stuck") == 0) return stuck(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "command-line") == 0)
    return command_line(argc, argv);
  std::fprintf(stderr,
               "usage: frontend_app_helper stuck FIFO exit|open-then-exit\n"
               "       frontend_app_helper command-line [ARGS...]\n");
  return 2;
}
