#include "options/option_parser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/messages.h"
#include "options/compensation_points.h"
#include "options/help.h"
#include "options/option_words.h"
#include "options/settings.h"
#include "programs/programs.h"
#include "sequence/reader.h"
#include "sequence/time_line.h"

namespace {

/// The words of an option line that no letter has consumed yet.
struct OptionWords {
  int* count;
  char*** words;
};

// The next unconsumed word for a letter that takes an argument, or null when
// none is left.  Several such letters in one word take their arguments in
// the order of the letters.
const char* take_argument(OptionWords& rest) {
  if (*rest.count <= 0) return nullptr;
  const char* word = **rest.words;
  --*rest.count;
  ++*rest.words;
  return word;
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)); }

// True when the word is an integer with optional leading white space and
// sign, followed by nothing but white space, that fits an int.  sscanf's %d
// would take the same words but wrap a number beyond the int range into a
// value nobody wrote (99999999999 into 1215752191).
bool scan_integer(const char* word, int* value) {
  if (!word) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(word, &end, 10);
  if (end == word) return false;
  bool in_range = errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
  while (is_space(*end)) ++end;
  if (*end || !in_range) return false;
  *value = static_cast<int>(v);
  return true;
}

// True when the word is a clock time followed by nothing but white space.
bool scan_clock_time(const char* word, int32_t* value) {
  if (!word) return false;
  int32_t ms = 0;
  int used = parse_clock_time(word, &ms);
  if (used == 0) return false;
  char extra;
  if (std::sscanf(word + used, " %c", &extra) == 1) return false;
  *value = ms;
  return true;
}

// -q, -S, -T and every file output switch from the wall clock to fast mode,
// but leave a multiplier that is already set.
void imply_fast_mode() {
  if (settings.fast_mult == 0) settings.fast_mult = 1;
}

// --fade-out's seconds: a decimal number from 0 to an hour.
bool scan_fade_seconds(const char* word, int* ms) {
  if (!word) return false;
  char* end = nullptr;
  double seconds = std::strtod(word, &end);
  if (end == word || *end || !(seconds >= 0) ||
      seconds * 1000 > FADE_OUT_MAX_MS)
    return false;
  *ms = static_cast<int>(seconds * 1000 + 0.5);
  return true;
}

// --stop-after's length: hh:mm or hh:mm:ss as -L takes them, or a number of
// minutes (a sleep timer is set in minutes), which may carry a unit: "90",
// "90m", "1.5h", "45s".  Zero is no length.
bool scan_stop_after(const char* word, int32_t* ms) {
  if (!word) return false;
  if (std::strchr(word, ':')) return scan_clock_time(word, ms) && *ms > 0;
  char* end = nullptr;
  double amount = std::strtod(word, &end);
  if (end == word || !(amount > 0)) return false;
  double unit_ms = 60000;
  if (*end == 'h') unit_ms = 3600000;
  if (*end == 's') unit_ms = 1000;
  if (*end == 'h' || *end == 'm' || *end == 's') ++end;
  if (*end) return false;
  double total = amount * unit_ms;
  if (total < 1 || total >= DAY_MS) return false;
  *ms = static_cast<int32_t>(total + 0.5);
  return true;
}

// The long options, which the letters of the original set have no room for.
// Those that take a value take the next word, as the letters do.
void parse_long_option(const char* word, OptionWords& rest) {
  if (std::strcmp(word, "--mix-loop") == 0) {
    settings.mix_loop = 1;
    return;
  }
  if (std::strcmp(word, "--fade-out") == 0) {
    if (!scan_fade_seconds(take_argument(rest), &settings.fade_out_ms))
      fatal_error("--fade-out expects fade-time in seconds, at most %d",
                  FADE_OUT_MAX_MS / 1000);
    return;
  }
  if (std::strcmp(word, "--stop-after") == 0) {
    if (!scan_stop_after(take_argument(rest), &settings.stop_after_ms))
      fatal_error("--stop-after expects minutes, or hh:mm or hh:mm:ss time");
    return;
  }
  if (std::strcmp(word, "--allow-sleep") == 0) {
    settings.allow_sleep = 1;
    return;
  }
  if (std::strcmp(word, "--no-mpris") == 0) {
    settings.no_mpris = 1;
    return;
  }
  if (std::strcmp(word, "--flac-level") == 0) {
    int level;
    if (!scan_integer(take_argument(rest), &level) || level < 0 ||
        level > FLAC_LEVEL_MAX)
      fatal_error("Expecting a FLAC level from 0 to %d after --flac-level",
                  FLAC_LEVEL_MAX);
    settings.flac_level = level;
    return;
  }
  fatal_error("Option %s not known; run 'trelvo -h' for help", word);
}

// A relative -m name on an option line of a sequence file means a file
// beside the sequence file (a dialog may run from any folder); on the
// command line, and for a sequence read from standard input, it is taken
// as it stands, relative to the current folder.
const char* mix_file_path(const char* name) {
  const char* seq = current_sequence_path();
  if (!seq || name[0] == '/') return name;
  const char* slash = std::strrchr(seq, '/');
  if (!slash) return name;
  std::string joined(seq, static_cast<size_t>(slash - seq + 1));
  joined += name;
  // Kept with the option-line copies, for the whole run.
  return keep_option_line_copy(joined.c_str());
}

}  // namespace

