// Helpers shared by the test suites: capture what the engine says, run a
// piece of engine code to its end, write small fixture files.
#ifndef TRELVO_TESTS_SUPPORT_TEST_SUPPORT_H_
#define TRELVO_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <functional>
#include <string>
#include <vector>

/// Installs a capturing text sink and a fatal_error that does not wait for a
/// key; restores the defaults when destroyed.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  /// Every line the text sink received, each ending in "\r\n".
  const std::vector<std::string>& lines() const;
  /// All lines joined, with their "\r\n".
  std::string text() const;
  void clear();
};

/// How a piece of engine code ended.
struct RunEnd {
  bool exited = false;   // true when it ended through exit_program
  int status = 0;        // the exit status when exited
  std::string message;   // the fatal message, if any
  std::string stderr_text;  // everything written to standard error
  std::string stdout_text;  // everything written to standard output
};

/// Runs fn, capturing standard output and error, and catching ProgramExit.
RunEnd run_capturing(const std::function<void()>& fn);

/// Writes content to a fresh file in a temporary folder; returns its path.
std::string write_temp_file(const std::string& content,
                            const std::string& name = "test.trv");

/// A fresh empty temporary folder.
std::string make_temp_dir();

/// engine_reset_run_state, then read_sequence_files on the text (as a file).
/// Returns how the reading ended (exited is false when it returned).
RunEnd read_sequence_text(const std::string& content);

#endif  // TRELVO_TESTS_SUPPORT_TEST_SUPPORT_H_
