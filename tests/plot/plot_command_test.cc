// trelvo-plot as a user runs it: trelvo's words and option lines, --out and
// --size, trelvo's messages and status 1 on every error, nothing opened but
// the sequence and the plot, and the plot written as safely as a render:
// never onto what it reads, never cut short in place of an older picture.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plot_cli/plot_command.h"
#include "sequence/model.h"
#include "support/test_support.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string slurp(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return "";
  return file.readAll().toStdString();
}

class PlotCommand : public ::testing::Test {
 protected:
  // Every test runs in its own folder, where the default plot goes.
  void SetUp() override {
    char* here = getcwd(nullptr, 0);
    old_cwd = here;
    free(here);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    reset_sequence_model();
    EXPECT_EQ(chdir(old_cwd.c_str()), 0);
  }

  // Runs trelvo-plot with the words; status in end.status.
  RunEnd plot(std::vector<std::string> words) {
    words.insert(words.begin(), "trelvo-plot");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int status = -1;
    RunEnd end = run_capturing(
        [&] { status = plot_main(static_cast<int>(argv.size()) - 1, argv.data()); });
    end.status = status;
    return end;
  }

  std::string old_cwd;
  std::string dir = make_temp_dir();
  std::string sequence(const std::string& name, const std::string& text) {
    std::string path = dir + "/" + name;
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.c_str());
    return path;
  }
};

const char kSession[] =
    "-S -E\n"
    "a: 200+10/30\n"
    "b: 150+6/30 pink/10\n"
    "10:00 a\n10:05 b ->\n10:10 a\n";

TEST_F(PlotCommand, WritesTheSvgInTheCurrentFolderWithItsOptionLinesApplied) {
  // Not beside the sequence: installed examples sit in a folder that is not
  // the user's.
  ASSERT_EQ(mkdir((dir + "/examples").c_str(), 0755), 0);
  std::string seq = sequence("examples/calm.trv", kSession);
  RunEnd end = plot({seq});
  EXPECT_EQ(end.status, 0) << end.stderr_text;
  EXPECT_FALSE(exists(dir + "/examples/calm.svg"));
  std::string svg = slurp(dir + "/calm.svg");
  ASSERT_FALSE(svg.empty());
  // The -S -E of the file's first line: first to last time line.
  EXPECT_NE(svg.find("10:00:00 to 10:10:00"), std::string::npos);
  EXPECT_NE(svg.find("calm.trv"), std::string::npos);
}

TEST_F(PlotCommand, OutAndSizeChooseTheFileAndItsPixels) {
  std::string seq = sequence("calm.trv", kSession);
  struct Case {
    std::vector<std::string> words;
    std::string out;
    QSize size;
  };
  const Case cases[] = {
      {{"--out", dir + "/a.png", "--size", "800x400", seq}, dir + "/a.png", QSize(800, 400)},
      {{"--size=640x300", seq, "--out=" + dir + "/b.png"}, dir + "/b.png", QSize(640, 300)},
      {{"--out", dir + "/c.png", seq}, dir + "/c.png", QSize(1200, 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    RunEnd end = plot(c.words);
    EXPECT_EQ(end.status, 0) << end.stderr_text;
    EXPECT_EQ(QImage(QString::fromStdString(c.out)).size(), c.size);
  }
}

TEST_F(PlotCommand, ReadsImmediateAndProgrammedSequencesAsTrelvoDoes) {
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-L", "00:10", "-i", "200+10/20", "pink/10"},
        std::vector<std::string>{"-p", "drop", "00ls"}}) {
    SCOPED_TRACE(words.back());
    words.insert(words.begin(), {"--out", dir + "/p.svg"});
    std::remove((dir + "/p.svg").c_str());
    RunEnd end = plot(words);
    EXPECT_EQ(end.status, 0) << end.stderr_text;
    EXPECT_TRUE(exists(dir + "/p.svg"));
  }
}