int parse_options(int* count, char*** words, OptionOrigin origin) {
  int result = 0;
  OptionWords rest{count, words};
  while (*count > 0) {
    const char* word = **words;
    if (word[0] != '-' || word[1] == 0) break;
    --*count;
    ++*words;
    if (word[1] == '-') {
      parse_long_option(word, rest);
      continue;
    }
    for (const char* letter = word + 1; *letter; ++letter) {
      switch (*letter) {
        case 'h':
          show_help();
        case 'Q':
          settings.quiet = 1;
          break;
        case 'D':
          settings.display_only = 1;
          break;
        case 'i':
          result = OPT_IMMEDIATE;
          break;
        case 'p':
          result = OPT_PROGRAMMED;
          break;
        case 'q': {
          settings.from_start = 1;
          int mult;
          if (!scan_integer(take_argument(rest), &mult))
            fatal_error("Expecting an integer after -q");
          // A multiplier of 0 or less runs nothing "quickly"; taking it as 1
          // would hide a typing slip behind a real-time-speed render.
          if (mult < 1) fatal_error("Expecting a multiplier of 1 or more after -q");
          settings.fast_mult = mult;
          break;
        }
        case 'r':
          if (!scan_integer(take_argument(rest), &settings.rate))
            fatal_error("Expecting an integer after -r");
          settings.rate_given = 1;
          break;
        case 'b': {
          int bits;
          if (!scan_integer(take_argument(rest), &bits) ||
              (bits != 8 && bits != 16))
            fatal_error("Expecting -b 8 or -b 16");
          settings.bits16 = bits == 16;
          break;
        }
        case 'L':
          if (!scan_clock_time(take_argument(rest), &settings.length_ms))
            fatal_error("-L expects hh:mm or hh:mm:ss time");
          break;
        case 'S':
          settings.from_start = 1;
          imply_fast_mode();
          break;
        case 'E':
          settings.run_to_end = 1;
          break;
        case 'T':
          if (!scan_clock_time(take_argument(rest), &settings.start_time_ms))
            fatal_error("-T expects hh:mm or hh:mm:ss time");
          imply_fast_mode();
          break;
        case 'o': {
          const char* file = take_argument(rest);
          if (!file) fatal_error("Expecting filename after -o");
          settings.out_file = file;
          settings.out_file_create_only = origin == OptionOrigin::kSequenceFile;
          if (origin == OptionOrigin::kCommandLine)
            settings.out_file_command_line = file;
          settings.out_file_sequence = nullptr;
          if (origin == OptionOrigin::kSequenceFile && current_sequence_path())
            settings.out_file_sequence =
                keep_option_line_copy(current_sequence_path());
          imply_fast_mode();
          break;
        }
        case 'O':
          settings.out_stdout = 1;
          imply_fast_mode();
          break;
        case 'W':
          settings.out_wav = 1;
          imply_fast_mode();
          break;
        case 'm': {
          const char* file = take_argument(rest);
          if (!file) fatal_error("-m option expects filename");
          if (!settings.mix_file) settings.mix_file = mix_file_path(file);
          break;
        }
        case 'M':
          settings.mix_stdin = 1;
          break;
        case 'R':
          if (!scan_integer(take_argument(rest), &settings.recalc_rate))
            fatal_error("Expecting integer after -R");
          break;
        case 'F':
          if (!scan_integer(take_argument(rest), &settings.fade_ms))
            fatal_error("-F expects fade-time in ms");
          break;
        case 'c': {
          const char* spec = take_argument(rest);
          if (!spec) fatal_error("-c expects argument");
          parse_comp_spec(spec);
          break;
        }
        default:
          fatal_error("Option -%c not known; run 'trelvo -h' for help",
                      *letter);
      }
    }
  }
  return result;
}

void parse_option_line(const char* line) {
  // The copy is kept for the whole run: the settings' file names and the
  // words handed on to -i and -p point into it.
  char* cursor = keep_option_line_copy(line);
  char* words[MAX_OPTION_WORDS + 1];
  int count = 0;
  while (*cursor) {
    if (count == MAX_OPTION_WORDS)
      fatal_error("Too many options at line: %d\n  %s", line_no, line_copy);
    words[count++] = cursor;
    while (*cursor && !is_space(*cursor)) ++cursor;
    if (*cursor) {
      *cursor++ = 0;
      while (is_space(*cursor)) ++cursor;
    }
  }
  words[count] = nullptr;

  char** rest = words;
  int result = parse_options(&count, &rest, OptionOrigin::kSequenceFile);
  if (result == OPT_IMMEDIATE) {
    run_immediate(count, rest);
  } else if (result == OPT_PROGRAMMED) {
    prog_dispatch(count, rest);
  } else if (count > 0) {
    fatal_error("Trailing garbage after options at line: %d\n  %s", line_no,
                line_copy);
  }
}
