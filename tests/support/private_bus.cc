/*
 * Runs helper programs for tests and, on top of that, a private dbus-daemon. start_child forks
 * with a pipe that collects the child's output, read_until waits on that pipe for a given text,
 * and stop_child ends and reaps the process. start_private_bus joins these steps and hands the pid
 * and the pipe over to PrivateBus, which stop_private_bus later takes apart.
 */
#include "support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// The child's side of start_child: standard output and error into the
// pipe, the extra environment, then the program.
[[noreturn]] void exec_child(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, int out) {
  // A test that crashes takes its daemons with it, instead of leaving a bus
  // (and the clients on it) running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The copies made by dup2 do not inherit close-on-exec, so they survive execvp while the
  // original pipe ends close.
  dup2(out, 1);
  dup2(out, 2);
  // putenv keeps the pointer it is given, so each entry needs a copy of its own.
  for (const std::string& entry : env) putenv(strdup(entry.c_str()));
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp fails. The parent sees this as exit status 127, since start_child has
  // already returned true; _exit skips the exit handlers inherited from the test.
  _exit(127);
}

}  // namespace

bool start_child(const std::vector<std::string>& argv,
                 const std::vector<std::string>& env, Child* child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) exec_child(argv, env, fds[1]);
  // While the parent held this write end, read would never report the end of the output.
  close(fds[1]);
  child->pid = pid;
  child->out = fds[0];
  return true;
}

bool read_until(Child* child, const std::string& needle, std::string* seen) {
  // The search starts one needle length before the old end, so a needle split between two calls is
  // still found: with 10 characters seen and a needle of 3, it starts at 7.
  size_t from = seen->size();
  char buffer[4096];
  for (;;) {
    if (seen->find(needle, from > needle.size() ? from - needle.size() : 0) !=
        std::string::npos)
      return true;
    ssize_t n = read(child->out, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    seen->append(buffer, static_cast<size_t>(n));
  }
}

void stop_child(Child* child) {
  if (child->pid > 0) {
    kill(child->pid, SIGTERM);
    int status = 0;
    // A child that ignores SIGTERM gets SIGKILL after a moment.
    for (int i = 0; i < 200; ++i) {
      // WNOHANG returns 0 while the child still runs; 200 rounds of 10 ms give it about two
      // seconds.
      if (waitpid(child->pid, &status, WNOHANG) == child->pid) {
        child->pid = -1;
        break;
      }
      usleep(10000);
    }
    if (child->pid > 0) {
      kill(child->pid, SIGKILL);
      waitpid(child->pid, &status, 0);
      child->pid = -1;
    }
  }
  if (child->out >= 0) close(child->out);
  child->out = -1;
}

int run_to_end(const std::vector<std::string>& argv,
               const std::vector<std::string>& env, std::string* out) {
  Child child;
  if (!start_child(argv, env, &child)) return -1;
  std::string seen;
  read_until(&child, std::string(1, '\0'), &seen);  // reads to the end
  close(child.out);
  int status = 0;
  // The wait comes after the reading, because a child blocked on a full pipe would never exit.
  waitpid(child.pid, &status, 0);
  if (out) *out = seen;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool start_private_bus(PrivateBus* bus, std::string* error) {
  char dir[] = "/tmp/trelvo-bus-XXXXXX";
  if (!mkdtemp(dir)) {
    *error = std::strerror(errno);
    return false;
  }
  // Set before anything else can fail, so stop_private_bus can remove the folder even after a
  // failed start.
  bus->dir = dir;
  Child child;
  const std::string listen = "--address=unix:path=" + bus->dir + "/bus";
  if (!start_child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--print-address=1", listen},
                   {}, &child)) {
    *error = "cannot start dbus-daemon";
    return false;
  }
  // The daemon prints its address once it listens.
  std::string seen;
  if (!read_until(&child, "\n", &seen)) {
    *error = "dbus-daemon did not start: " + seen;
    stop_child(&child);
    return false;
  }
  bus->pid = child.pid;
  bus->out = child.out;
  bus->address = seen.substr(0, seen.find('\n'));
  return true;
}

void stop_private_bus(PrivateBus* bus) {
  if (bus->pid > 0) {
    Child child{bus->pid, bus->out};
    stop_child(&child);
    bus->pid = -1;
    bus->out = -1;
  }
  if (!bus->dir.empty()) {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, so a leftover file cannot make the
    // cleanup throw.
    std::filesystem::remove_all(bus->dir, ignored);
    bus->dir.clear();
  }
}
