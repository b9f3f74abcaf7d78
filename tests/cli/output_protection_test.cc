// What -o may destroy: never a file the run reads, never an existing file on
// the say of a sequence file, and never an older good file because the run
// failed part way; special files (FIFOs, /dev/null) are written directly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_reader.h"
#include "cli/run_trelvo.h"
#include "support/test_support.h"

namespace {

const char kSimple[] = "a: 200+10/20\n00:00 a\n";
const char kPrompt[] = "\nPress <RETURN> to continue: ";

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The folder's names, sorted, so that a left-over temporary file shows.
std::string listing(const std::string& dir) {
  std::string out = dir + ".list";
  std::string command = "ls -A '" + dir + "' > '" + out + "'";
  if (std::system(command.c_str()) != 0) return "<ls failed>";
  std::string text = slurp(out);
  std::remove(out.c_str());
  return text;
}

// A WAV file of four silent 16-bit stereo frames at 44100 Hz.
std::string tiny_wav() {
  std::string wav("RIFF\x34\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0"
                  "\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\x10\0\0\0",
                  44);
  return wav + std::string(16, '\0');
}

// A folder with the demo sequence as my.trv (plus a symbolic and a hard
// link to it), simple.trv, a file that is not audio, victim.txt, and a mix
// file, mix.wav, with a symbolic link to it.
std::string make_folder() {
  std::string dir = make_temp_dir();
  write_text(dir + "/mix.wav", tiny_wav());
  EXPECT_EQ(symlink("mix.wav", (dir + "/mixlink.wav").c_str()), 0);
  write_text(dir + "/my.trv", slurp(TRELVO_SOURCE_DIR "/examples/demo.trv"));
  write_text(dir + "/simple.trv", kSimple);
  write_text(dir + "/victim.txt", "GOOD\n");
  EXPECT_EQ(symlink("my.trv", (dir + "/link.trv").c_str()), 0);
  EXPECT_EQ(link((dir + "/my.trv").c_str(), (dir + "/hard.trv").c_str()), 0);
  return dir;
}

}  // namespace

// An output onto a file the run reads is refused before anything is written,
// however the two names reach the same file.
TEST(OutputProtectionTest, TheInputIsNeverTheOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string self_file;  // written as self.trv when not empty
    std::string stdin_name;
    std::string message;
  };
  const std::string demo = slurp(TRELVO_SOURCE_DIR "/examples/demo.trv");
  const Case cases[] = {
      {{"-Q", "-o", "my.trv", "my.trv"},
       "",
       "",
       "Output file is the same as the sequence file: my.trv"},
      {{"-Q", "-W", "-o", "my.trv", "my.trv"},
       "",
       "",
       "Output file is the same as the sequence file: my.trv"},
      {{"-Q", "-o", "link.trv", "my.trv"},
       "",
       "",
       "Output file is the same as the sequence file: my.trv"},
      {{"-Q", "-o", "my.trv", "link.trv"},
       "",
       "",
       "Output file is the same as the sequence file: link.trv"},
      {{"-Q", "-o", "hard.trv", "my.trv"},
       "",
       "",
       "Output file is the same as the sequence file: my.trv"},
      {{"-Q", "-o", "./sub/../my.trv", "simple.trv", "my.trv"},
       "",
       "",
       "Output file is the same as the sequence file: my.trv"},
      {{"-Q", "-o", "my.trv", "-"},
       "",
       "my.trv",
       "Output file is the same as the sequence file: -"},
      {{"self.trv"},
       std::string("-S -E -Q -o self.trv\n") + kSimple,
       "",
       "Output file is the same as the sequence file: self.trv"},
      {{"-Q", "-L", "0:0:1", "-m", "mix.wav", "-o", "mixlink.wav",
        "simple.trv"},
       "",
       "",
       "Output file is the same as the mix file: mix.wav"},
      {{"-Q", "-L", "0:0:1", "-M", "-o", "mix.wav", "simple.trv"},
       "",
       "mix.wav",
       "Output file is the same as the mix file: -"},
  };
  for (const Case& c : cases) {
    std::string dir = make_folder();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    std::string command;
    for (const std::string& word : c.args) command += " " + word;
    SCOPED_TRACE(command);
    if (!c.self_file.empty()) write_text(dir + "/self.trv", c.self_file);
    std::string before = listing(dir);
    CliOptions options;
    options.work_dir = dir;
    if (!c.stdin_name.empty()) options.stdin_path = dir + "/" + c.stdin_name;
    CliRun run = run_trelvo(c.args, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message + kPrompt), std::string::npos) << run.err;
    EXPECT_EQ(slurp(dir + "/my.trv"), demo);
    EXPECT_EQ(slurp(dir + "/mix.wav"), tiny_wav());
    if (!c.self_file.empty()) {
      EXPECT_EQ(slurp(dir + "/self.trv"), c.self_file);
    }
    EXPECT_EQ(listing(dir), before);
  }
}

