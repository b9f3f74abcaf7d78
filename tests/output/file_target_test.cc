// The named output: written beside its target, put in its place at a normal
// end, thrown away at a failed one, never replacing what a sequence file may
// only create; and the same protections on the path the dialog takes.
#include "output/file_target.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "engine/engine_entry.h"
#include "output_fixture.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Both ways of making the temporary file: with no name (where the file
// system can) and with a hidden one.
class NamedOutputTest : public OutputTest,
                        public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    use_named_temporary_files(GetParam());
    dir_ = make_temp_dir();
    path_ = dir_ + "/out.raw";
    settings.out_file = path_.c_str();
  }
  void TearDown() override {
    OutputTest::TearDown();
    use_named_temporary_files(false);
  }
  std::string dir_, path_;
};

}  // namespace

// Until the run ends the old file is untouched; the end decides.
TEST_P(NamedOutputTest, TheEndOfTheRunDecidesWhatTheTargetHolds) {
  struct Case {
    const char* what;
    bool keep;
    const char* result;
  };
  const Case cases[] = {{"a normal end", true, "NEW!"},
                        {"a failed run", false, "GOOD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path_, "GOOD");
    ASSERT_EQ(chmod(path_.c_str(), 0604), 0);
    open_output();
    write_block("NEW!", 4);
    EXPECT_EQ(read_file(path_), "GOOD");
    EXPECT_EQ(names_in(dir_).size(), GetParam() ? 2u : 1u);
    if (c.keep)
      close_output(false);
    else
      discard_output();
    EXPECT_EQ(read_file(path_), c.result);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.raw"});
  }
}

// A sequence file's -o creates; a file that appears at the name while the
// run writes is not replaced at the end either.
TEST_P(NamedOutputTest, ACreateOnlyTargetNeverReplacesAFile) {
  const std::string refusal =
      "Refusing to replace existing file \"" + path_ +
      "\" named by -o in a sequence file; give -o on the command line to "
      "replace it";
  settings.out_file_create_only = 1;
  // Named by a sequence file kept beside it, where such an -o may create.
  const std::string sequence = dir_ + "/seq.trv";
  settings.out_file_sequence = sequence.c_str();
  open_output();
  write_block("NEW!", 4);
  close_output(false);
  EXPECT_EQ(read_file(path_), "NEW!");

  EXPECT_EQ(fatal_message_of(open_output), refusal);
  EXPECT_EQ(read_file(path_), "NEW!");

  ASSERT_EQ(unlink(path_.c_str()), 0);
  open_output();
  write_block("NEW!", 4);
  write_file(path_, "LATE");
  EXPECT_EQ(fatal_message_of([] { close_output(false); }), refusal);
  EXPECT_EQ(read_file(path_), "LATE");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.raw"});

  // The command line naming the same file, in another spelling, allows it.
  std::string spelled = dir_ + "/./out.raw";
  settings.out_file_command_line = spelled.c_str();
  open_output();
  close_output(false);
  EXPECT_EQ(read_file(path_), "");
}

// What the old file's owner set stays: a file we may not write is not
// replaced through its folder, and a replaced file keeps its owner.  Each
// can only be seen as one kind of user.
TEST_P(NamedOutputTest, TheOldFilesOwnerAndProtectionStay) {
  write_file(path_, "GOOD");
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    EXPECT_EQ(fatal_message_of(open_output),
              "Can't open \"" + path_ + "\", errno " + std::to_string(EACCES));
  } else {
    ASSERT_EQ(chown(path_.c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    open_output();
    write_block("NEW!", 4);
    close_output(false);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  EXPECT_EQ(read_file(path_), geteuid() != 0 ? "GOOD" : "NEW!");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.raw"});
}

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, NamedOutputTest, ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "named" : "unnamed";
                         });

TEST(NamesSameFileTest, TextFileAndResolvedPlace) {
  std::string dir = make_temp_dir();
  write_file(dir + "/a.raw", "");
  ASSERT_EQ(symlink("a.raw", (dir + "/l.raw").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"x.raw", "x.raw", true},
      {dir + "/a.raw", dir + "/l.raw", true},
      {dir + "/a.raw", dir + "/sub/../a.raw", true},
      {dir + "/new.raw", dir + "/sub/../new.raw", true},  // not made yet
      {dir + "/new.raw", dir + "/sub/new.raw", false},
      {dir + "/a.raw", dir + "/new.raw", false},
      {dir + "/none/x.raw", dir + "/none/../none/x.raw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(names_same_file(c.a.c_str(), c.b.c_str()), c.same);
  }
}

// The dialog plays a file through engine_play_file: the file's own option
// line counts as a sequence file's, as on the command line.
TEST(DialogOutputTest, AnOptionLinesOutputIsCheckedAsOnTheCommandLine) {
  std::string dir = make_temp_dir();
  write_file(dir + "/victim.txt", "GOOD");
  const std::string tone = "a: 200+10/20\n00:00 a\n00:00:01 a\n";
  struct Case {
    std::string name;
    std::string option_line;
    std::string message;
  };
  const Case cases[] = {
      {"replace.trv", "-S -E -Q -o " + dir + "/victim.txt",
       "Refusing to replace existing file \"" + dir +
           "/victim.txt\" named by -o in a sequence file; give -o on the "
           "command line to replace it"},
      {"self.trv", "-S -E -Q -o " + dir + "/self.trv",
       "Output file is the same as the sequence file: " + dir + "/self.trv"},
      {"create.trv", "-S -E -Q -o " + dir + "/new.raw", ""},
  };
  CaptureSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seq = dir + "/" + c.name;
    write_file(seq, c.option_line + "\n" + tone);
    RunEnd end = run_capturing([&] { engine_play_file(seq.c_str()); });
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(read_file(seq), c.option_line + "\n" + tone);
  }
  EXPECT_EQ(read_file(dir + "/victim.txt"), "GOOD");
  EXPECT_EQ(read_file(dir + "/new.raw").size(), 176400u);
}
