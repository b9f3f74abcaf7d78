#include "plot_cli/plot_command.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine_entry.h"
#include "messages/messages.h"
#include "options/help.h"
#include "options/long_options.h"
#include "options/option_parser.h"
#include "options/settings.h"
#include "output/file_target.h"
#include "platform/wall_clock.h"
#include "plot/session_plot.h"
#include "plot/session_samples.h"
#include "programs/programs.h"
#include "sequence/reader.h"

namespace {

constexpr char PLOT_EXTENSIONS[] =
    "\n"
    "trelvo-plot draws the session instead of playing it:\n"
    "       trelvo-plot [options] [--out file] [--size WxH] seq-file ...\n"
    "       trelvo-plot [options] [--out file] [--size WxH] -i tone-specs ...\n"
    "       trelvo-plot [options] [--out file] [--size WxH] -p drop|slide ...\n"
    "\n"
    "Extensions:\n"
    "          --out file  Write the plot to this .svg or .png file (default: the\n"
    "                      sequence file's name with .svg, in the current folder)\n"
    "          --size WxH  The size of the plot in pixels, from 200x150 to\n"
    "                      10000x10000 (default 1200x600)\n";

constexpr char SIZE_EXPECTED[] =
    "Expecting WxH after --size, such as 1200x600 (200x150 to 10000x10000)";

// Nothing waits for a key here: the plot runs from scripts, so fatal_error
// neither prompts nor waits.
void no_wait_for_key() {}

// One side of WxH: digits only (no blank, no sign), read without overflow.
bool parse_side(const char** text, int* value) {
  const char* p = *text;
  long v = 0;
  while (*p >= '0' && *p <= '9' && v <= 100000) v = v * 10 + (*p++ - '0');
  if (p == *text || (*p >= '0' && *p <= '9')) return false;
  *value = static_cast<int>(v);
  *text = p;
  return true;
}

bool parse_size(const char* text, int* width, int* height) {
  int w = 0, h = 0;
  if (!parse_side(&text, &w) || *text++ != 'x' || !parse_side(&text, &h)) return false;
  if (*text != '\0' || w < 200 || h < 150 || w > 10000 || h > 10000) return false;
  *width = w;
  *height = h;
  return true;
}

// The name the plot is about, and the default output file: the sequence's
// base name with .svg in the current folder, as a compiler puts its output.
// Beside the sequence it would land in folders that are not the user's
// (installed examples), refused there or, for root, written into them.
void describe_input(int result, int count, char** words, QString* what,
                    QString* default_out) {
  if (result == OPT_IMMEDIATE || result == OPT_PROGRAMMED) {
    QStringList list;
    list << (result == OPT_IMMEDIATE ? QStringLiteral("-i") : QStringLiteral("-p"));
    for (int i = 0; i < count; i++) list << QString::fromLocal8Bit(words[i]);
    *what = list.join(' ');
    *default_out = QStringLiteral("trelvo-plot.svg");
    return;
  }
  QString path = QString::fromLocal8Bit(words[0]);
  QString base = QFileInfo(path).fileName();
  *what = path == QLatin1String("-") ? QStringLiteral("standard input") : base;
  if (path == QLatin1String("-") || base.isEmpty()) {
    *default_out = QStringLiteral("trelvo-plot.svg");
  } else if (base.endsWith(QLatin1String(".trv"), Qt::CaseInsensitive)) {
    *default_out = base.left(base.size() - 4) + QStringLiteral(".svg");
  } else {
    *default_out = base + QStringLiteral(".svg");
  }
}

[[noreturn]] void cannot_write(const std::string& target, int error) {
  fatal_error("Can't write plot file \"%s\": %s", target.c_str(),
              std::strerror(error));
}

// A new file needs a folder that lets us make one; the shared open would say
// only "errno 13", so the reason is found and named here first.
void check_folder_of_new_file(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;
  std::string::size_type slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : path.substr(0, slash);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    cannot_write(path, errno);
}

void write_all(NamedOutput* out, const QByteArray& bytes) {
  const char* p = bytes.constData();
  std::size_t left = static_cast<std::size_t>(bytes.size());
  while (left > 0) {
    ssize_t n = ::write(out->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      std::string target = out->target;
      discard_named_output(out);
      cannot_write(target, error);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The plot goes where trelvo's renders go, by the same code: refused when it
// names one of the files read (through any link), written beside the target
// and renamed onto it only when whole, so that a full disk or a failed write
// leaves the old picture as it was.
void save_plot(const QString& path, PlotFormat format, QSize size,
               const SessionSamples& session, const QString& title) {
  std::string target = path.toLocal8Bit().toStdString();
  check_folder_of_new_file(target);
  NamedOutput out = open_named_output(target.c_str(), /*may_replace=*/true);
  try {
    write_all(&out, encode_session_plot(format, size, session, title));
  } catch (...) {
    discard_named_output(&out);
    throw;
  }
  commit_named_output(&out);
}

int run_plot(int argc, char** argv) {
  PlotArgs args;
  take_plot_args(&argc, argv, &args);
  if (!args.out.empty() &&
      plot_format_of(QString::fromLocal8Bit(args.out.c_str())) == PlotFormat::kNone)
    fatal_error("Expecting a .svg or .png filename after --out: %s",
                args.out.c_str());

  engine_reset_run_state();
  int count = argc - 1;
  char** words = argv + 1;
  int result;
  try {
    if (take_help_or_version(argc, argv, "trelvo-plot")) return 0;
    result = parse_options(&count, &words);
  } catch (const ProgramExit& end) {
    // -h or --help among the options: trelvo's help, then the plot's own words.
    if (end.status == 0 && end.message.empty()) {
      std::fputs(PLOT_EXTENSIONS, stdout);
      std::fflush(stdout);
    }
    throw;
  }
  QString what, default_out;
  if (count > 0 || result != 0) describe_input(result, count, words, &what, &default_out);
  if (!build_sequence(result, count, words)) {
    write_help_text(stderr);
    std::fputs(PLOT_EXTENSIONS, stderr);
    return 1;
  }
  validate_settings();

  PlotSpan span = span_of_run(clock_ms_of_day());
  SessionSamples session = sample_session(span, std::min(args.width * 2, 4000));
  QString out = args.out.empty() ? default_out : QString::fromLocal8Bit(args.out.c_str());
  save_plot(out, plot_format_of(out), QSize(args.width, args.height), session,
            session_title(what, span));
  return 0;
}

}  // namespace

void take_plot_args(int* argc, char** argv, PlotArgs* args) {
  int kept = 1;
  for (int i = 1; i < *argc; i++) {
    const char* word = argv[i];
    const char* value = nullptr;
    bool is_out = false, is_size = false;
    if (std::strcmp(word, "--out") == 0 || std::strcmp(word, "--size") == 0) {
      is_out = word[2] == 'o';
      is_size = !is_out;
      if (i + 1 >= *argc) {
        if (is_out) fatal_error("Expecting filename after --out");
        fatal_error("%s", SIZE_EXPECTED);
      }
      value = argv[++i];
    } else if (std::strncmp(word, "--out=", 6) == 0) {
      is_out = true;
      value = word + 6;
    } else if (std::strncmp(word, "--size=", 7) == 0) {
      is_size = true;
      value = word + 7;
    }
    if (is_out) {
      if (!*value) fatal_error("Expecting filename after --out");
      args->out = value;
    } else if (is_size) {
      if (!parse_size(value, &args->width, &args->height))
        fatal_error("%s", SIZE_EXPECTED);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
}

int plot_main(int argc, char** argv) {
  set_fatal_wait_for_key(no_wait_for_key);
  set_fatal_prompt(false);
  int status;
  try {
    status = run_plot(argc, argv);
  } catch (const ProgramExit& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    terminal_finish_line();
    std::fputs("Out of memory\n", stderr);
    status = 1;
  }
  // The process may go on (the tests run the command in theirs).
  set_fatal_prompt(true);
  terminal_finish_line();
  return status;
}
