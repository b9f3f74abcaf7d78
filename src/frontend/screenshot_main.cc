// trelvo-gui-screenshot SEQUENCE.trv OUT.png [SECONDS]: opens the sequence in
// the dialog, lets it play SECONDS of the session (40 unless given) on a
// simulated sound device that plays ten times as fast as real time, then
// saves a picture of the dialog at the size it opened with.  Used by
// scripts/screenshot-gui for the README; not installed.
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <cstdio>
#include <cstdlib>

#include "frontend/player_app.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"

namespace {

// Fast enough for a quick picture; the engine clock, the playhead and the
// log run ahead together, so the picture is the one a listener would see.
constexpr int kDeviceSpeed = 10;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: trelvo-gui-screenshot SEQUENCE.trv OUT.png [SECONDS]\n");
    return 2;
  }
  int app_argc = 1;  // the sequence is opened below, as a user would
  PlayerApp app(app_argc, argv);
  const QString sequence = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 40;

  SimulatedDeviceConfig device;
  device.speed = kDeviceSpeed;
  device.record_bytes = false;
  use_simulated_device(device);
  int status = 0;
  app.run([&](PlayerDialog& dialog) {
    dialog.file_chooser = [sequence](QWidget*) { return sequence; };
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.on_open(); });
    QTimer::singleShot(seconds * 1000 / kDeviceSpeed, &dialog, [&] {
      dialog.follow_engine_clock();
      if (!dialog.grab().save(out)) {
        std::fprintf(stderr, "Can't write %s\n", argv[2]);
        status = 1;
      }
      dialog.on_exit();
    });
  });
  return status;
}
