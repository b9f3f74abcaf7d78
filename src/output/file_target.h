// Opening a named output (-o) so that nothing is lost or overwritten by
// mistake: the checks that refuse a target before it is touched (one of the
// run's own input files; an existing file named by a sequence file's -o),
// and the temporary file that a run writes instead of a regular or new
// target, put in its place only when the run ends normally: renamed onto it
// where that can be done, copied into it otherwise (another user's file, a
// bind-mounted one, one in a folder we may not write).  Devices, FIFOs and
// other special files are written directly, as there is nothing to replace.
#ifndef TRELVO_OUTPUT_FILE_TARGET_H_
#define TRELVO_OUTPUT_FILE_TARGET_H_

#include <string>

/// A named output being written.
struct NamedOutput {
  int fd = -1;
  std::string target;        // the name as given, for messages
  std::string final_path;    // where the finished file goes
  bool in_place = true;      // the target itself is written
  bool unnamed = false;      // a temporary file with no name yet (O_TMPFILE)
  std::string temp_path;     // the named temporary file otherwise
  bool create_only = false;  // the end may not replace an existing file
  // The target cannot be replaced, only written: it is held open (for
  // writing, not yet truncated) and gets the temporary file's bytes at the
  // end.  The temporary file has no name then, wherever it was made.
  int copy_into_fd = -1;
};

/// Refuses (fatal) a target that is one of the run's inputs, and, unless
/// may_replace, an existing one other than a FIFO or /dev/null (/dev/zero,
/// /dev/full); then opens it as described above.  "Can't open ..." when it
/// cannot; a stop while a FIFO waits for its reader ends the run (status 0).
NamedOutput open_named_output(const char* path, bool may_replace);

/// Refuses (fatal) a new file that an option line of a sequence file may not
/// create: one outside the current folder and sequence_path's folder (null:
/// the current folder only), hidden or reached through "..", or not named as
/// audio (.wav .flac .ogg .oga .opus .mp3 .raw .pcm).  Existing names pass,
/// for open_named_output to judge.  Relative names are the current folder's.
void refuse_foreign_output_name(const char* path, const char* sequence_path);

/// Whether two -o names mean the same file: the same text, the same file on
/// disk, or the same resolved path.
bool names_same_file(const char* a, const char* b);

/// Closes the output and puts a temporary file in the target's place, by
/// rename or by copying it in (room for the copy is asked for first, so that
/// a full disk refuses before the old bytes are touched).  Fatal when either
/// fails; the temporary file is gone either way.  Under a stop at once a copy
/// is not begun: the run ends with status 1, saying the file was not written.
void commit_named_output(NamedOutput* out);

/// Closes the output and removes a temporary file: the target stays as it
/// was before the run.  Never fails.
void discard_named_output(NamedOutput* out);

/// The folder for temporary files that cannot be made beside the target:
/// $TMPDIR when it is set and not empty, /tmp otherwise.
std::string temporary_folder();

/// Tests: make temporary files with a name from the start, as on the file
/// systems that cannot make them without one (false restores the default).
void use_named_temporary_files(bool named);

#endif  // TRELVO_OUTPUT_FILE_TARGET_H_
