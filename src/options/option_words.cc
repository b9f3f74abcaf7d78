#include "options/option_words.h"

#include <cstdlib>
#include <vector>

#include "messages/messages.h"

namespace {

// Never destroyed, so the copies stay reachable until the process is gone:
// a static-destructor order problem cannot turn them into leaks or dangling
// text while another static object still reads the settings.
std::vector<char*>& kept_copies() {
  static auto* copies = new std::vector<char*>();
  return *copies;
}

}  // namespace

char* keep_option_line_copy(const char* line) {
  char* copy = dup_string(line);
  kept_copies().push_back(copy);
  return copy;
}

void release_option_line_copies() {
  for (char* copy : kept_copies()) std::free(copy);
  kept_copies().clear();
}
