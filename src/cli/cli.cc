#include "cli/cli.h"

#include <signal.h>

#include <cstdio>
#include <new>

#include "engine/engine_entry.h"
#include "engine/run_loop.h"
#include "engine/stop_event.h"
#include "messages/messages.h"
#include "options/help.h"
#include "options/settings.h"
#include "programs/programs.h"
#include "sequence/reader.h"

namespace {

// Ctrl-C and SIGTERM ask the run loop to stop after the block it is making,
// so a WAV file gets its sizes and the device drains.  The handler is reset
// by its first delivery: a second Ctrl-C ends the process at once, which is
// the way out of a read from standard input or a key wait that no stop
// request can interrupt.
void on_stop_signal(int) { stop_event_set(); }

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
}

// The words after the options: tone-specs for -i, a generator and its
// arguments for -p, otherwise sequence files.  Returns false when there is
// nothing to play at all.
bool build_sequence(int result, int count, char** words) {
  if (result == OPT_IMMEDIATE) {
    run_immediate(count, words);
  } else if (result == OPT_PROGRAMMED) {
    prog_dispatch(count, words);
  } else if (count > 0) {
    read_sequence_files(count, words);
  } else {
    return false;
  }
  return true;
}

int run_command(int argc, char** argv) {
  engine_reset_run_state();
  int count = argc - 1;
  char** words = argv + 1;
  int result = parse_options(&count, &words);
  if (!build_sequence(result, count, words)) {
    // Nothing to play: the usage, on the error stream since this is a
    // mistake in the command, not a request for help.
    write_help_text(stderr);
    return 1;
  }
  return run_loop();
}

}  // namespace

int cli_main(int argc, char** argv) {
  install_signal_handlers();
  try {
    return run_command(argc, argv);
  } catch (const ProgramExit& end) {
    return end.status;
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory\n", stderr);
    return 1;
  }
}
