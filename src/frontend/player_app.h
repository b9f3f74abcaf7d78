// The application object of trelvo-gui: Qt's application, the C library's
// number format, and the one run of the dialog.
#ifndef TRELVO_FRONTEND_PLAYER_APP_H_
#define TRELVO_FRONTEND_PLAYER_APP_H_

#include <QtCore/QString>
#include <QtWidgets/QApplication>
#include <functional>

class PlayerDialog;

/// The Qt application; holds the file named on the command line, if any.
class PlayerApp : public QApplication {
 public:
  /// Takes Qt's own options out of argc/argv; the first word left after the
  /// program's name is the sequence file to play at start.
  PlayerApp(int& argc, char** argv);

  /// Runs the dialog until it ends and returns the process exit status: the
  /// status of the last run (0 when it was stopped or still played, 1 after
  /// a fatal error).  The command line's file plays as soon as the dialog is
  /// shown.  A worker that does not stop within STOP_WAIT_MS (or was
  /// abandoned earlier) is ended with the process, at once, without running
  /// any destructors it could still be using.  prepare, when given, is
  /// called with the dialog before it is shown (tools and tests script it).
  int run(const std::function<void(PlayerDialog&)>& prepare = {});

  QString start_file;
};

#endif  // TRELVO_FRONTEND_PLAYER_APP_H_
