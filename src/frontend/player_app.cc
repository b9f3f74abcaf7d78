#include "frontend/player_app.h"

#include <QtCore/QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "frontend/player_dialog.h"

PlayerApp::PlayerApp(int& argc, char** argv) : QApplication(argc, argv) {
  // QApplication adopts the user's locale for the C library too; the engine
  // reads and writes numbers ("142.5") with the C library and needs the "C"
  // convention whatever the desktop's language.
  std::setlocale(LC_NUMERIC, "C");
  setApplicationName(QStringLiteral("trelvo-gui"));
  setApplicationVersion(QStringLiteral(TRELVO_VERSION));
  setWindowIcon(load_app_icon());
  if (argc > 1) start_file = QString::fromLocal8Bit(argv[1]);
}

int PlayerApp::run(const std::function<void(PlayerDialog&)>& prepare) {
  int status = 0;
  bool worker_gone = true;
  {
    PlayerDialog dialog;
    if (prepare) prepare(dialog);
    if (!start_file.isEmpty()) {
      const QString file = start_file;
      QTimer::singleShot(0, &dialog, [&dialog, file] { dialog.play_file(file); });
    }
    dialog.show();
    status = dialog.exec();
    worker_gone = dialog.stop_worker_for_exit(STOP_WAIT_MS);
  }
  if (!worker_gone) {
    // The worker is stuck outside the run loop (for instance opening a pipe
    // nobody writes); the engine's globals must not be torn down under it,
    // and waiting for it would keep the process alive for nothing.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
