#include "cli/cli.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/engine_entry.h"
#include "engine/run_loop.h"
#include "messages/messages.h"
#include "options/help.h"
#include "options/long_options.h"
#include "options/option_parser.h"
#include "options/settings.h"
#include "output/device.h"
#include "platform/cli_mpris.h"
#include "platform/sleep_inhibitor.h"
#include "platform/stop_event.h"
#include "programs/programs.h"
#include "sequence/reader.h"

namespace {

// Set while the run loop plays (or renders); a signal handler reads it.
volatile sig_atomic_t playing = 0;

// While playing, Ctrl-C and SIGTERM ask the run loop to stop after the block
// it is making, so a WAV file gets its sizes and the device drains, and the
// exit status is 0.  Before that (reading a sequence from a terminal) and in
// the key wait after a fatal error there is nothing to stop cleanly, so the
// signal takes its default course and ends the process at once.  The handler
// is reset by its first delivery: a second Ctrl-C during playback ends the
// process too, should the stop request not be enough.
void on_stop_signal(int signal_number) {
  if (playing) {
    stop_event_set();
  } else {
    raise(signal_number);  // the disposition is the default again
  }
}

void install_signal_handlers() {
  struct sigaction stop = {};
  stop.sa_handler = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  // A closed pipe shows up as a failed write, which the output reports.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // Past the file-size limit (ulimit -f) a write then fails with EFBIG and
  // the output says so, instead of the process dying with a header that
  // still claims the whole length.
  sigaction(SIGXFSZ, &ignore, nullptr);
}

// The key wait after a fatal error: one character from standard input.
// Ctrl-C there ends the process at once, as before playback.  When -M mixes
// standard input, that input is audio from another program, not a user's
// keys: waiting on it would hold the process until the writer closes.  The
// prompt stays as it is, as if the key had come at once.
void wait_for_key_after_error() {
  playing = 0;
  release_sleep();  // the run is over, whoever answers the prompt, and when
  if (settings.mix_stdin && !settings.mix_file) return;
  (void)std::getchar();
}

// What the inhibitor says is playing: the sequence file's name, or the kind
// of sequence the command line made.
std::string session_title(int result, int count, char** words) {
  if (result == OPT_IMMEDIATE) return "tone-specs";
  if (result == OPT_PROGRAMMED) return count > 0 ? words[0] : "a sequence";
  const char* path = count > 0 ? words[0] : "a sequence";
  const char* slash = std::strrchr(path, '/');
  return slash && slash[1] ? slash + 1 : path;
}

// What the desktop knows of a run that plays to the sound device: the
// machine is kept awake and the media controls can see and stop it, from
// the moment the device is open to the moment it closes.  The run's device
// backend is wrapped for that, so a run that never gets the device (no sound
// server: its error comes first and alone) and every file or standard
// output render take neither.
/// The backend the run had, and what the desktop is told of the run.
struct DesktopRun {
  const DeviceBackend* inner = nullptr;
  std::string title;
  std::string path;
};

DesktopRun desktop_run;

std::string desktop_open(const DeviceFormat& asked, DeviceFormat* granted) {
  std::string error = desktop_run.inner->open(asked, granted);
  if (error.empty()) {
    if (!settings.allow_sleep) hold_sleep_while_playing(desktop_run.title);
    if (!settings.no_mpris)
      start_cli_mpris(desktop_run.title, desktop_run.path);
  }
  return error;
}

void desktop_close(bool drain) {
  desktop_run.inner->close(drain);
  stop_cli_mpris();
  release_sleep();
}

void desktop_prepare(WaveBuffer* buffer) { desktop_run.inner->prepare(buffer); }
bool desktop_queue(WaveBuffer* buffer) { return desktop_run.inner->queue(buffer); }
void desktop_play() { desktop_run.inner->play(); }
std::string desktop_fault() { return desktop_run.inner->fault(); }
uint64_t desktop_progress() { return desktop_run.inner->progress(); }

DeviceBackend desktop_backend = {
    "desktop",     desktop_open,  desktop_prepare, desktop_queue,
    desktop_play,  desktop_fault, desktop_progress, desktop_close};

/// Puts the desktop's wrapper around the device backend for one run, and
/// ends what it started however the run ends.
struct DeviceRunOnDesktop {
  DeviceRunOnDesktop(std::string title, std::string path) {
    desktop_run.inner = &current_device_backend();
    desktop_run.title = std::move(title);
    desktop_run.path = std::move(path);
    desktop_backend.name = desktop_run.inner->name;
    set_device_backend(&desktop_backend);
  }
  ~DeviceRunOnDesktop() {
    stop_cli_mpris();
    release_sleep();
    set_device_backend(desktop_run.inner == &system_device_backend()
                           ? nullptr
                           : desktop_run.inner);
  }
  DeviceRunOnDesktop(const DeviceRunOnDesktop&) = delete;
  DeviceRunOnDesktop& operator=(const DeviceRunOnDesktop&) = delete;
};

// The sequence file's absolute path, or empty when the run has none.
std::string session_path(int result, int count, char** words) {
  if (result != 0 || count <= 0 || std::strcmp(words[0], "-") == 0) return "";
  char* real = realpath(words[0], nullptr);
  std::string path = real ? real : "";
  std::free(real);
  return path;
}

int run_command(int argc, char** argv) {
  if (take_help_or_version(argc, argv)) return 0;
  engine_reset_run_state();
  int count = argc - 1;
  char** words = argv + 1;
  int result = parse_options(&count, &words, OptionOrigin::kCommandLine);
  if (!build_sequence(result, count, words)) {
    // Nothing to play: the usage, on the error stream since this is a
    // mistake in the command, not a request for help.
    write_help_text(stderr);
    return 1;
  }
  DeviceRunOnDesktop desktop(session_title(result, count, words),
                             session_path(result, count, words));
  playing = 1;
  int status = run_loop();
  playing = 0;
  return status;
}

// The help text, the -D listing's line end and anything else printf'd go
// through the standard output stream; a write that failed there (a full
// disk, /dev/full, a closed pipe) must not end in status 0.  Audio written
// with -O goes round the stream and reports its own errors.
// A write that failed earlier left only the stream's error flag; its errno
// is the last one set, since nothing after it (the unwinding to here) sets
// one on success.
void check_standard_output() {
  int error = errno;
  if (std::fflush(stdout) != 0) {
    error = errno;
  } else if (!std::ferror(stdout)) {
    return;
  }
  fatal_error("Can't write to standard output: %s",
              std::strerror(error ? error : EIO));
}

}  // namespace

int cli_main(int argc, char** argv) {
  install_signal_handlers();
  set_fatal_wait_for_key(wait_for_key_after_error);
  int status;
  try {
    status = run_command(argc, argv);
  } catch (const ProgramExit& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    terminal_finish_line();
    std::fputs("Out of memory\n", stderr);
    return 1;
  }
  try {
    check_standard_output();
  } catch (const ProgramExit& end) {
    status = end.status;
  }
  // The shell's prompt starts on a line of its own, not on the status line.
  terminal_finish_line();
  return status;
}
