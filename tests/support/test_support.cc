/*
 * Gives tests a way to collect the engine's messages and to survive its fatal exits. The sink is a
 * plain function, so the lines live in one vector shared by all CaptureSink objects, and creating
 * another one empties it. run_capturing turns a ProgramExit into a RunEnd, and read_sequence_text
 * builds on it.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "engine/engine_entry.h"
#include "messages/messages.h"
#include "sequence/reader.h"

namespace {

std::vector<std::string> captured;
void capture_line(const char* line) { captured.push_back(line); }
void no_wait() {}

}  // namespace

CaptureSink::CaptureSink() {
  captured.clear();
  set_text_sink(capture_line);
  set_fatal_wait_for_key(no_wait);
}

CaptureSink::~CaptureSink() {
  set_text_sink(nullptr);
  set_fatal_wait_for_key(nullptr);
}

const std::vector<std::string>& CaptureSink::lines() const { return captured; }

std::string CaptureSink::text() const {
  std::string all;
  for (const auto& l : captured) all += l;
  return all;
}

void CaptureSink::clear() { captured.clear(); }

RunEnd run_capturing(const std::function<void()>& fn) {
  RunEnd end;
  // This stays installed after the return; only the CaptureSink destructor puts the default back.
  set_fatal_wait_for_key(no_wait);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    fn();
  } catch (const ProgramExit& e) {
    end.exited = true;
    end.status = e.status;
    end.message = e.message;
  }
  end.stderr_text = testing::internal::GetCapturedStderr();
  end.stdout_text = testing::internal::GetCapturedStdout();
  return end;
}

std::string make_temp_dir() {
  char tmpl[] = "/tmp/trelvo-test-XXXXXX";
  char* dir = mkdtemp(tmpl);
  // When no folder can be made, the result is /tmp itself, which is neither fresh nor empty.
  return dir ? std::string(dir) : std::string("/tmp");
}

std::string write_temp_file(const std::string& content,
                            const std::string& name) {
  std::string path = make_temp_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path;
}

RunEnd read_sequence_text(const std::string& content) {
  std::string path = write_temp_file(content);
  return run_capturing([&] {
    // The reset comes before the reading and not after it, so the state the reading leaves behind
    // is there for the test to check.
    engine_reset_run_state();
    const char* paths[1] = {path.c_str()};
    read_sequence_files(1, paths);
  });
}