// A sequence file's -o may create a file but not replace one, unless the
// command line named the same file; a command-line -o replaces as always.
TEST(OutputProtectionTest, ASequenceFilesOutputOnlyCreatesNewFiles) {
  const std::string refusal =
      "Refusing to replace existing file \"victim.txt\" named by -o in a "
      "sequence file; give -o on the command line to replace it";
  const std::string file_names_victim =
      std::string("-S -E -Q -o victim.txt\n") + kSimple + "00:00:01 a\n";
  struct Case {
    const char* what;
    std::string sequence;  // written as seq.trv
    std::vector<std::string> args;
    bool replaced;
    std::string message;
  };
  const Case cases[] = {
      {"the file's -o onto an existing file",
       file_names_victim,
       {"seq.trv"},
       false,
       refusal},
      {"through a symbolic link",
       std::string("-S -E -Q -o vlink\n") + kSimple + "00:00:01 a\n",
       {"seq.trv"},
       false,
       "Refusing to replace existing file \"vlink\" named by -o in a sequence "
       "file; give -o on the command line to replace it"},
      {"the file overriding the command line's -o",
       file_names_victim,
       {"-o", "other.raw", "seq.trv"},
       false,
       refusal},
      {"the command line naming the same file",
       file_names_victim,
       {"-o", "./victim.txt", "seq.trv"},
       true,
       ""},
      {"the command line's -o alone",
       std::string(kSimple) + "00:00:01 a\n",
       {"-S", "-E", "-Q", "-o", "victim.txt", "seq.trv"},
       true,
       ""},
      {"the file's -o onto a new file",
       std::string("-S -E -Q -o new.raw\n") + kSimple + "00:00:01 a\n",
       {"seq.trv"},
       false,
       ""},
      {"the file's -o onto a device that is not a sink",
       std::string("-S -E -Q -o /dev/urandom\n") + kSimple + "00:00:01 a\n",
       {"seq.trv"},
       false,
       "Refusing to write to device \"/dev/urandom\" named by -o in a sequence "
       "file; give -o on the command line to write to it"},
      {"the file's -o onto /dev/null",
       std::string("-S -E -Q -o /dev/null\n") + kSimple + "00:00:01 a\n",
       {"seq.trv"},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_folder();
    ASSERT_EQ(symlink("victim.txt", (dir + "/vlink").c_str()), 0);
    write_text(dir + "/seq.trv", c.sequence);
    CliOptions options;
    options.work_dir = dir;
    CliRun run = run_trelvo(c.args, options);
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.message + kPrompt), std::string::npos)
          << run.err;
    }
    std::string victim = slurp(dir + "/victim.txt");
    EXPECT_EQ(victim.size(), c.replaced ? 176400u : 5u);
    if (c.sequence.find("new.raw") != std::string::npos) {
      EXPECT_EQ(slurp(dir + "/new.raw").size(), 176400u);
    }
    struct stat st {};
    EXPECT_EQ(lstat((dir + "/vlink").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// The output is written beside the target and takes its place when the run
// ends normally (its length played, a Ctrl-C stop); a failure or a kill
// leaves the old file as it was and nothing else behind.  The replacement
// keeps the old file's mode.
TEST(OutputProtectionTest, AnOlderFileIsReplacedOnlyByAFinishedRun) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int signal;
    rlim_t file_size_limit;
    int status;  // -1: killed
    const char* message;
    size_t new_size;  // 0: the old file stays
    const char* target = "out.raw";
  };
  const Case cases[] = {
      {"its length played",
       {"-Q", "-L", "0:0:1", "-o", "out.raw", "simple.trv"},
       0,
       0,
       0,
       "",
       176400},
      // Unlimited, so that only the signal ends them; a small format, since
      // an unlimited render fills the disk quickly.
      {"Ctrl-C",
       {"-Q", "-r", "8000", "-b", "8", "-o", "out.raw", "-i", "200+10/20"},
       SIGINT,
       0,
       0,
       "",
       SIZE_MAX},
      {"a write that fails part way",
       {"-Q", "-W", "-L", "0:0:10", "-o", "out.raw", "simple.trv"},
       0,
       100000,
       1,
       "Output error: File too large",
       0},
      {"a refusal after the sizes are known",
       {"-Q", "-L", "0:0:1", "-o", "out.opus", "simple.trv"},
       0,
       0,
       1,
       "Can't write Opus at 44100 Hz",
       0,
       "out.opus"},
      {"killed outright",
       {"-Q", "-r", "8000", "-b", "8", "-o", "out.raw", "-i", "200+10/20"},
       SIGKILL,
       0,
       -1,
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_folder();
    std::string out = dir + "/" + c.target;
    write_text(out, "GOOD\n");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    std::string before = listing(dir);
    CliOptions options;
    options.work_dir = dir;
    options.signal = c.signal;
    options.signal_after_ms = 100;
    options.time_limit_ms = 20000;
    options.file_size_limit = c.file_size_limit;
    CliRun run = run_trelvo(c.args, options);
    if (c.status < 0) {
      EXPECT_EQ(run.term_signal, c.signal);
    } else {
      EXPECT_EQ(run.status, c.status) << run.err;
    }
    if (*c.message) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    std::string bytes = slurp(out);
    if (c.new_size == 0) {
      EXPECT_EQ(bytes, "GOOD\n");
    } else if (c.new_size == SIZE_MAX) {
      EXPECT_GT(bytes.size(), 5u);  // whatever was made before the stop
      EXPECT_EQ(bytes.size() % 2, 0u);
    } else {
      EXPECT_EQ(bytes.size(), c.new_size);
    }
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(listing(dir), before);
  }
}

// A new file gets the mode a plain open would give it under the umask.
TEST(OutputProtectionTest, ANewFileGetsTheModeTheUmaskAllows) {
  for (mode_t mask : {022, 077}) {
    std::string dir = make_folder();
    mode_t old_mask = umask(mask);
    CliOptions options;
    options.work_dir = dir;
    CliRun run = run_trelvo(
        {"-Q", "-L", "0:0:1", "-o", "new.raw", "simple.trv"}, options);
    umask(old_mask);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(stat((dir + "/new.raw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  }
}

// Special files are written directly: a FIFO's reader gets the audio, and
// the FIFO and /dev/null stay what they are (a rename onto them would replace
// them with a plain file, even /dev/null for root).  A FIFO that no reader
// opens is waited for, but a stop still ends the run.
TEST(OutputProtectionTest, SpecialFilesAreWrittenDirectly) {
  std::string dir = make_folder();
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string target;
    bool is_fifo;
    bool reader;
    int signal;
  };
  const Case cases[] = {{fifo, true, true, 0},
                        {fifo, true, false, SIGINT},
                        {fifo, true, false, SIGTERM},
                        {"/dev/null", false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + std::to_string(c.signal));
    std::string received;
    std::thread reader;
    if (c.reader) reader = std::thread([&] { received = slurp(c.target); });
    CliOptions options;
    options.work_dir = dir;
    options.signal = c.signal;
    options.signal_after_ms = 200;
    options.time_limit_ms = 10000;
    CliRun run = run_trelvo({"-Q", "-L", "0:0:1", "-o", c.target, "simple.trv"},
                            options);
    if (reader.joinable()) reader.join();
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.reader) {
      EXPECT_EQ(received.size(), 176400u);
    }
    struct stat st {};
    ASSERT_EQ(lstat(c.target.c_str(), &st), 0);
    EXPECT_TRUE(c.is_fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
  }
  EXPECT_EQ(listing(dir),
            "fifo\nhard.trv\nlink.trv\nmix.wav\nmixlink.wav\nmy.trv\n"
            "simple.trv\nvictim.txt\n");
}

// A file that a rename cannot replace gets the render written into it (at
// the end, from a temporary file), as a plain open would, rather than
// rendered beside it and then refused at the end: a file
// reached only through /proc (deleted, its /proc name showing as "...
// (deleted)", the name of another file here), a file mounted over another
// (as a container's bind-mounted file is), an append-only file (whose open
// is refused at once, as before).  The last two need root, and are passed
// over without it.
TEST(OutputProtectionTest, AFileARenameCannotReplaceIsWrittenInPlace) {
  struct Case {
    const char* what;
    bool bind_mount;
    bool append_only;
    int status;
    const char* message;
    size_t size;  // of the file written through
  };
  const Case cases[] = {
      {"a deleted file through /proc", false, false, 0, "", 176400},
      {"a file mounted over another", true, false, 0, "", 176400},
      {"an append-only file", false, true, 1, "Can't open \"", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_folder();
    std::string out = dir + "/out.raw";
    write_text(out, "GOOD\n");
    std::string decoy = out + " (deleted)";
    std::string target = "out.raw";
    int held = -1;
    if (c.bind_mount) {
      write_text(dir + "/src.raw", "SRC\n");
      if (mount((dir + "/src.raw").c_str(), out.c_str(), nullptr, MS_BIND,
                nullptr) != 0)
        continue;  // bind mounts need root
    } else if (c.append_only) {
      int fd = open(out.c_str(), O_RDONLY);
      int flags = FS_APPEND_FL;
      bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      if (fd >= 0) close(fd);
      if (!set) continue;  // append-only files need root and ext4
    } else {
      held = open(out.c_str(), O_RDWR);
      ASSERT_GE(held, 0);
      ASSERT_EQ(unlink(out.c_str()), 0);
      write_text(decoy, "DECOY\n");
      target =
          "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
    }
    std::string before = listing(dir);
    CliOptions options;
    options.work_dir = dir;
    CliRun run =
        run_trelvo({"-Q", "-L", "0:0:1", "-o", target, "simple.trv"}, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    struct stat st {};
    if (held >= 0) {
      ASSERT_EQ(fstat(held, &st), 0);
      close(held);
      EXPECT_TRUE(slurp(decoy) == "DECOY\n") << "the decoy was replaced";
    } else {
      ASSERT_EQ(stat(out.c_str(), &st), 0);
    }
    EXPECT_EQ(static_cast<size_t>(st.st_size), c.size);
    EXPECT_EQ(listing(dir), before);
    if (c.bind_mount) {
      EXPECT_EQ(slurp(dir + "/src.raw").size(), c.size);
      umount(out.c_str());
    }
    if (c.append_only) {
      int fd = open(out.c_str(), O_RDONLY);
      int flags = 0;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
      close(fd);
    }
  }
}

// Names at the edges: one as long as a folder allows is written, new or
// replaced, although the temporary file beside it cannot add a suffix to it;
// an empty one or one that ends in a slash is refused before the render.
TEST(OutputProtectionTest, NamesAtTheEdgesAreWrittenOrRefusedAtOnce) {
  const std::string longest = std::string(251, 'a') + ".raw";
  struct Case {
    std::string name;
    bool exists;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {longest, false, 0, ""},
      {longest, true, 0, ""},
      {"", false, 1, "Can't open \"\", errno 2"},
      {"new.raw/", false, 1, "Can't open \"new.raw/\", errno 21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 10) + (c.exists ? " replaced" : " new"));
    std::string dir = make_folder();
    if (c.exists) write_text(dir + "/" + c.name, "GOOD\n");
    std::string before = listing(dir);
    CliOptions options;
    options.work_dir = dir;
    CliRun run =
        run_trelvo({"-Q", "-L", "0:0:1", "-o", c.name, "simple.trv"}, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(slurp(dir + "/" + c.name).size(), 176400u);
      EXPECT_EQ(listing(dir), longest +
                                  "\nhard.trv\nlink.trv\nmix.wav\nmixlink.wav\nmy.trv\nsimple.trv\n"
                                  "victim.txt\n");
    } else {
      EXPECT_EQ(run.err, c.message + kPrompt);
      EXPECT_EQ(listing(dir), before);
    }
  }
}

// A shared sequence file's -o may only create audio files where the user
// runs it or keeps it: not a hidden file, not through "..", not outside the
// current folder and the sequence file's folder (a link leading out counts as
// outside), not a name that is no audio.  Relative names are the current
// folder's.  The command line's -o, or the file's naming the same file, is
// the user's and goes anywhere.
TEST(OutputProtectionTest, ASequenceFilesOutputStaysWithAudioNearby) {
  const std::string hidden = "a hidden name or one through \"..\"";
  const std::string outside =
      "outside the sequence file's folder and the current folder";
  const std::string not_audio = "not an audio file name";
  std::string elsewhere = make_temp_dir();
  struct Case {
    std::string file_o;               // the -o of the file's option line
    std::vector<std::string> extra;   // before the sequence file's name
    std::string why;                  // empty: written
    std::string made;                 // relative to the run's folder
  };
  const Case cases[] = {
      {"HOME/.bash_profile", {}, not_audio, ""},
      {"notes.txt", {}, not_audio, ""},
      {"night", {}, not_audio, ""},
      {"../up.wav", {}, hidden, ""},
      {".night.wav", {}, hidden, ""},
      {"sub/.cfg/x.wav", {}, hidden, ""},
      {"HOME/.config/autostart/x.wav", {}, hidden, ""},
      {"away/x.wav", {}, outside, ""},
      {"sub/intohidden/x.wav", {}, outside, ""},
      {elsewhere + "/x.wav", {}, outside, ""},
      {"night.FLAC", {}, "", "night.FLAC"},
      {"./night.raw", {}, "", "night.raw"},
      {"sub/night.wav", {}, "", "sub/night.wav"},
      {"SONGS/beside.wav", {}, "", "songs/beside.wav"},
      {"notes.txt", {"-o", "notes.txt"}, "", "notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_o + (c.extra.empty() ? "" : " (and command line)"));
    std::string dir = make_folder();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/sub/.cfg").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/.config").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/.config/autostart").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/songs").c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir + "/away").c_str()), 0);
    ASSERT_EQ(symlink("../.config", (dir + "/sub/intohidden").c_str()), 0);
    std::string o = c.file_o;
    for (auto [word, value] : {std::pair<std::string, std::string>{"HOME", dir},
                               {"SONGS", dir + "/songs"}})
      if (o.compare(0, word.size(), word) == 0) o = value + o.substr(word.size());
    // The sequence file lives in songs/, the run in the folder above it.
    write_text(dir + "/songs/seq.trv",
               "-S -Q -L 0:0:1 -o " + o + "\n" + kSimple);
    std::vector<std::string> args = c.extra;
    args.push_back("songs/seq.trv");
    std::string before = listing(dir) + listing(elsewhere) +
                         listing(dir + "/songs") + listing(dir + "/.config");
    CliOptions options;
    options.work_dir = dir;
    CliRun run = run_trelvo(args, options);
    if (c.why.empty()) {
      EXPECT_EQ(run.status, 0) << run.err;
      // A second of sound, whatever its format.
      EXPECT_GT(slurp(dir + "/" + c.made).size(), 10000u);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Refusing to create \"" + o +
                             "\" named by -o in a sequence file: " + c.why +
                             "; give -o on the command line to write it" +
                             kPrompt);
      EXPECT_EQ(listing(dir) + listing(elsewhere) + listing(dir + "/songs") +
                    listing(dir + "/.config"),
                before);
    }
  }
}

// A regular file that a rename cannot replace (mounted over another, as a
// container's bind-mounted file is; reached only through /proc) is rendered
// into a temporary file and copied into at a normal end, so that it keeps
// what it held when the run fails: a write that fails part way, a temporary
// folder that cannot be had (refused before the render), too little room on
// the target's disk for the copy.  A folder that takes no temporary file
// sends it to $TMPDIR, which keeps nothing afterwards.  The mounts need root;
// without it the cases are passed over.
TEST(OutputProtectionTest, ATargetThatCanOnlyBeWrittenKeepsItsBytesOnFailure) {
  enum class Where { kBindMount, kReadOnlyFolder, kSmallDisk, kDeleted };
  struct Case {
    const char* what;
    Where where;
    const char* tmpdir;  // "": the test's own; null: unchanged
    rlim_t file_size_limit;
    int signal;
    int status;
    std::string message;  // the start of the message, if any
    bool replaced;
  };
  const char* const kLimitless = nullptr;
  const Case cases[] = {
      {"finished", Where::kBindMount, kLimitless, 0, 0, 0, "", true},
      {"stopped", Where::kBindMount, kLimitless, 0, SIGINT, 0, "", true},
      {"failed part way", Where::kBindMount, kLimitless, 100000, 0, 1,
       "Output error: File too large", false},
      {"through a folder that takes no file, finished", Where::kReadOnlyFolder,
       "", 0, 0, 0, "", true},
      {"through a folder that takes no file, failed", Where::kReadOnlyFolder,
       "", 100000, 0, 1, "Output error: File too large", false},
      {"with no temporary folder at all", Where::kReadOnlyFolder,
       "/nonexistent-trelvo", 0, 0, 1,
       "Can't make a temporary file for \"ro/target.raw\" beside it (Read-only "
       "file system) or in /nonexistent-trelvo (No such file or directory)",
       false},
      {"onto a disk too small for the copy", Where::kSmallDisk, kLimitless, 0,
       0, 1, "Can't save the output as \"target.raw\": No space left on device",
       false},
      {"a deleted file through /proc, failed part way", Where::kDeleted,
       kLimitless, 100000, 0, 1, "Output error: File too large", false},
  };
  const std::string old_bytes = "GOOD\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_folder();
    std::string held_bytes = dir + "/held.raw";  // where the target's bytes are
    std::string target = "target.raw";
    std::vector<std::string> mounts;  // undone at the end, innermost first
    int held = -1;
    write_text(held_bytes, old_bytes);
    bool mounted = true;
    switch (c.where) {
      case Where::kBindMount:
        write_text(dir + "/target.raw", "MOUNT POINT\n");
        mounted = mount(held_bytes.c_str(), (dir + "/target.raw").c_str(),
                        nullptr, MS_BIND, nullptr) == 0;
        if (mounted) mounts.push_back(dir + "/target.raw");
        break;
      case Where::kReadOnlyFolder: {
        std::string ro = dir + "/ro";
        ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
        mounted = mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted) break;
        mounts.push_back(ro);
        write_text(ro + "/target.raw", "MOUNT POINT\n");
        mounted = mount(held_bytes.c_str(), (ro + "/target.raw").c_str(),
                        nullptr, MS_BIND, nullptr) == 0 &&
                  mount(nullptr, ro.c_str(), nullptr,
                        MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        if (mounted) mounts.push_back(ro + "/target.raw");
        target = "ro/target.raw";
        break;
      }
      case Where::kSmallDisk: {
        std::string small = dir + "/small";
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted) break;
        mounts.push_back(small);
        held_bytes = small + "/held.raw";
        write_text(held_bytes, old_bytes);
        write_text(dir + "/target.raw", "MOUNT POINT\n");
        mounted = mount(held_bytes.c_str(), (dir + "/target.raw").c_str(),
                        nullptr, MS_BIND, nullptr) == 0;
        if (mounted) mounts.push_back(dir + "/target.raw");
        break;
      }
      case Where::kDeleted:
        held = open(held_bytes.c_str(), O_RDWR);
        ASSERT_GE(held, 0);
        ASSERT_EQ(unlink(held_bytes.c_str()), 0);
        target =
            "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
        break;
    }
    if (!mounted) {
      for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
        umount2(m->c_str(), MNT_DETACH);
      continue;  // mounts need root
    }
    std::string tmp = dir + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    const char* old_tmpdir = std::getenv("TMPDIR");
    std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
    if (c.tmpdir) setenv("TMPDIR", *c.tmpdir ? c.tmpdir : tmp.c_str(), 1);
    std::string before = listing(dir);
    CliOptions options;
    options.work_dir = dir;
    options.signal = c.signal;
    options.signal_after_ms = 300;
    options.time_limit_ms = 20000;
    options.file_size_limit = c.file_size_limit;
    std::vector<std::string> args = {"-Q", "-o", target};
    if (c.signal) {
      args.insert(args.end(), {"-r", "8000", "-b", "8", "-i", "200+10/20"});
    } else {
      args.insert(args.end(), {"-L", "0:0:1", "simple.trv"});
    }
    CliRun run = run_trelvo(args, options);
    if (old_tmpdir)
      setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.compare(0, c.message.size(), c.message), 0) << run.err;
    std::string bytes;
    if (held >= 0) {
      bytes = slurp("/proc/self/fd/" + std::to_string(held));
      close(held);
    } else {
      bytes = slurp(held_bytes);
    }
    if (!c.replaced) {
      EXPECT_EQ(bytes, old_bytes);
    } else if (c.signal) {
      EXPECT_GT(bytes.size(), old_bytes.size());
    } else {
      EXPECT_EQ(bytes.size(), 176400u);
    }
    EXPECT_EQ(listing(dir), before);
    EXPECT_EQ(listing(tmp), "");
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
      umount2(m->c_str(), MNT_DETACH);
  }
}

