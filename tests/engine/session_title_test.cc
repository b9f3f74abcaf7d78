// The title a session goes by on the desktop: its first "##" comment, else
// its file name; files that are not regular are never opened for it.
#include "engine/session_title.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct TitleCase {
  const char* what;
  const char* content;  // null: no such file
  const char* title;
};

TEST(SessionTitle, IsTheFirstCommentOrTheFileName) {
  char folder[] = "/tmp/trelvo-title-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const TitleCase cases[] = {
      {"a comment", "## Night drop\n-S -E\na: 200+4/10\n", "Night drop"},
      {"blanks around it", "#   \n##   Nap  \t\n", "Nap"},
      {"after an option line", "-S\n## Late comment\n", "Late comment"},
      {"a comment after a definition", "a: 200+4/10 # x\n## Later\n", "Later"},
      {"a single hash only", "# plain comment\na: 200+4/10\n", "s.trv"},
      {"an empty file", "", "s.trv"},
      {"no such file", nullptr, "s.trv"},
  };
  const std::string path = std::string(folder) + "/s.trv";
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path.c_str());
    if (c.content) std::ofstream(path) << c.content;
    EXPECT_EQ(session_title(path.c_str()), c.title);
  }
  unlink(path.c_str());
  rmdir(folder);
}

// A FIFO has been read by the run already; opening it again would wait for a
// writer forever (the test would hang) or take the next writer's lines.
TEST(SessionTitle, AFifoIsNamedNotRead) {
  char folder[] = "/tmp/trelvo-title-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/night.trv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(session_title(fifo.c_str()), "night.trv");
  EXPECT_EQ(session_title("-"), "trelvo");
  EXPECT_EQ(session_title(nullptr), "trelvo");
  unlink(fifo.c_str());
  rmdir(folder);
}

}  // namespace
