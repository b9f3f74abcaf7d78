// What the words after the options build: -i tones, a -p generator (chosen
// here by its name) or sequence files.
#include <cstring>

#include "messages/messages.h"
#include "options/option_parser.h"
#include "programs/programs.h"
#include "sequence/line_cursor.h"
#include "sequence/reader.h"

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

void prog_dispatch(int count, char** words) {
  // A second generator (or one after -i) would add to a finished sequence;
  // refuse it while the message can still quote the option line.
  fail_if_sequence_complete();
  // The generated lines are no lines of the file.
  ComposedLineNumbers composed;
  if (count <= 0)
    fatal_error(
        "Expecting a pre-programmed sequence description.  Examples:\n"
        "  drop 25ds+ pink/30\n"
        "  drop 25gs+/2 mix/60");
  if (std::strcmp(words[0], "drop") == 0) {
    prog_drop(count - 1, words + 1);
  } else if (std::strcmp(words[0], "slide") == 0) {
    prog_slide(count - 1, words + 1);
  } else {
    fatal_error("Unknown pre-programmed sequence type: %s", words[0]);
  }
}