TEST_F(PlotCommand, ErrorsAreTrelvosMessagesWithStatusOne) {
  std::string seq = sequence("calm.trv", kSession);
  std::string bad = sequence("bad.trv", "a: 200+10/30\n10:00 nothing\n");
  // A full disk, as a device that is always one.
  ASSERT_EQ(symlink("/dev/full", (dir + "/full.svg").c_str()), 0);
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{dir + "/none.trv"}, "Can't open sequence file: " + dir + "/none.trv"},
      {{bad}, "Name \"nothing\" not defined, line 2:\n  10:00 nothing"},
      {{"-r", "0", seq}, "Expecting a positive rate after -r"},
      {{"--size", "wide", seq}, "Expecting WxH after --size, such as 1200x600"},
      {{"--size", "10x10", seq},
       "Expecting WxH after --size, such as 1200x600 (200x150 to 10000x10000)"},
      {{"--size", "10001x600", seq}, "(200x150 to 10000x10000)"},
      // Digits only, and a number too long for an int is refused, not wrapped.
      {{"--size", " 300x300", seq}, "Expecting WxH after --size, such as 1200x600"},
      {{"--size", "300x+300", seq}, "Expecting WxH after --size, such as 1200x600"},
      {{"--size", "4294967896x300", seq}, "Expecting WxH after --size, such as 1200x600"},
      {{seq, "--out"}, "Expecting filename after --out"},
      {{"--out", dir + "/plot.jpg", seq}, "Expecting a .svg or .png filename after --out: " + dir + "/plot.jpg"},
      {{"--out", dir + "/no/such/plot.svg", seq},
       "Can't write plot file \"" + dir + "/no/such/plot.svg\": No such file or directory"},
      {{"--out", dir + "/full.svg", seq},
       "Can't write plot file \"" + dir + "/full.svg\": No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunEnd end = plot(c.words);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.stderr_text.find(c.message), std::string::npos) << end.stderr_text;
    // Nothing waits for a key, so nothing asks for one.
    EXPECT_EQ(end.stderr_text.find("Press <RETURN>"), std::string::npos) << end.stderr_text;
  }
  EXPECT_FALSE(exists(dir + "/calm.svg"));
  EXPECT_FALSE(exists(dir + "/bad.svg"));
}

TEST_F(PlotCommand, NeverOpensTrelvosOutputFile) {
  std::string seq = sequence("calm.trv", kSession);
  for (const char* option : {"-o", "-W"}) {
    SCOPED_TRACE(option);
    std::vector<std::string> words = {"--out", dir + "/p.svg"};
    if (std::string(option) == "-o") {
      words.insert(words.end(), {"-o", dir + "/sound.raw"});
    } else {
      words.insert(words.end(), {"-Wo", dir + "/sound.wav"});
    }
    words.push_back(seq);
    RunEnd end = plot(words);
    EXPECT_EQ(end.status, 0) << end.stderr_text;
  }
  EXPECT_FALSE(exists(dir + "/sound.raw"));
  EXPECT_FALSE(exists(dir + "/sound.wav"));
  EXPECT_TRUE(exists(dir + "/p.svg"));
}

TEST_F(PlotCommand, HelpListingAndNothingToPlay) {
  std::string seq = sequence("calm.trv", kSession);
  for (const char* word : {"-h", "--help"}) {
    RunEnd help = plot({"--size", "300x200", word, seq});
    EXPECT_EQ(help.status, 0) << word;
    EXPECT_NE(help.stdout_text.find("Usage: trelvo [options]"), std::string::npos) << word;
    EXPECT_NE(help.stdout_text.find("Extensions:\n          --out file"), std::string::npos)
        << word;
  }
  RunEnd version = plot({"--version", seq});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.stdout_text.rfind("trelvo-plot ", 0), 0u) << version.stdout_text;
  EXPECT_FALSE(exists(dir + "/calm.svg"));

  RunEnd listing = plot({"-D", seq});  // lists, as trelvo does, and draws nothing
  EXPECT_EQ(listing.status, 0);
  EXPECT_NE(listing.stderr_text.find("* 10:10:00 200.00+10.00/30.00"), std::string::npos)
      << listing.stderr_text;
  EXPECT_FALSE(exists(dir + "/calm.svg"));

  RunEnd nothing = plot({});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.stderr_text.find("Usage: trelvo"), std::string::npos);
  EXPECT_NE(nothing.stderr_text.find("--size WxH"), std::string::npos);
}

