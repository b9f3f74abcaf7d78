// The files a run reads (its sequence files; the mix input is taken from the
// settings), kept so that the output can refuse to overwrite one of them.
#ifndef TRELVO_OPTIONS_INPUT_FILES_H_
#define TRELVO_OPTIONS_INPUT_FILES_H_

#include <sys/types.h>

#include <string>
#include <vector>

/// What the run reads a file for; it names the file in a refusal.
enum class InputRole { kSequence, kMix };

/// One file the run has read: the name it was given and, when it is a
/// regular file, its identity (device and inode) at the time it was opened.
struct InputFile {
  std::string path;
  InputRole role = InputRole::kSequence;
  bool regular = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

/// Records the file just opened on fd under path; the sequence reader calls
/// it for every file it reads ("-" with fd 0 for standard input), the mix
/// input for the file it plays from.
void note_input_file(const char* path, int fd,
                     InputRole role = InputRole::kSequence);

/// The files noted since the last forget_input_files.
const std::vector<InputFile>& input_files();

/// Empties the list; the start of every run (reset_settings) calls it.
void forget_input_files();

#endif  // TRELVO_OPTIONS_INPUT_FILES_H_
