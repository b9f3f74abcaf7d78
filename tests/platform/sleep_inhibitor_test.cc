// Keeping the machine awake, against stand-ins of the real services: logind
// (python3-dbusmock's template) on a private system bus, the desktop portal
// (a dbusmock object) on a private session bus, buses that are not there
// and a bus that takes the connection and never answers.
#include "platform/sleep_inhibitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "support/private_bus.h"
#include "support/test_support.h"

namespace {

// A bound on hangs only: far more than any answer takes.
bool wait_for(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

/// A private bus with a dbusmock service on it.
struct MockService {
  PrivateBus bus;
  Child mock;
  std::string bus_env;  // "DBUS_SYSTEM_BUS_ADDRESS=..." or the session's

  ~MockService() {
    stop_child(&mock);
    stop_private_bus(&bus);
  }

  std::string gdbus(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"gdbus", "call", system ? "--system"
                                                             : "--session"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    run_to_end(argv, {bus_env}, &out);
    return out;
  }

  bool system = true;
};

// Starts the bus and dbusmock with the arguments; waits for name.
void start_mock(MockService* service, bool system,
                const std::vector<std::string>& mock_args,
                const std::string& name) {
  std::string error;
  ASSERT_TRUE(start_private_bus(&service->bus, &error)) << error;
  service->system = system;
  service->bus_env = std::string(system ? "DBUS_SYSTEM_BUS_ADDRESS="
                                        : "DBUS_SESSION_BUS_ADDRESS=") +
                     service->bus.address;
  std::vector<std::string> argv = {SYSTEM_PYTHON3, "-m", "dbusmock"};
  argv.insert(argv.end(), mock_args.begin(), mock_args.end());
  ASSERT_TRUE(start_child(argv, {service->bus_env}, &service->mock));
  ASSERT_TRUE(wait_for([&] {
    return service->gdbus({"--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method",
                           "org.freedesktop.DBus.NameHasOwner", name})
               .find("true") != std::string::npos;
  })) << "dbusmock did not come up";
}

void start_logind(MockService* logind) {
  start_mock(logind, true, {"--template", "logind"}, "org.freedesktop.login1");
}

std::string inhibitors(const MockService& logind) {
  return logind.gdbus({"--dest", "org.freedesktop.login1", "--object-path",
                       "/org/freedesktop/login1", "--method",
                       "org.freedesktop.login1.Manager.ListInhibitors"});
}

bool held_as(const MockService& logind, const std::string& why) {
  return inhibitors(logind).find("('sleep:idle', 'trelvo', '" + why +
                                 "', 'block'") != std::string::npos;
}

bool nothing_held(const MockService& logind) {
  return inhibitors(logind).find("trelvo") == std::string::npos;
}

// Points this process at the buses (a missing bus is a path with no socket).
void use_buses(const std::string& system, const std::string& session) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", system.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", session.c_str(), 1);
}
constexpr const char* NO_BUS = "unix:path=/nonexistent/trelvo-test-bus";

/// Starts and ends an inhibitor-free state for every case in this process.
class SleepInhibitorTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_sleep_allowed(false);
    release_sleep();
  }
};

TEST_F(SleepInhibitorTest, LogindHoldsWhilePlayingAndLetsGoOnRelease) {
  MockService logind;
  start_logind(&logind);
  use_buses(logind.bus.address, NO_BUS);
  CaptureSink sink;

  hold_sleep_while_playing("Evening");
  EXPECT_TRUE(wait_for([&] { return held_as(logind, "Playing Evening"); }))
      << inhibitors(logind);
  // The same title again takes nothing more.
  hold_sleep_while_playing("Evening");
  std::string listed = inhibitors(logind);
  EXPECT_EQ(listed.find("trelvo"), listed.rfind("trelvo")) << listed;

  // Another session: the new reason replaces the old, never both, never
  // none in between.
  hold_sleep_while_playing("Morning");
  EXPECT_TRUE(wait_for([&] {
    return held_as(logind, "Playing Morning") &&
           !held_as(logind, "Playing Evening");
  })) << inhibitors(logind);

  release_sleep();
  EXPECT_TRUE(wait_for([&] { return nothing_held(logind); }))
      << inhibitors(logind);
  release_sleep();  // twice is fine
  EXPECT_EQ(sink.text(), "");  // nothing to say when it works
}

