// The application object of the desktop dialog.
#ifndef TRELVO_FRONTEND_PLAYER_APP_H_
#define TRELVO_FRONTEND_PLAYER_APP_H_

#include <QtWidgets/QApplication>

/// The Qt application; holds no state of its own beyond Qt's.
class PlayerApp : public QApplication {
  Q_OBJECT

 public:
  PlayerApp(int& argc, char** argv);

  /// Runs the dialog until it ends and returns the process exit status: 0
  /// after Exit, or the status of a run that ended by itself (1 after a
  /// fatal error).  A worker that does not stop in time is ended with the
  /// process, at once, without running any destructors it could still be
  /// using.
  int run();
};

#endif  // TRELVO_FRONTEND_PLAYER_APP_H_
