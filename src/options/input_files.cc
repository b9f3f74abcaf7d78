#include "options/input_files.h"

#include <sys/stat.h>

namespace {

// Never destroyed, like the option-line copies: nothing reads it after the
// process starts to end, and no destructor order can bite.
std::vector<InputFile>& noted() {
  static auto* files = new std::vector<InputFile>();
  return *files;
}

}  // namespace

void note_input_file(const char* path, int fd, InputRole role) {
  InputFile file;
  file.path = path;
  file.role = role;
  struct stat st;
  // The identity of what was really opened, whatever links led to it.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    file.regular = true;
    file.dev = st.st_dev;
    file.ino = st.st_ino;
  }
  noted().push_back(file);
}

const std::vector<InputFile>& input_files() { return noted(); }

void forget_input_files() { noted().clear(); }
