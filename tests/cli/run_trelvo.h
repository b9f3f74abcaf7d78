// Runs the built trelvo binary as a child process, with standard input from
// a file (/dev/null unless told otherwise) and both output streams captured.
#ifndef TRELVO_TESTS_CLI_RUN_TRELVO_H_
#define TRELVO_TESTS_CLI_RUN_TRELVO_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

/// How one run of the binary ended.
struct CliRun {
  int status = -1;         // exit status, -1 when it did not exit normally
  int term_signal = 0;     // the signal that ended it, if one did
  bool timed_out = false;  // killed after the time limit
  std::string out;         // standard output
  std::string err;         // standard error
};

/// What to do to the child while it runs.
struct CliOptions {
  std::string stdin_path = "/dev/null";
  bool stdin_open_pipe = false;     // stdin: a pipe that stays open, empty
  bool stdout_closed_pipe = false;  // stdout: a pipe nobody reads
  int signal = 0;            // sent once after signal_after_ms, if not 0
  int signal_after_ms = 0;
  int time_limit_ms = 60000;  // every wait is bounded
  std::string work_dir;       // the child's working folder, if not empty
  std::string stdout_path;    // stdout: this file or device instead of captured
  rlim_t file_size_limit = 0;  // ulimit -f in bytes, if not 0
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline CliRun run_trelvo(const std::vector<std::string>& args,
                         const CliOptions& options = CliOptions()) {
  char dir_template[] = "/tmp/trelvo-cli-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string out_path = dir + "/stdout";
  std::string err_path = dir + "/stderr";

  std::vector<std::string> argv_text;
  argv_text.push_back(TRELVO_BINARY_DIR "/trelvo");
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  CliRun run;
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (options.stdin_open_pipe && pipe(in_pipe) != 0) return run;
  if (options.stdout_closed_pipe && pipe(out_pipe) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    int in = options.stdin_open_pipe
                 ? in_pipe[0]
                 : open(options.stdin_path.c_str(), O_RDONLY);
    const std::string& out_name =
        options.stdout_path.empty() ? out_path : options.stdout_path;
    int out = options.stdout_closed_pipe
                  ? out_pipe[1]
                  : open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (!options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0)
      _exit(126);
    if (options.file_size_limit) {
      rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent keeps the write end of stdin open (so a read waits) and
  // closes both ends of stdout's pipe (so a write fails).
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (pid < 0) return run;

  auto started = std::chrono::steady_clock::now();
  bool signalled = options.signal == 0;
  int wait_status = 0;
  while (true) {
    pid_t done = waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    if (!signalled && elapsed >= options.signal_after_ms) {
      kill(pid, options.signal);
      signalled = true;
    }
    if (elapsed >= options.time_limit_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  if (!run.timed_out && WIFEXITED(wait_status))
    run.status = WEXITSTATUS(wait_status);
  if (!run.timed_out && WIFSIGNALED(wait_status))
    run.term_signal = WTERMSIG(wait_status);
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  rmdir(dir.c_str());
  return run;
}

#endif  // TRELVO_TESTS_CLI_RUN_TRELVO_H_