TEST_F(SleepInhibitorTest, AllowedSleepTakesNothingAndLetsGoOfWhatIsHeld) {
  MockService logind;
  start_logind(&logind);
  use_buses(logind.bus.address, NO_BUS);

  hold_sleep_while_playing("Evening");
  ASSERT_TRUE(wait_for([&] { return held_as(logind, "Playing Evening"); }));
  set_sleep_allowed(true);
  EXPECT_TRUE(sleep_allowed());
  EXPECT_TRUE(wait_for([&] { return nothing_held(logind); }));
  hold_sleep_while_playing("Morning");
  EXPECT_TRUE(nothing_held(logind)) << inhibitors(logind);

  set_sleep_allowed(false);
  hold_sleep_while_playing("Morning");
  EXPECT_TRUE(wait_for([&] { return held_as(logind, "Playing Morning"); }));
}

// Unique connections on a bus, as the bus itself lists them.
int connections(const MockService& service) {
  std::string names = service.gdbus(
      {"--dest", "org.freedesktop.DBus", "--object-path",
       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"});
  int count = 0;
  for (size_t at = names.find("':"); at != std::string::npos;
       at = names.find("':", at + 1))
    ++count;
  return count;
}

TEST_F(SleepInhibitorTest, WithoutLogindThePortalHoldsItOnItsConnection) {
  MockService portal;
  start_mock(&portal, false,
             {"--session", "org.freedesktop.portal.Desktop",
              "/org/freedesktop/portal/desktop",
              "org.freedesktop.portal.Inhibit"},
             "org.freedesktop.portal.Desktop");
  portal.gdbus({"--dest", "org.freedesktop.portal.Desktop", "--object-path",
                "/org/freedesktop/portal/desktop", "--method",
                "org.freedesktop.DBus.Mock.AddMethod",
                "org.freedesktop.portal.Inhibit", "Inhibit", "sua{sv}", "o",
                "ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/"
                "request/1_1/trelvo')"});
  use_buses(NO_BUS, portal.bus.address);
  CaptureSink sink;
  const int before = connections(portal);

  hold_sleep_while_playing("Evening");
  std::string calls = portal.gdbus(
      {"--dest", "org.freedesktop.portal.Desktop", "--object-path",
       "/org/freedesktop/portal/desktop", "--method",
       "org.freedesktop.DBus.Mock.GetCalls"});
  // Suspend (4) and idle (8), with the reason.
  EXPECT_NE(calls.find("'Inhibit', [<''>, <uint32 12>, "
                       "<{'reason': <'Playing Evening'>}>]"),
            std::string::npos)
      << calls;
  EXPECT_EQ(connections(portal), before + 1);
  release_sleep();
  EXPECT_TRUE(wait_for([&] { return connections(portal) == before; }));
  EXPECT_EQ(sink.text(), "");
}

// A socket that takes connections (the kernel queues them) and never says
// a word: the worst a bus can do.
std::string silent_bus(const std::string& dir) {
  const std::string path = dir + "/silent";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0)
    return "";
  return "unix:path=" + path;  // fd stays open for the rest of the test
}

// Holding against buses that do not help: the caller gets on with playing,
// and the log says so once for the whole process, however many sessions
// try.  In a child of its own, so that "once" starts afresh.
void hold_against(const std::string& system, const std::string& session) {
  use_buses(system, session);
  CaptureSink sink;
  hold_sleep_while_playing("Evening");
  hold_sleep_while_playing("Morning");
  release_sleep();
  hold_sleep_while_playing("Night");
  std::fputs(sink.text().c_str(), stderr);
  std::fprintf(stderr, "lines: %zu\n", sink.lines().size());
  std::fflush(stderr);
  _exit(0);
}

using SleepInhibitorDeathTest = SleepInhibitorTest;

TEST_F(SleepInhibitorDeathTest, NoBusAtAllIsSaidOnceAndPlayingGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hold_against(NO_BUS, NO_BUS), ::testing::ExitedWithCode(0),
              "^Can't hold back sleep while playing \\(logind: [^;]+; desktop "
              "portal: [^)]+\\); the machine may go to sleep\r\nlines: 1\n$");
}

TEST_F(SleepInhibitorDeathTest, ABusThatNeverAnswersDoesNotHoldUpTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string dir = make_temp_dir();
  std::string silent = silent_bus(dir);
  ASSERT_NE(silent, "");
  // Both buses silent: each call gives up at its deadline, and the run
  // goes on (the child gets to its end at all).
  EXPECT_EXIT(hold_against(silent, silent), ::testing::ExitedWithCode(0),
              "\\(logind: no answer; desktop portal: no answer\\).*\r\n"
              "lines: 1\n$");
}

}  // namespace
