// Replays every saved fuzz input (the regression fixtures of past findings
// and the seed corpora) through the fuzz harness.  Under the sanitizer build
// a memory or undefined-behaviour fault in any of them fails the suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

using HarnessFn = HarnessEnd (*)(const uint8_t*, std::size_t);

struct Target {
  const char* name;
  HarnessFn run;
};

const Target kTargets[] = {
    {"sequence_file", harness_sequence_file},
    {"render", harness_render},
    {"option_line", harness_option_line},
    {"command_words", harness_command_words},
    {"program_words", harness_program_words},
    {"compensation", harness_compensation},
    {"tone_words", harness_tone_words},
};

std::vector<fs::path> inputs_of(const std::string& name) {
  std::vector<fs::path> files;
  for (const char* root : {"/tests/hardening/fixtures/", "/fuzz/corpus/"}) {
    fs::path dir = fs::path(TRELVO_SOURCE_DIR + std::string(root) + name);
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class FuzzReplay : public testing::TestWithParam<Target> {};

// Every input ends in one of the ways a run may end: the parsers return, a
// fatal error (status 1, with its message), or a normal end such as -h or -D
// (status 0, no message).  A crash or an escaped exception fails instead.
TEST_P(FuzzReplay, EverySavedInputEndsCleanly) {
  const Target& target = GetParam();
  std::vector<fs::path> files = inputs_of(target.name);
  ASSERT_FALSE(files.empty()) << "no saved inputs for " << target.name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string bytes = slurp(file);
    HarnessEnd end;
    run_capturing([&] {
      end = target.run(reinterpret_cast<const uint8_t*>(bytes.data()),
                       bytes.size());
    });
    if (end.exited) {
      EXPECT_TRUE(end.status == 0 || end.status == 1) << end.status;
      EXPECT_EQ(end.status == 1, !end.message.empty()) << end.message;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FuzzReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                           return std::string(info.param.name);
                         });
