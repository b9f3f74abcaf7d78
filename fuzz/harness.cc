#include "harness.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/display.h"
#include "engine/channels.h"
#include "engine/compensation.h"
#include "engine/engine_entry.h"
#include "engine/run_loop.h"
#include "engine/sources.h"
#include "engine/synth.h"
#include "messages/messages.h"
#include "options/option_parser.h"
#include "options/settings.h"
#include "platform/stop_event.h"
#include "platform/wall_clock.h"
#include "programs/programs.h"
#include "sequence/finalize.h"
#include "sequence/model.h"
#include "sequence/reader.h"

namespace {

void drop_line(const char*) {}
void no_wait() {}
int32_t fixed_clock() { return ((12 * 60 + 34) * 60 + 56) * 1000 + 789; }

// Runs fn with the engine silenced and turns the end of a run into a value.
// Anything but ProgramExit escaping is a fault and is left to propagate, so a
// fuzzer reports it as a crash.
template <typename Fn>
HarnessEnd run_guarded(Fn fn) {
  harness_quiet_engine();
  HarnessEnd end;
  try {
    fn();
  } catch (const ProgramExit& e) {
    end.exited = true;
    end.status = e.status;
    end.message = e.message;
  }
  return end;
}

// The scratch file that stands in for a sequence file.  One per process (the
// parallel fuzzer jobs are separate processes), rewritten for every input and
// removed when the process ends.
struct ScratchFile {
  std::string path;
  int fd = -1;
};

ScratchFile scratch;

void remove_scratch() {
  if (!scratch.path.empty()) unlink(scratch.path.c_str());
}

const char* scratch_path_with(const uint8_t* data, std::size_t size) {
  if (scratch.fd < 0) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") +
                       "/trelvo-fuzz-XXXXXX";
    scratch.fd = mkstemp(tmpl.data());
    if (scratch.fd < 0) {
      std::perror("trelvo fuzz harness: mkstemp");
      std::abort();
    }
    scratch.path = tmpl;
    std::atexit(remove_scratch);
  }
  // A short write would silently test a different input than the one saved
  // with a finding, so it aborts instead.
  if (ftruncate(scratch.fd, 0) != 0 ||
      pwrite(scratch.fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::perror("trelvo fuzz harness: writing the scratch file");
    std::abort();
  }
  return scratch.path.c_str();
}

// The input as the reader would deliver one line of it: up to the first NUL
// or line feed and at most max_len characters.
std::string first_line(const uint8_t* data, std::size_t size,
                       std::size_t max_len) {
  std::string text;
  for (std::size_t i = 0; i < size && text.size() < max_len; ++i) {
    if (data[i] == '\0' || data[i] == '\n') break;
    text.push_back(static_cast<char>(data[i]));
  }
  return text;
}

// Puts text into line_buf the way next_line leaves it for a parser.
void load_line(const std::string& text) {
  std::size_t n = text.size() < LINE_BUF_SIZE - 1 ? text.size()
                                                  : LINE_BUF_SIZE - 1;
  std::memcpy(line_buf, text.data(), n);
  line_buf[n] = '\0';
  std::memcpy(line_copy, line_buf, n + 1);
  line_cursor = line_buf;
}

}  // namespace

void harness_quiet_engine() {
  set_text_sink(drop_line);
  set_fatal_wait_for_key(no_wait);
  set_clock_source(fixed_clock);
}

HarnessEnd harness_sequence_file(const uint8_t* data, std::size_t size) {
  return run_guarded([&] {
    const char* path = scratch_path_with(data, size);
    engine_reset_run_state();
    const char* paths[1] = {path};
    read_sequence_files(1, paths);
  });
}

