#include "engine/session_title.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <fstream>

namespace {

// A title is a few words; a file whose first megabyte holds no "##" comment
// is not read to its end for one.
constexpr long SCAN_LIMIT_BYTES = 1 << 20;

std::string trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string session_title(const char* path) {
  if (!path || !*path || std::strcmp(path, "-") == 0) return "trelvo";
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  // Only a regular file is read again for its title: a FIFO or a process's
  // pipe has been read by the run already (a second open would wait for a
  // writer that never comes, or take lines that are not ours), and a device
  // is no session.
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return name;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  long scanned = 0;
  while (scanned < SCAN_LIMIT_BYTES && std::getline(in, line)) {
    scanned += static_cast<long>(line.size()) + 1;
    // As the reader sees comments: from the first '#' of the line on.
    size_t hash = line.find('#');
    if (hash == std::string::npos || line.compare(hash, 2, "##") != 0)
      continue;
    std::string title = trimmed(line.substr(hash + 2));
    if (!title.empty()) return title;
  }
  return name;
}
