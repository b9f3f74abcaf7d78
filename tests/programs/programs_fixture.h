// Shared set-up for the generator tests: run a generator on a word list from
// a fresh run state and record every line it feeds to the parsers.
#ifndef TRELVO_TESTS_PROGRAMS_PROGRAMS_FIXTURE_H_
#define TRELVO_TESTS_PROGRAMS_PROGRAMS_FIXTURE_H_

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_entry.h"
#include "programs/programs.h"
#include "support/test_support.h"

/// One generated line: "definition" or "time line", and its text.
struct FedLine {
  std::string kind;
  std::string text;
  bool operator==(const FedLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const FedLine& line) {
  return out << line.kind << ": \"" << line.text << "\"";
}

/// Shorthands for golden tables.
inline FedLine def(const std::string& text) { return {"definition", text}; }
inline FedLine at(const std::string& text) { return {"time line", text}; }

inline std::vector<FedLine>& fed_lines() {
  static std::vector<FedLine> lines;
  return lines;
}

inline void record_fed_line(const char* kind, const char* line) {
  fed_lines().push_back(FedLine{kind, line});
}

/// Runs generators from a fresh run state with the fed lines recorded.
class ProgramsTest : public testing::Test {
 protected:
  void SetUp() override {
    fed_lines().clear();
    set_fed_line_observer(record_fed_line);
  }
  void TearDown() override {
    set_fed_line_observer(nullptr);
    engine_reset_run_state();
  }

  /// engine_reset_run_state, then prog_dispatch on the words (split at
  /// blanks), capturing the sink, the streams and the fed lines.
  RunEnd run_words(const std::string& words) {
    std::vector<std::string> storage;
    std::istringstream in(words);
    for (std::string w; in >> w;) storage.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    fed_lines().clear();
    sink.clear();
    return run_capturing([&] {
      engine_reset_run_state();
      prog_dispatch(static_cast<int>(storage.size()), argv.data());
    });
  }

  const std::vector<FedLine>& fed() const { return fed_lines(); }

  CaptureSink sink;
};

#endif  // TRELVO_TESTS_PROGRAMS_PROGRAMS_FIXTURE_H_
