// The command line keeps the machine awake while it plays to the sound
// device (the simulated one, in real time) and never for a render: logind
// (dbusmock's template on a private system bus) lists what is held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/private_bus.h"
#include "support/test_support.h"

namespace {

bool wait_for(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {  // a bound on hangs only
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

/// dbusmock's logind on a private system bus.
struct Logind {
  PrivateBus bus;
  Child mock;
  std::string env;

  Logind() {
    std::string error;
    if (!start_private_bus(&bus, &error)) return;
    env = "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address;
    start_child({SYSTEM_PYTHON3, "-m", "dbusmock", "--template", "logind"},
                {env}, &mock);
  }
  ~Logind() {
    stop_child(&mock);
    stop_private_bus(&bus);
  }
  std::string call(const std::string& dest, const std::string& path,
                   const std::string& method,
                   const std::vector<std::string>& args = {}) const {
    std::vector<std::string> argv = {"gdbus",         "call",  "--system",
                                     "--dest",        dest,    "--object-path",
                                     path,            "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    run_to_end(argv, {env}, &out);
    return out;
  }
  bool up() const {
    return call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner",
                {"org.freedesktop.login1"})
               .find("true") != std::string::npos;
  }
  std::string inhibitors() const {
    return call("org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager.ListInhibitors");
  }
  bool holds(const std::string& why) const {
    return inhibitors().find("'trelvo', '" + why + "'") != std::string::npos;
  }
  bool holds_nothing() const {
    return inhibitors().find("trelvo") == std::string::npos;
  }
};

/// The command line on the simulated device, with logind's bus and no
/// session bus.
Child start_cli(const Logind& logind, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {CLI_ON_DEVICE};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child;
  start_child(argv,
              {logind.env,
               "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/trelvo-bus"},
              &child);
  return child;
}

int end_with(Child* child, int signal_number) {
  kill(child->pid, signal_number);
  int status = 0;
  waitpid(child->pid, &status, 0);
  child->pid = -1;
  stop_child(child);
  return status;
}

/// logind up, and a sequence file that plays until it is stopped.
class CliSleepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_for([&] { return logind.up(); })) << "no dbusmock logind";
    dir = make_temp_dir();
    sequence = dir + "/evening.trv";
    FILE* file = std::fopen(sequence.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("t: 200+10/20\n00:00 t\n", file);
    std::fclose(file);
  }
  Logind logind;
  std::string dir, sequence;
};

TEST_F(CliSleepTest, PlayingHoldsItUntilTheRunEnds) {
  // However the run ends, logind sees the descriptor close: a stop asked
  // for (SIGTERM, SIGINT), and a kill that gives the program no say.
  for (int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    Child cli = start_cli(logind, {sequence});
    EXPECT_TRUE(wait_for([&] { return logind.holds("Playing evening.trv"); }))
        << logind.inhibitors();
    int status = end_with(&cli, signal_number);
    if (signal_number != SIGKILL) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(wait_for([&] { return logind.holds_nothing(); }))
        << logind.inhibitors();
  }
}

TEST_F(CliSleepTest, AShortRunLetsGoAtItsEnd) {
  std::string out;
  int status = run_to_end(
      {CLI_ON_DEVICE, "-L", "00:00:01", "-i", "200+10/20"},
      {logind.env, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
      &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("sleep"), std::string::npos) << out;
  EXPECT_TRUE(logind.holds_nothing()) << logind.inhibitors();
}

TEST_F(CliSleepTest, RendersAndAllowedSleepTakeNothing) {
  // Each is caught in the middle of its run, past the moment a run takes
  // the inhibitor: its output's set-up line has come.  The renders go to a
  // pipe (this test's), which keeps them going for as long as it reads.
  const std::vector<std::string> cases[] = {
      {"-O", sequence},
      {"-o", "/dev/stdout", sequence},
      {"--allow-sleep", sequence},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    Child cli = start_cli(logind, args);
    std::string seen;
    ASSERT_TRUE(read_until(&cli, "Outputting", &seen)) << seen;
    EXPECT_TRUE(logind.holds_nothing()) << logind.inhibitors();
    end_with(&cli, SIGKILL);
  }
}

}  // namespace