// The plot may not replace a file it reads, however it is named: the same
// refusal as trelvo's -o, and the file stays a sequence.
TEST_F(PlotCommand, RefusesToDrawOverAFileItReads) {
  std::string seq = sequence("calm.svg", kSession);
  std::string other = sequence("other.svg", "c: 300+4/20\n");
  ASSERT_EQ(link(seq.c_str(), (dir + "/hard.svg").c_str()), 0);
  ASSERT_EQ(symlink(seq.c_str(), (dir + "/soft.svg").c_str()), 0);
  struct Case {
    const char* what;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"the sequence itself", {"--out", seq, seq}},
      {"spelled another way", {"--out", "./calm.svg", seq}},
      {"a hard link to it", {"--out", dir + "/hard.svg", seq}},
      {"a symbolic link to it", {"--out", dir + "/soft.svg", seq}},
      {"the first of two sequence files", {"--out", seq, seq, other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunEnd end = plot(c.words);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.stderr_text.find("Output file is the same as the sequence file: " + seq),
              std::string::npos)
        << end.stderr_text;
    EXPECT_EQ(slurp(seq), kSession);
  }
  RunEnd second = plot({"--out", other, seq, other});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.stderr_text.find("Output file is the same as the sequence file: " + other),
            std::string::npos)
      << second.stderr_text;
  // Nor the mix input that -m names, which trelvo would read while it plays.
  std::string mix = sequence("mix.png", "not really audio");
  RunEnd onto_mix = plot({"--out", mix, "-m", mix, seq});
  EXPECT_EQ(onto_mix.status, 1);
  EXPECT_NE(onto_mix.stderr_text.find("Output file is the same as the mix file: " + mix),
            std::string::npos)
      << onto_mix.stderr_text;
  EXPECT_EQ(slurp(mix), "not really audio");
}

// A write that fails (the disk full, here a file-size limit) ends in status 1
// with the reason, and an older picture of either kind stays whole.
TEST_F(PlotCommand, AFailedWriteLeavesTheOldPictureAsItWas) {
  std::string seq = sequence("calm.trv", kSession);
  for (const char* name : {"old.svg", "old.png"}) {
    SCOPED_TRACE(name);
    std::string out = dir + "/" + name;
    ASSERT_EQ(plot({"--size", "300x200", "--out", out, seq}).status, 0);
    std::string before = slurp(out);
    ASSERT_GT(before.size(), 2000u);

    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 1000;  // a larger picture is cut off past this
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    RunEnd end = plot({"--size", "1200x600", "--out", out, seq});
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.stderr_text.find("Can't write plot file \"" + out + "\": File too large"),
              std::string::npos)
        << end.stderr_text;
    EXPECT_EQ(slurp(out), before);
  }
  // Nor is a temporary file left beside it.
  int entries = 0;
  QDir folder(QString::fromStdString(dir));
  for (const QString& entry : folder.entryList(QDir::Files | QDir::Hidden))
    entries += entry.contains(QLatin1String("trelvo")) ? 1 : 0;
  EXPECT_EQ(entries, 0);
}

// From a folder the user may not write, the default plot fails with the
// reason and writes nowhere else.  Run as another user when the tests run as
// root, whom a folder's mode does not stop.
TEST_F(PlotCommand, AReadOnlyCurrentFolderFailsWithTheReason) {
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  std::string locked = dir + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  std::string seq = sequence("locked/calm.trv", kSession);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  QProcess program;
  program.setWorkingDirectory(QString::fromStdString(locked));
  if (geteuid() == 0)
    program.setChildProcessModifier([] {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    });
  program.start(QStringLiteral(TRELVO_BINARY_DIR "/trelvo-plot"),
                {QString::fromStdString(seq)});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 1);
  EXPECT_EQ(program.readAllStandardError().toStdString(),
            "Can't write plot file \"calm.svg\": Permission denied\n");
  EXPECT_FALSE(exists(locked + "/calm.svg"));
  chmod(locked.c_str(), 0755);
}

// The program itself, started as a script would on a machine without a
// display: no DISPLAY, no platform chosen, no runtime folder.  It draws all
// the same, and its standard error holds the file's comments alone.
TEST_F(PlotCommand, TheProgramRunsWithoutADisplay) {
  std::string seq = sequence("calm.trv", std::string("## settle\n") + kSession);
  QProcess program;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
    env.remove(QString::fromLatin1(name));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(TRELVO_BINARY_DIR "/trelvo-plot"),
                {QStringLiteral("--out"), QString::fromStdString(dir + "/p.png"),
                 QString::fromStdString(seq)});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(program.readAllStandardError().toStdString(), "## settle\n");
  EXPECT_EQ(QImage(QString::fromStdString(dir + "/p.png")).size(), QSize(1200, 600));
}

}  // namespace
