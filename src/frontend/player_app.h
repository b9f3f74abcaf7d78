// The application object of the desktop dialog.
#ifndef TRELVO_FRONTEND_PLAYER_APP_H_
#define TRELVO_FRONTEND_PLAYER_APP_H_

#include <QtWidgets/QApplication>
#include <functional>

class PlayerDialog;

/// The Qt application; holds no state of its own beyond Qt's.
class PlayerApp : public QApplication {
  Q_OBJECT

 public:
  PlayerApp(int& argc, char** argv);

  /// Runs the dialog until it ends and returns the process exit status: 0
  /// after Exit, or the status of a run that ended by itself (1 after a
  /// fatal error).  A worker that does not stop within STOP_WAIT_MS (or was
  /// abandoned earlier) is ended with the process, at once, without running
  /// any destructors it could still be using.  prepare, when given, is
  /// called with the dialog before it is shown (tools and tests script it).
  int run(const std::function<void(PlayerDialog&)>& prepare = {});
};

#endif  // TRELVO_FRONTEND_PLAYER_APP_H_
