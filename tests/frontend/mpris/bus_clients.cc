#include "frontend/mpris/bus_clients.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QVariant>
#include <cstdio>
#include <cstdlib>

namespace {

// A bound on hangs only, far beyond what any client needs: it turns a
// service that never answers into a failure instead of a stuck test.
constexpr int HANG_MS = 30000;

}  // namespace

bool serve_until_true(const std::function<bool()>& pred) {
  QDeadlineTimer deadline(HANG_MS);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

ClientRun run_client(const QString& program, const QStringList& args) {
  ClientRun run;
  QProcess process;
  process.start(program, args);
  if (!process.waitForStarted(HANG_MS)) {
    run.err = QStringLiteral("cannot start %1").arg(program);
    return run;
  }
  bool done = serve_until_true(
      [&] { return process.state() == QProcess::NotRunning; });
  if (!done) {
    process.kill();
    process.waitForFinished();
  }
  run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  run.err = QString::fromLocal8Bit(process.readAllStandardError());
  if (done && process.exitStatus() == QProcess::NormalExit)
    run.status = process.exitCode();
  return run;
}

void EndFollower::operator()(QProcess* process) const {
  process->kill();
  process->waitForFinished();
  delete process;
}

Follower start_follower(const QString& program, const QStringList& args) {
  Follower process(new QProcess);
  process->setProcessChannelMode(QProcess::MergedChannels);
  process->start(program, args);
  process->waitForStarted(HANG_MS);
  return process;
}

// What a follower said but no needle has matched yet is kept with it, so
// that two lines arriving together each answer their own question.
bool follower_says(QProcess& follower, const QString& needle) {
  QString seen = follower.property("unmatched").toString();
  serve_until_true([&] {
    seen += QString::fromLocal8Bit(follower.readAll());
    return seen.contains(needle) || follower.state() == QProcess::NotRunning;
  });
  const qsizetype at = seen.indexOf(needle);
  if (at >= 0) seen.remove(0, at + needle.size());
  follower.setProperty("unmatched", seen);
  return at >= 0;
}

PrivateBus start_test_session_bus() {
  PrivateBus bus;
  std::string error;
  if (!start_private_bus(&bus, &error)) {
    std::fprintf(stderr, "No private bus: %s\n", error.c_str());
    std::abort();
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  return bus;
}