namespace {

// A run of trelvo that the test signals as it pleases: standard output to
// stdout_fd, standard error to a file, in folder dir.
pid_t start_trelvo(const std::vector<std::string>& args, const std::string& dir,
                   int stdout_fd, int stdin_fd = -1) {
  std::vector<std::string> words = {TRELVO_BINARY_DIR "/trelvo"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
    int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                   0644);
    if (in < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status; -1 when it had to be killed after limit_ms (a hang),
// 128 + n when signal n ended it.
int wait_for_exit(pid_t pid, int limit_ms) {
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() - start >
        std::chrono::milliseconds(limit_ms)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The little-endian 32-bit word at offset of bytes.
uint32_t le32_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

// A second stop while the run is held up elsewhere (here by -M's standard
// input, a pipe that stays open and gives nothing) still ends the process
// at once: the render cannot be finished, so the run says so, the old file
// is as it was and nothing is left behind.  Should the first stop end that
// run by itself, the file must be whole instead.  The limit is one only a
// hang reaches.
TEST(OutputProtectionTest, ASecondStopEndsARunHeldUpElsewhere) {
  std::string dir = make_folder();
  std::string out = dir + "/held.wav";
  write_text(out, "GOOD\n");
  std::string before = listing(dir);
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  pid_t pid = start_trelvo({"-Q", "-S", "-M", "-o", "held.wav", "simple.trv"},
                           dir, -1, in[0]);
  close(in[0]);
  pause_ms(500);
  kill(pid, SIGINT);
  pause_ms(200);
  kill(pid, SIGTERM);
  int status = wait_for_exit(pid, 10000);
  close(in[1]);
  std::string err = slurp(dir + "/stderr");
  if (status == 1) {
    EXPECT_EQ(err, "Stopped before the file was finished: held.wav not written\n");
    EXPECT_EQ(slurp(out), "GOOD\n");
  } else {
    EXPECT_EQ(status, 0) << err;
    std::string bytes = slurp(out);
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(le32_at(bytes, 40), bytes.size() - 44);
  }
  std::remove((dir + "/stderr").c_str());
  EXPECT_EQ(listing(dir), before);
}

// A stop (SIGTERM, one Ctrl-C) ends the run, with status 0, while the
// output waits on a reader that has stopped reading: a pipe on standard
// output, a FIFO of raw samples, a FIFO of FLAC (whose encoder is the one
// waiting).  What the reader was given stays in the pipe.  The limit is one
// only a hang reaches.
TEST(OutputProtectionTest, AStopEndsTheRunWhileTheReaderTakesNothing) {
  struct Case {
    const char* what;
    const char* fifo;  // null: standard output
    std::vector<std::string> args;
    int signal;
  };
  const Case cases[] = {
      {"standard output, SIGTERM", nullptr, {"-Q", "-S", "-O", "simple.trv"},
       SIGTERM},
      {"standard output, Ctrl-C", nullptr,
       {"-Q", "-S", "-W", "-O", "simple.trv"}, SIGINT},
      {"a FIFO of raw samples", "out.fifo",
       {"-Q", "-S", "-o", "out.fifo", "simple.trv"}, SIGTERM},
      {"a FIFO of FLAC", "out.flac",
       {"-Q", "-S", "-o", "out.flac", "simple.trv"}, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_folder();
    int pipe_fds[2] = {-1, -1};
    int reader = -1;
    if (c.fifo) {
      std::string fifo = dir + "/" + c.fifo;
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      // Opened, so that the writer's open goes through, and never read.
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      ASSERT_EQ(pipe(pipe_fds), 0);
      reader = pipe_fds[0];
    }
    pid_t pid = start_trelvo(c.args, dir, c.fifo ? -1 : pipe_fds[1]);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    pause_ms(700);  // the pipe fills and the writer waits
    kill(pid, c.signal);
    EXPECT_EQ(wait_for_exit(pid, 10000), 0) << slurp(dir + "/stderr");
    char first[4] = {};
    EXPECT_GT(read(reader, first, sizeof first), 0);
    close(reader);
  }
}

// Two stops: `timeout` and a shell signal the process and then its group,
// which arrives as two signals from one sender in quick succession and is
// one stop; a second stop from elsewhere, or a later one, ends the run at
// once.  Either way the render is kept as far as it got (a WAV file with its
// sizes patched, a FLAC file whole) or, only where it could not be finished
// in time, the run says so and the target is not made: never a killed
// process that takes the render with it.
TEST(OutputProtectionTest, ASecondStopKeepsWhatWasRendered) {
  enum class Second { kSameSenderAtOnce, kOtherSender, kSameSenderLater };
  struct Case {
    const char* what;
    const char* target;
    Second second;
  };
  const Case cases[] = {
      {"WAV, one sender twice", "night.wav", Second::kSameSenderAtOnce},
      {"WAV, a second sender", "night.wav", Second::kOtherSender},
      {"WAV, the same sender later", "night.wav", Second::kSameSenderLater},
      {"FLAC, one sender twice", "night.flac", Second::kSameSenderAtOnce},
      {"FLAC, a second sender", "night.flac", Second::kOtherSender},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = make_folder();
    pid_t pid = start_trelvo({"-Q", "-S", "-r", "8000", "-o", c.target,
                              "simple.trv"},
                             dir, -1);
    pause_ms(500);
    kill(pid, SIGINT);
    switch (c.second) {
      case Second::kSameSenderAtOnce:
        kill(pid, SIGINT);
        break;
      case Second::kOtherSender:
        EXPECT_EQ(std::system(("kill -INT " + std::to_string(pid) +
                               " 2>/dev/null").c_str()) >= 0,
                  true);
        break;
      case Second::kSameSenderLater:
        pause_ms(60);
        kill(pid, SIGTERM);
        break;
    }
    int status = wait_for_exit(pid, 10000);
    std::string err = slurp(dir + "/stderr");
    std::string out = dir + "/" + c.target;
    std::string lost = std::string("Stopped before the file was finished: ") +
                       c.target + " not written\n";
    if (c.second == Second::kSameSenderAtOnce || status != 1) {
      // Kept: one stop, or a second one that found the render finishable.
      EXPECT_EQ(status, 0) << err;
      std::string bytes = slurp(out);
      ASSERT_GT(bytes.size(), 44u);
      if (std::string(c.target).find(".wav") != std::string::npos) {
        EXPECT_EQ(le32_at(bytes, 40), bytes.size() - 44);
        EXPECT_EQ(le32_at(bytes, 4), bytes.size() - 8);
        EXPECT_EQ((bytes.size() - 44) % 4, 0u);
      } else {
        std::string error;
        AudioSource* source = audio_source_open_file(out.c_str(), &error);
        ASSERT_NE(source, nullptr) << error;
        int32_t frames[2 * 512];
        int got = 0;
        EXPECT_EQ(audio_source_read(source, frames, 512, 0, &got, &error),
                  ReadResult::kFrames)
            << error;
        audio_source_close(source);
      }
    } else {
      EXPECT_EQ(err, lost);
      struct stat st {};
      EXPECT_NE(stat(out.c_str(), &st), 0);
    }
    EXPECT_EQ(listing(dir).find(".trelvo"), std::string::npos);
  }
}

// A run of no length (-L 0, an -E span of nothing) writes a valid empty
// file where the format has one (FLAC: its STREAMINFO alone; Ogg Vorbis),
// and for Opus and MP3, whose encoders would leave an invalid file, none:
// the run is refused before the target is touched, so an older file stays.
TEST(OutputProtectionTest, ARenderOfNoLengthIsAValidFileOrNone) {
  struct Case {
    std::string target;
    std::vector<std::string> extra;
    const char* refusal;  // null: a valid empty file
  };
  const Case cases[] = {
      {"empty.flac", {}, nullptr},
      {"empty8.flac", {"-b", "8", "-r", "8000"}, nullptr},
      {"empty.ogg", {}, nullptr},
      {"empty.opus", {"-r", "48000"}, "Opus"},
      {"empty.mp3", {}, "MP3"},
  };
  for (const Case& c : cases) {
    for (bool old_file : {false, true}) {
      SCOPED_TRACE(c.target + (old_file ? " over an old file" : ""));
      std::string dir = make_folder();
      std::string out = dir + "/" + c.target;
      if (old_file) write_text(out, "GOOD\n");
      std::vector<std::string> args = {"-Q", "-S", "-L", "0:0:0", "-o",
                                       c.target};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      args.push_back("simple.trv");
      CliOptions options;
      options.work_dir = dir;
      CliRun run = run_trelvo(args, options);
      if (c.refusal) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("Can't write an empty ") + c.refusal +
                               " file: the run's length is 0" + kPrompt);
        struct stat st {};
        if (old_file) {
          EXPECT_EQ(slurp(out), "GOOD\n");
        } else {
          EXPECT_NE(stat(out.c_str(), &st), 0);
        }
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.err;
      std::string error;
      AudioSource* source = audio_source_open_file(out.c_str(), &error);
      ASSERT_NE(source, nullptr) << error;
      int32_t frames[2 * 64];
      int got = -1;
      EXPECT_EQ(audio_source_read(source, frames, 64, 0, &got, &error),
                ReadResult::kEnd)
          << error;
      audio_source_close(source);
    }
  }
}

// Another user's file that we may write is written, not replaced, so that it
// stays theirs; it too is rendered aside first and keeps its bytes when the
// run fails (the file-size limit standing in for a full disk).  Seen only
// by a run as another user than the file's owner: the test, as root, runs
// trelvo as nobody, and passes over without root.
TEST(OutputProtectionTest, AnotherUsersFileStaysTheirsAndWholeOnFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const uid_t nobody = 65534;
  for (rlim_t limit : {rlim_t{0}, rlim_t{100000}}) {
    SCOPED_TRACE(limit ? "failed part way" : "finished");
    std::string dir = make_folder();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod((dir + "/simple.trv").c_str(), 0644), 0);
    std::string out = dir + "/theirs.raw";
    write_text(out, "GOOD\n");
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    std::string before = listing(dir);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      if (null < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (limit) {
        rlimit small{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(126);
      }
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
          setresuid(nobody, nobody, nobody) != 0)
        _exit(126);
      execl(TRELVO_BINARY_DIR "/trelvo", "trelvo", "-Q", "-L", "0:0:1", "-o",
            "theirs.raw", "simple.trv", static_cast<char*>(nullptr));
      _exit(127);
    }
    EXPECT_EQ(wait_for_exit(pid, 20000), limit ? 1 : 0);
    EXPECT_EQ(slurp(out).size(), limit ? 5u : 176400u);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(listing(dir), before);
  }
}