HarnessEnd harness_render(const uint8_t* data, std::size_t size) {
  return run_guarded([&] {
    const char* path = scratch_path_with(data, size);
    engine_reset_run_state();
    const char* paths[1] = {path};
    read_sequence_files(1, paths);
    // Whatever the file asked for, the render stays short and goes nowhere:
    // a fuzzer must not write files of its own choosing or run for hours.
    // Rates beyond 384 kHz are read but not played: there a single file
    // block takes hundreds of megabytes, which says nothing new per input.
    if (settings.rate > 384000) return;
    settings.out_stdout = 0;
    settings.out_file = "/dev/null";
    settings.run_to_end = 0;
    if (settings.fast_mult < 1) settings.fast_mult = 1;
    int32_t longest_ms = 1000;
    if (settings.rate > 0)
      longest_ms = static_cast<int32_t>(16384.0 * 1000.0 / settings.rate);
    if (longest_ms < 1) longest_ms = 1;
    if (longest_ms > 1000) longest_ms = 1000;
    settings.length_ms = longest_ms;
    // What a run carries over from the one before (phases, noise, dither)
    // would make a saved input play differently from how it was found.
    std::memset(channels, 0, sizeof channels);
    reset_pink_noise();
    dither_state = 0;
    prev_status_len = 0;
    stop_event_reset();
    run_loop();
  });
}

HarnessEnd harness_option_line(const uint8_t* data, std::size_t size) {
  std::string text = first_line(data, size, LINE_BUF_SIZE - 1);
  if (text.empty() || text[0] != '-') text.insert(0, 1, '-');
  if (text.size() > LINE_BUF_SIZE - 1) text.resize(LINE_BUF_SIZE - 1);
  return run_guarded([&] {
    engine_reset_run_state();
    line_no = 1;
    load_line(text);
    parse_option_line(line_buf);
    finalize_sequence();
  });
}

HarnessEnd harness_command_words(const uint8_t* data, std::size_t size) {
  // argv: NUL-terminated words of any length, closed by a null entry.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.push_back('\0');
  std::vector<char*> words;
  for (std::size_t i = 0; i < size; i += std::strlen(&text[i]) + 1)
    words.push_back(&text[i]);
  words.push_back(nullptr);
  return run_guarded([&] {
    engine_reset_run_state();
    int count = static_cast<int>(words.size()) - 1;
    char** rest = words.data();
    int result = parse_options(&count, &rest);
    if (result == OPT_IMMEDIATE)
      run_immediate(count, rest);
    else if (result == OPT_PROGRAMMED)
      prog_dispatch(count, rest);
  });
}

HarnessEnd harness_program_words(const uint8_t* data, std::size_t size) {
  std::string text = first_line(data, size, LINE_BUF_SIZE - 1);
  // Split in place like the option parser: each white-space character that
  // ends a word becomes a terminator.
  std::vector<char*> words;
  for (std::size_t i = 0; i < text.size();) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      text[i++] = '\0';
      continue;
    }
    if (words.size() == MAX_OPTION_WORDS - 1) break;
    words.push_back(&text[i]);
    while (i < text.size() &&
           !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
  }
  std::size_t count = words.size();
  words.push_back(nullptr);
  return run_guarded([&] {
    engine_reset_run_state();
    line_no = 1;
    prog_dispatch(static_cast<int>(count), words.data());
  });
}

HarnessEnd harness_compensation(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  return run_guarded([&] {
    engine_reset_run_state();
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string piece = text.substr(start, end - start);
      parse_comp_spec(piece.c_str());  // stops at an embedded NUL, as a word
      start = end + 1;
    }
    // The lookups must stay defined whatever the points: repeated and
    // unordered frequencies, infinities, NaN.
    const double probes[] = {-1.0, 0.0, 20.0, 100.0, 1000.0, 1e300};
    volatile double sink = 0.0;
    for (double f : probes) sink = sink + comp_amplitude(f);
    for (int i = 0; i < comp_point_count; ++i)
      sink = sink + comp_amplitude(comp_points[i].freq);
    (void)sink;
  });
}

HarnessEnd harness_tone_words(const uint8_t* data, std::size_t size) {
  static const char kPrefix[] = "fz: ";
  std::string words =
      first_line(data, size, LINE_BUF_SIZE - 1 - (sizeof kPrefix - 1));
  bool wants_wave = words.find("wave") != std::string::npos;
  return run_guarded([&] {
    engine_reset_run_state();
    line_no = 1;
    if (wants_wave) {
      load_line("wave01: 0 1 0.5");
      feed_definition_line();
    }
    line_no = 2;
    load_line(kPrefix + words);
    feed_definition_line();
    line_no = 3;
    load_line("00:00 fz");
    feed_time_line();
    line_no = 4;
    load_line("12:00 == fz ->");
    feed_time_line();
    settings.display_only = 1;
    finalize_sequence();
  });
}
