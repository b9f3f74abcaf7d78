#include "cli/cli.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/engine_entry.h"
#include "engine/mix_input.h"
#include "engine/playback_gain.h"
#include "engine/session_title.h"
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

// The stop signals counted so far in this run, and the sender and time of
// the last one counted: `timeout` and a shell send the same stop to the
// process and then to its group, which must count as one.
std::atomic<int> stops_counted{0};
std::atomic<pid_t> last_stop_sender{0};
std::atomic<int64_t> last_stop_ns{0};
constexpr int64_t SAME_STOP_NS = 50 * 1000000;

// Started by the second stop: if the run has not ended when it fires, the
// process ends there (forced_exit).  Aimed at the main thread, which holds
// it off while it puts a finished file in place.
timer_t forced_exit_timer;
bool have_forced_exit_timer = false;
constexpr long FORCED_EXIT_AFTER_NS = 70 * 1000000L;

// While playing, Ctrl-C and SIGTERM ask the run loop to stop after the block
// it is making, so a WAV file gets its sizes and the device drains, and the
// exit status is 0.  A second stop asks for the end at once: the output
// stops waiting on slow readers and encoders and keeps what it has, and
// within 100 ms the process is gone even if something still hangs.  Before
// playback (reading a sequence from a terminal) and in the key wait after a
// fatal error there is nothing to stop cleanly, so the signal takes its
// default course and ends the process at once.
void on_stop_signal(int signal_number, siginfo_t* info, void*) {
  if (!playing) {
    // A run that a stop ended is on its way out, its output in place: the
    // rest of a stop (the group's copy of it) must not turn that into a
    // death by signal.
    if (stops_counted > 0) return;
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    return;
  }
  int64_t now = monotonic_ns();
  pid_t sender = info ? info->si_pid : 0;
  if (stops_counted > 0 && sender == last_stop_sender &&
      now - last_stop_ns < SAME_STOP_NS)
    return;
  last_stop_sender = sender;
  last_stop_ns = now;
  if (stops_counted++ == 0) {
    // --fade-out: the first stop fades out, then stops as a stop does
    // (without it, a fade of 0 ms is the stop itself).
    fade_out_and_stop(settings.fade_out_ms);
    return;
  }
  stop_event_set_at_once();
  if (have_forced_exit_timer) {
    itimerspec once = {};
    once.it_value.tv_nsec = FORCED_EXIT_AFTER_NS;
    timer_settime(forced_exit_timer, 0, &once, nullptr);
  }
}

void on_forced_exit_signal(int) { forced_exit(); }

void install_signal_handlers() {
  struct sigaction stop = {};
  stop.sa_sigaction = on_stop_signal;
  sigemptyset(&stop.sa_mask);
  sigaddset(&stop.sa_mask, SIGINT);
  sigaddset(&stop.sa_mask, SIGTERM);
  // Restarted, so that the reads of the mix input go on; the output's waits
  // look at the stop request on their own.
  stop.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  struct sigaction forced = {};
  forced.sa_handler = on_forced_exit_signal;
  sigemptyset(&forced.sa_mask);
  sigaction(FORCED_EXIT_SIGNAL, &forced, nullptr);
  sigevent to_main = {};
  to_main.sigev_notify = SIGEV_THREAD_ID;
  to_main.sigev_signo = FORCED_EXIT_SIGNAL;
  to_main._sigev_un._tid = static_cast<int>(gettid());
  have_forced_exit_timer =
      timer_create(CLOCK_MONOTONIC, &to_main, &forced_exit_timer) == 0;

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
  stops_counted = 0;  // Ctrl-C ends the wait at once, even after a stop
  release_sleep();  // the run is over, whoever answers the prompt, and when
  if (settings.mix_stdin && !settings.mix_file) return;
  (void)std::getchar();
}

// What the inhibitor says is playing: the sequence file's name, or the kind
// of sequence the command line made.
std::string inhibitor_title(int result, int count, char** words) {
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

// -M's audio and a sequence read from "-" would both be standard input; said
// before the sequence is read from it, not after a user typed one in.  (The
// mix input checks again, for -M on an option line.)
void refuse_standard_input_twice(int result, int count, char** words) {
  if (!settings.mix_stdin || settings.mix_file || settings.display_only ||
      result != 0)
    return;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(words[i], "-") == 0)
      fatal_error("Can't open mix input \"-\": %s", STDIN_TWICE_REASON);
}

int run_command(int argc, char** argv) {
  if (take_help_or_version(argc, argv)) return 0;
  engine_reset_run_state();
  int count = argc - 1;
  char** words = argv + 1;
  int result = parse_options(&count, &words, OptionOrigin::kCommandLine);
  refuse_standard_input_twice(result, count, words);
  if (!build_sequence(result, count, words)) {
    // Nothing to play: the usage, on the error stream since this is a
    // mistake in the command, not a request for help.
    write_help_text(stderr);
    return 1;
  }
  stops_counted = 0;
  set_stream_title(session_title(result == 0 && count > 0 ? words[0] : nullptr));
  DeviceRunOnDesktop desktop(inhibitor_title(result, count, words),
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
