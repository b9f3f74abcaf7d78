// Helpers for the sequence-language tests: start from a fresh run, push
// single lines through the parsers, look at the ring, expect a fatal error.
#ifndef TRELVO_TESTS_SEQUENCE_SEQUENCE_FIXTURE_H_
#define TRELVO_TESTS_SEQUENCE_SEQUENCE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine_entry.h"
#include "options/settings.h"
#include "sequence/finalize.h"
#include "sequence/model.h"
#include "sequence/reader.h"
#include "support/test_support.h"

/// Every test starts from the state a new run starts from.
class SequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_reset_run_state(); }
  void TearDown() override { reset_sequence_model(); }
};

/// Writes text into the line buffer as line n and feeds it as a definition.
inline void define(const std::string& text, int n = 1) {
  std::snprintf(line_buf, LINE_BUF_SIZE, "%s", text.c_str());
  line_no = n;
  feed_definition_line();
}

/// The same for a time line.
inline void time_line(const std::string& text, int n = 1) {
  std::snprintf(line_buf, LINE_BUF_SIZE, "%s", text.c_str());
  line_no = n;
  feed_time_line();
}

/// The ring from cur_period on, in ring order.
inline std::vector<Period*> ring() {
  std::vector<Period*> out;
  if (!cur_period) return out;
  Period* p = cur_period;
  do {
    out.push_back(p);
    p = p->next;
  } while (p != cur_period && out.size() < 10000);
  return out;
}

/// The definition most recently made under name, or null.
inline const NameDef* find_def(const char* name) {
  for (const NameDef* d = name_defs; d; d = d->next)
    if (std::strcmp(d->name, name) == 0) return d;
  return nullptr;
}

/// Asserts that fn ends the run with status 1 and exactly this message,
/// written to standard error with the prompt after it.
inline void expect_fatal(const std::function<void()>& fn,
                         const std::string& message) {
  CaptureSink sink;
  RunEnd end = run_capturing(fn);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.message, message);
  EXPECT_EQ(end.stderr_text, message + "\nPress <RETURN> to continue: ");
}

/// Reads the text as a sequence file; the run must end in exactly this fatal
/// message.
inline void expect_file_fatal(const std::string& content,
                              const std::string& message) {
  std::string path = write_temp_file(content);
  expect_fatal(
      [&] {
        engine_reset_run_state();
        const char* paths[] = {path.c_str()};
        read_sequence_files(1, paths);
      },
      message);
}

/// Milliseconds of a clock time.
constexpr int32_t hms(int h, int m, int s = 0) {
  return ((h * 60 + m) * 60 + s) * 1000;
}

#endif  // TRELVO_TESTS_SEQUENCE_SEQUENCE_FIXTURE_H_
