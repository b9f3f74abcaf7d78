#include "cli/cli.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/engine_entry.h"
#include "engine/mix_input.h"
#include "engine/run_loop.h"
#include "messages/messages.h"
#include "options/help.h"
#include "options/long_options.h"
#include "options/option_parser.h"
#include "options/settings.h"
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
  if (settings.mix_stdin && !settings.mix_file) return;
  (void)std::getchar();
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
