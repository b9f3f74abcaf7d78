#include "options/long_options.h"

#include <cstdio>
#include <cstring>

#include "options/help.h"

namespace {

// The option letters that take the next word as their value.  The letter set
// is closed (new options are long ones), so the copy here cannot drift from
// the parser's table without a new letter showing up in both.
constexpr char LETTERS_WITH_VALUE[] = "qrbLTomRFc";

// The long options that take the next word as their value.
bool long_option_takes_value(const char* word) {
  return std::strcmp(word, "--fade-out") == 0 ||
         std::strcmp(word, "--stop-after") == 0 ||
         std::strcmp(word, "--flac-level") == 0;
}

}  // namespace

bool take_help_or_version(int argc, char** argv, const char* program) {
  int values_owed = 0;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (values_owed > 0) {
      --values_owed;
      continue;
    }
    // The options end at the first word that is none; "--" ends the walk
    // too, for the parser to refuse.
    if (word[0] != '-' || word[1] == '\0' || std::strcmp(word, "--") == 0) {
      return false;
    }
    if (std::strcmp(word, "--help") == 0) show_help();
    if (std::strcmp(word, "--version") == 0) {
      std::printf("%s %s\n", program, TRELVO_VERSION);
      std::fflush(stdout);
      return true;
    }
    if (word[1] == '-') {  // another long option, left to the parser
      if (long_option_takes_value(word)) ++values_owed;
      continue;
    }
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
      if (std::strchr(LETTERS_WITH_VALUE, *letter) != nullptr) ++values_owed;
    }
  }
  return false;
}
