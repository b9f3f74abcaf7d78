// trelvo-gui-screenshot SEQUENCE.trv OUT.png [SECONDS]: opens the sequence in
// the dialog, lets it play for SECONDS (3 unless given) on a simulated sound
// device, then saves a picture of the dialog.  Used by scripts/screenshot-gui
// for the README; not installed.
#include <QtCore/QTimer>
#include <QtGui/QPixmap>
#include <cstdio>
#include <cstdlib>

#include "frontend/player_app.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: trelvo-gui-screenshot SEQUENCE.trv OUT.png [SECONDS]\n");
    return 2;
  }
  PlayerApp app(argc, argv);
  const QString sequence = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 3;

  SimulatedDeviceConfig device;
  device.speed = 1;  // real time, as a listener hears it
  device.record_bytes = false;
  use_simulated_device(device);
  PlayerDialog dialog;
  dialog.file_chooser = [sequence](QWidget*) { return sequence; };
  dialog.resize(dialog.size() * 2);
  dialog.show();
  int status = 0;
  QTimer::singleShot(0, &dialog, [&dialog] { dialog.on_open(); });
  QTimer::singleShot(seconds * 1000, &dialog, [&] {
    if (!dialog.grab().save(out)) {
      std::fprintf(stderr, "Can't write %s\n", argv[2]);
      status = 1;
    }
    dialog.on_exit();
  });
  dialog.exec();
  dialog.stop_worker_for_exit(STOP_WAIT_MS);
  return status;
}
