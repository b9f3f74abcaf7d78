// The command line on the media controls, as playerctl and gdbus see it on
// a private session bus while the run plays to the (simulated) device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/private_bus.h"
#include "support/test_support.h"

namespace {

// Runs the command line as a child process on a bus of its own and checks it from outside, through
// what playerctl and gdbus print. The fixture brings the bus up first, because both the clients
// and the runs get its address through env. A test starts a run, polls until its name is listed or
// reads its output up to a known word, then queries or controls it, and reaps it before the bus
// goes down. Polling sleeps 20 ms up to 1000 times, about 20 seconds, and looks once more before
// giving up.
bool wait_for(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000; ++i) {  // a bound on hangs only
    if (pred()) return true;
    usleep(20000);
  }
  return pred();
}

/// A private session bus, a sequence file, and the clients that look.
class CliMprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(start_private_bus(&bus, &error)) << error;
    // The address exists only once the bus has started. The system bus path leads nowhere, which
    // keeps the runs off the machine's own.
    env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address,
           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/trelvo-bus"};
    dir = make_temp_dir();
    // The space in the name is deliberate: the title must show it as it is, the URL as %20.
    sequence = dir + "/evening wind.trv";
    FILE* file = std::fopen(sequence.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("t: 200+10/20\n00:00 t\n", file);
    std::fclose(file);
  }
  // Runs even after a failed ASSERT in SetUp, so the bus may never have started.
  void TearDown() override { stop_private_bus(&bus); }

  std::string client(std::vector<std::string> argv, int* status = nullptr) {
    std::string out;
    int s = run_to_end(argv, env, &out);
    if (status) *status = s;
    return out;
  }
  std::string playerctl(const std::string& command) {
    return client({"playerctl", "--player=trelvo", command});
  }
  // A substring match: trelvo.instance123 counts as well as plain trelvo.
  bool listed() {
    return client({"playerctl", "--list-all"}).find("trelvo") !=
           std::string::npos;
  }
  Child start_cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {CLI_ON_DEVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child;
    start_child(argv, env, &child);
    return child;
  }
  // Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS. It blocks without a
  // time limit, so the run must already have been told to end.
  int wait_end(Child* child) {
    int status = 0;
    waitpid(child->pid, &status, 0);
    // The child is reaped and its pid may be reused, so stop_child must not see it.
    child->pid = -1;
    stop_child(child);
    return status;
  }

  PrivateBus bus;
  std::vector<std::string> env;
  std::string dir, sequence;
};

TEST_F(CliMprisTest, APlayingRunIsSeenAndStopEndsIt) {
  Child cli = start_cli({sequence});
  ASSERT_TRUE(wait_for([&] { return listed(); }));
  std::string introspection = client(
      {"gdbus", "introspect", "--session", "--dest",
       "org.mpris.MediaPlayer2.trelvo", "--object-path",
       "/org/mpris/MediaPlayer2"});
  for (const char* line :
       {"interface org.mpris.MediaPlayer2 {",
        "interface org.mpris.MediaPlayer2.Player {",
        "readonly s Identity = 'trelvo';",
        "readonly s DesktopEntry = 'io.github.trelvo.Trelvo';",
        "readonly b CanQuit = true;", "readonly b CanPause = false;",
        "readonly b CanSeek = false;", "readonly b CanControl = true;"}) {
    EXPECT_NE(introspection.find(line), std::string::npos)
        << line << "\n" << introspection;
  }
  EXPECT_EQ(playerctl("status"), "Playing\n");
  std::string metadata = client({"playerctl", "--player=trelvo", "metadata",
                                 "--format", "{{xesam:title}}|{{xesam:url}}"});
  // dir goes in unescaped, so this holds only while the temporary path has no characters that need
  // escaping.
  EXPECT_EQ(metadata, "evening wind.trv|file://" + dir +
                          "/evening%20wind.trv\n");
  // No pause in the command line: refused, and the run plays on.
  int status = 0;
  client({"playerctl", "--player=trelvo", "play-pause"}, &status);
  EXPECT_NE(status, 0);
  EXPECT_EQ(playerctl("status"), "Playing\n");

  // Stop ends the run as Ctrl-C does, and the name goes with it.
  playerctl("stop");
  int end = wait_end(&cli);
  EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end;
  EXPECT_FALSE(listed());
}

TEST_F(CliMprisTest, QuitEndsTheRunToo) {
  Child cli = start_cli({"-i", "200+10/20"});
  ASSERT_TRUE(wait_for([&] { return listed(); }));
  // The brackets make an empty URL visible: with -i there is no file to point to.
  EXPECT_EQ(client({"playerctl", "--player=trelvo", "metadata", "--format",
                    "[{{xesam:title}}][{{xesam:url}}]"}),
            "[tone-specs][]\n");
  client({"gdbus", "call", "--session", "--dest",
          "org.mpris.MediaPlayer2.trelvo", "--object-path",
          "/org/mpris/MediaPlayer2", "--method",
          "org.mpris.MediaPlayer2.Quit"});
  int end = wait_end(&cli);
  EXPECT_TRUE(WIFEXITED(end) && WEXITSTATUS(end) == 0) << end;
}

TEST_F(CliMprisTest, ASecondPlayerTakesAnInstanceName) {
  Child first = start_cli({sequence});
  // The first run must own the plain name before the second starts, or either could get it.
  ASSERT_TRUE(wait_for([&] { return listed(); }));
  Child second = start_cli({"-i", "300+4/20"});
  // The newline ends the match: pid 123 must not be found in trelvo.instance1234.
  const std::string instance =
      "trelvo.instance" + std::to_string(second.pid) + "\n";
  EXPECT_TRUE(wait_for([&] {
    return client({"playerctl", "--list-all"}).find(instance) !=
           std::string::npos;
  })) << client({"playerctl", "--list-all"});
  std::string titles = client({"playerctl", "--all-players", "metadata",
                               "--format", "{{playerInstance}}={{xesam:title}}"});
  EXPECT_NE(titles.find("trelvo=evening wind.trv"), std::string::npos) << titles;
  EXPECT_NE(titles.find(instance.substr(0, instance.size() - 1) + "=tone-specs"),
            std::string::npos)
      << titles;
  stop_child(&second);
  stop_child(&first);
}

TEST_F(CliMprisTest, RendersAndNoMprisStayOffTheBus) {
  const std::vector<std::string> cases[] = {
      {"-O", sequence},
      {"-o", "/dev/stdout", sequence},
      {"--no-mpris", sequence},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    Child cli = start_cli(args);
    std::string seen;
    // Without this wait, listed() could be false merely because the run had not got far enough.
    ASSERT_TRUE(read_until(&cli, "Outputting", &seen)) << seen;
    EXPECT_FALSE(listed());
    kill(cli.pid, SIGKILL);  // a render blocked on the full pipe
    stop_child(&cli);
  }
}

}  // namespace
