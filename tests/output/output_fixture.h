// A fixture for the output tests: initial settings, captured log lines, and
// whatever a test opened closed again afterwards.
#ifndef TRELVO_TESTS_OUTPUT_OUTPUT_FIXTURE_H_
#define TRELVO_TESTS_OUTPUT_OUTPUT_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "options/settings.h"
#include "output/device.h"
#include "output/output.h"
#include "output/simulated_device.h"
#include "support/test_support.h"

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_settings();
    sink_.clear();
  }
  void TearDown() override {
    close_output(false);
    set_device_stall_timeout_ms(0);
    use_default_device();
  }

  // Runs fn and returns the fatal message it ended with ("" if none).
  // Standard error (the message and its prompt) is captured, not shown.
  static std::string fatal_message_of(const std::function<void()>& fn) {
    RunEnd end = run_capturing(fn);
    if (!end.exited) return "";
    return end.message.empty() ? "<exit " + std::to_string(end.status) + ">"
                               : end.message;
  }

  const std::vector<std::string>& log() const { return sink_.lines(); }

  CaptureSink sink_;
};

#endif  // TRELVO_TESTS_OUTPUT_OUTPUT_FIXTURE_H_
