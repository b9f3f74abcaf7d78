#include "output/file_target.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "messages/messages.h"
#include "options/input_files.h"
#include "options/settings.h"
#include "platform/stop_event.h"

namespace {

bool always_named = false;

// realpath(3) as a string; empty when the path does not resolve.
std::string resolved(const std::string& path) {
  char* full = ::realpath(path.c_str(), nullptr);
  if (!full) return "";
  std::string text = full;
  std::free(full);
  return text;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void refuse_input(InputRole role, const std::string& input) {
  fatal_error("Output file is the same as the %s file: %s",
              role == InputRole::kMix ? "mix" : "sequence", input.c_str());
}

// An output onto a file the run has read destroys what it plays from (and
// with a temporary file, replaces it by the render).  Compared by identity,
// so that links and other spellings are caught, and by resolved name, for a
// file that was replaced since it was read.
void refuse_if_input(const char* target, const struct stat& st) {
  std::string target_full = resolved(target);
  auto matches_name = [&](const std::string& path) {
    return !target_full.empty() && path != "-" && resolved(path) == target_full;
  };
  for (const InputFile& in : input_files()) {
    if ((in.regular && in.dev == st.st_dev && in.ino == st.st_ino) ||
        matches_name(in.path))
      refuse_input(in.role, in.path);
  }
  // The mix input is read while the output is written, whether or not it
  // has been opened yet.
  struct stat mix;
  if (settings.mix_file &&
      ((::stat(settings.mix_file, &mix) == 0 && same_file(mix, st)) ||
       matches_name(settings.mix_file)))
    refuse_input(InputRole::kMix, settings.mix_file);
  if (settings.mix_stdin && ::fstat(0, &mix) == 0 && S_ISREG(mix.st_mode) &&
      same_file(mix, st))
    refuse_input(InputRole::kMix, "-");
}

[[noreturn]] void refuse_replacing(const std::string& target) {
  fatal_error(
      "Refusing to replace existing file \"%s\" named by -o in a "
      "sequence file; give -o on the command line to replace it",
      target.c_str());
}

[[noreturn]] void refuse_device(const std::string& target) {
  fatal_error(
      "Refusing to write to device \"%s\" named by -o in a sequence file; "
      "give -o on the command line to write to it",
      target.c_str());
}

// /dev/null, /dev/zero and /dev/full: writes go nowhere (or fail).
bool is_sink_device(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
         (minor(st.st_rdev) == 3 || minor(st.st_rdev) == 5 ||
          minor(st.st_rdev) == 7);
}

// Whether the file that path reaches can be replaced by renaming a new one
// onto resolved_path.  Not when that name leads elsewhere (a deleted file
// reached through /proc/self/fd, whose name shows as "... (deleted)"), when
// the file is mounted over another (a container's bind-mounted file: the
// rename fails with EBUSY), or when it is append-only or immutable (the
// rename fails; the open in place says why).  Known only at the end, each
// would throw the finished render away.
bool replaceable_by_rename(const char* path, const struct stat& st,
                           const std::string& resolved_path) {
  struct stat at;
  if (resolved_path.empty() || ::stat(resolved_path.c_str(), &at) != 0 ||
      !same_file(at, st))
    return false;
  struct statx sx;
  if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &sx) != 0) return true;
  unsigned long long refused = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
#ifdef STATX_ATTR_MOUNT_ROOT
  refused |= STATX_ATTR_MOUNT_ROOT;
#endif
  return (sx.stx_attributes & sx.stx_attributes_mask & refused) == 0;
}

[[noreturn]] void cannot_save(const std::string& target, int error) {
  fatal_error("Can't save the output as \"%s\": %s", target.c_str(),
              std::strerror(error));
}

int open_directly(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fatal_error("Can't open \"%s\", errno %d", path, errno);
  return fd;
}

// Opening a FIFO for writing waits for a reader, which may never come; it
// is waited for here in short naps instead, so that a stop (Ctrl-C, the
// dialog's Stop) still ends the run, as a stop with nothing played.
int open_fifo(const char* path) {
  for (;;) {
    int fd = ::open(path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    if (errno != ENXIO) fatal_error("Can't open \"%s\", errno %d", path, errno);
    if (stop_event_is_set()) exit_program(0);
    ::usleep(20000);
  }
}

std::string folder_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the target that no other run picks at the same time.
std::string temp_name(const std::string& final_path, unsigned attempt) {
  std::string::size_type slash = final_path.rfind('/');
  std::string dir =
      slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::string base =
      slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  unsigned long long tick = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".trelvo-%x-%llx-%x",
                static_cast<unsigned>(::getpid()), tick & 0xFFFFFF, attempt);
  std::string name = "." + base + suffix;
  // A target whose name is as long as a folder allows leaves no room for
  // the suffix; the hidden name then does without the target's, as it only
  // lasts for the run.
  if (name.size() > NAME_MAX) name = suffix;
  return dir + name;
}

std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file with no name in the target's folder, so that a run killed outright
// (a second Ctrl-C, SIGKILL, a crash) leaves nothing behind.  It gets its
// name at the end through /proc, so both must be there; -1 otherwise.
int create_unnamed(const std::string& final_path) {
  if (always_named) return -1;
  int fd = ::open(folder_of(final_path).c_str(),
                  O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::access(fd_link(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Creates a named temporary file with the permissions a new file gets (0666
// less the umask, applied by open itself); returns -1 with errno set.
int create_named(const std::string& final_path, std::string* temp_path) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    *temp_path = temp_name(final_path, attempt);
    int fd = ::open(temp_path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  temp_path->clear();
  return -1;
}

// Moves temp onto final without replacing anything that appeared there in
// the meantime.  Returns 0 or an errno (EEXIST when something did).
int rename_no_replace(const char* temp, const char* final_path) {
  if (::renameat2(AT_FDCWD, temp, AT_FDCWD, final_path, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(temp, final_path) == 0) {
    ::unlink(temp);
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP) return errno;
  // Nor links (FAT and the like): the last look and the rename are not one
  // step, which is the best such a file system allows.
  struct stat st;
  if (::lstat(final_path, &st) == 0) return EEXIST;
  return ::rename(temp, final_path) == 0 ? 0 : errno;
}

// Gives the unnamed file its final name.  Returns 0 or an errno.
int name_unnamed(const NamedOutput& out) {
  const std::string link = fd_link(out.fd);
  // Linking never replaces, which is what a create-only target needs.
  if (out.create_only)
    return ::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, out.final_path.c_str(),
                    AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temp_name(out.final_path, attempt);
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, temp.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (::rename(temp.c_str(), out.final_path.c_str()) == 0) return 0;
    int error = errno;
    ::unlink(temp.c_str());
    return error;
  }
  return EEXIST;
}

[[noreturn]] void refuse_foreign(const char* path, const char* why) {
  fatal_error(
      "Refusing to create \"%s\" named by -o in a sequence file: %s; give -o "
      "on the command line to write it",
      path, why);
}

bool has_audio_extension(const char* path) {
  static const char* const kExtensions[] = {".wav", ".flac", ".ogg", ".oga",
                                            ".opus", ".mp3", ".raw", ".pcm"};
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* dot = std::strrchr(base, '.');
  if (!dot || dot == base) return false;
  for (const char* extension : kExtensions)
    if (::strcasecmp(dot, extension) == 0) return true;
  return false;
}

// Whether a component of the slash-separated text is "..", or hidden (a
// lone "." changes nothing and passes).
bool has_hidden_component(const std::string& text) {
  std::string::size_type start = 0;
  while (start <= text.size()) {
    std::string::size_type end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part[0] == '.' && part != ".") return true;
    start = end + 1;
  }
  return false;
}

// Whether the resolved folder is base or lies below it through no hidden
// folder (a link inside base can lead to one, as "music -> .config").
bool folder_within(const std::string& folder, const std::string& base) {
  if (base.empty()) return false;
  if (folder == base) return true;
  std::string prefix = base == "/" ? "/" : base + "/";
  return folder.compare(0, prefix.size(), prefix) == 0 &&
         !has_hidden_component(folder.substr(prefix.size()));
}

// A temporary file with no name in folder, private to us (0600: another
// user's audio may be in it); -1 with errno set.  Named and unlinked at once
// where the file system cannot make unnamed files.
int create_private_temp(const std::string& folder) {
  if (!always_named) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
      return fd;
  }
  std::string pattern = folder + "/.trelvo-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

// A regular target that can only be written, not replaced: held open
// without truncating it, rendered into a temporary file beside it or, when
// its folder takes none, in the temporary folder.  When neither can be had
// the render is refused before anything is written, since writing the
// target directly would lose it to any failure.
NamedOutput open_for_copy(const char* path) {
  NamedOutput out;
  out.target = path;
  out.in_place = false;
  out.copy_into_fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (out.copy_into_fd < 0)
    fatal_error("Can't open \"%s\", errno %d", path, errno);
  out.fd = create_private_temp(folder_of(path));
  if (out.fd < 0) {
    int beside = errno;
    std::string folder = temporary_folder();
    out.fd = create_private_temp(folder);
    if (out.fd < 0) {
      int error = errno;
      ::close(out.copy_into_fd);
      fatal_error(
          "Can't make a temporary file for \"%s\" beside it (%s) or in %s "
          "(%s); set TMPDIR to a folder with room for the render",
          path, std::strerror(beside), folder.c_str(), std::strerror(error));
    }
  }
  return out;
}

// Copies the whole of from into to, which then holds exactly those bytes.
// The room is reserved before the first byte lands, so that a disk or quota
// too small for the copy leaves the old file whole; a file system that
// cannot reserve (or a copy-on-write one, where even reserved room can run
// out) is copied without that guarantee.  Returns 0 or an errno.
int copy_whole_file(int from, int to) {
  struct stat st;
  if (::fstat(from, &st) != 0) return errno;
  const off_t size = st.st_size;
  if (size > 0 && ::fallocate(to, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS)
    return errno;
  off_t done = 0;
  bool by_range = true;
  while (done < size) {
    ssize_t n = -1;
    if (by_range) {
      loff_t in = done, out = done;
      n = ::copy_file_range(from, &in, to, &out,
                            static_cast<size_t>(size - done), 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                    errno == EOPNOTSUPP || errno == EBADF)) {
        by_range = false;
        continue;
      }
    } else {
      char buffer[1 << 16];
      n = ::pread(from, buffer, sizeof buffer, done);
      if (n > 0) {
        ssize_t put = 0;
        while (put < n) {
          ssize_t m = ::pwrite(to, buffer + put, static_cast<size_t>(n - put),
                               done + put);
          if (m < 0 && errno == EINTR) continue;
          if (m <= 0) return m < 0 ? errno : EIO;
          put += m;
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the temporary file shrank under us
    done += n;
  }
  if (::ftruncate(to, size) != 0) return errno;
  return 0;
}

}  // namespace

std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

void refuse_foreign_output_name(const char* path, const char* sequence_path) {
  // An existing target is a FIFO, /dev/null or something open_named_output
  // refuses as one that a sequence file may not replace.
  struct stat st;
  if (::lstat(path, &st) == 0) return;
  // A shared file names its output, so it must not be able to plant a file
  // where it would be run or read (~/.bash_profile, ~/.config/autostart):
  // only audio, only where the user runs it or keeps it.
  if (!has_audio_extension(path)) refuse_foreign(path, "not an audio file name");
  if (has_hidden_component(path))
    refuse_foreign(path, "a hidden name or one through \"..\"");
  std::string folder = resolved(folder_of(path));
  // A folder that does not resolve cannot take the file either; the open
  // says why.
  if (folder.empty()) return;
  std::string here = resolved(".");
  std::string beside =
      sequence_path && std::strcmp(sequence_path, "-") != 0
          ? resolved(folder_of(sequence_path))
          : std::string();
  if (!folder_within(folder, here) && !folder_within(folder, beside))
    refuse_foreign(path,
                   "outside the sequence file's folder and the current folder");
}

void use_named_temporary_files(bool named) { always_named = named; }

bool names_same_file(const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  if (::stat(a, &sa) == 0 && ::stat(b, &sb) == 0) return same_file(sa, sb);
  // A file not made yet: the same place once the folders are resolved.
  std::string fa = resolved(folder_of(a)), fb = resolved(folder_of(b));
  const char* base_a = std::strrchr(a, '/');
  const char* base_b = std::strrchr(b, '/');
  return !fa.empty() && fa == fb &&
         std::strcmp(base_a ? base_a + 1 : a, base_b ? base_b + 1 : b) == 0;
}

NamedOutput open_named_output(const char* path, bool may_replace) {
  NamedOutput out;
  out.target = path;
  struct stat link_st;
  bool exists = ::lstat(path, &link_st) == 0;
  int lstat_errno = errno;
  struct stat st;
  bool resolves = exists && ::stat(path, &st) == 0;
  bool regular = resolves && S_ISREG(st.st_mode);
  if (regular) refuse_if_input(path, st);
  // A FIFO or a character device (/dev/null, a sound device) holds nothing
  // that writing could destroy, and a folder cannot be written at all (the
  // open says why); anything else that exists could be destroyed.
  bool holds_nothing = resolves && (S_ISFIFO(st.st_mode) ||
                                    S_ISCHR(st.st_mode) || S_ISDIR(st.st_mode));
  if (exists && !may_replace && !holds_nothing) refuse_replacing(path);
  // A sequence file may send its audio down a FIFO or into /dev/null (or
  // /dev/zero, /dev/full), but to no other device: writing one can arm a
  // watchdog, reach a terminal or raw hardware, which only the user at the
  // command line may ask for.
  if (!may_replace && resolves && S_ISCHR(st.st_mode) && !is_sink_device(st))
    refuse_device(path);

  std::size_t len = std::strlen(path);
  bool names_a_folder = len > 0 && path[len - 1] == '/';
  // An empty name names nothing either: the open refuses it at once, where
  // a temporary file would be made in the current folder and refused only
  // at the end, when it is given the name.
  if (!exists && lstat_errno == ENOENT && len > 0 && !names_a_folder) {
    out.final_path = path;
  } else if (regular) {
    // A file we may not write keeps that protection, which replacing it
    // through its folder would go round; the open would have said why.
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
      fatal_error("Can't open \"%s\", errno %d", path, errno);
    // Someone else's file that we may write (only root can give a new file
    // its owner, and a sticky folder would refuse the rename at the end) is
    // written in place, so that it stays theirs.
    if (st.st_uid != ::geteuid() && ::geteuid() != 0) return open_for_copy(path);
    // Through a symbolic link the file it points to is replaced, as writing
    // it directly would; the link stays.
    out.final_path = resolved(path);
    if (!replaceable_by_rename(path, st, out.final_path))
      return open_for_copy(path);
  } else {
    // A device, a FIFO, a dangling link or a name that cannot be looked at:
    // written in place, with the error of that open if any.
    out.fd = resolves && S_ISFIFO(st.st_mode) ? open_fifo(path)
                                              : open_directly(path);
    return out;
  }

  out.in_place = false;
  out.create_only = !may_replace;
  out.fd = create_unnamed(out.final_path);
  if (out.fd >= 0) {
    out.unnamed = true;
  } else {
    out.fd = create_named(out.final_path, &out.temp_path);
  }
  if (out.fd < 0) {
    int error = errno;
    // A writable file in a folder we may not write to: copied into at the
    // end, from a temporary file elsewhere.
    if (regular && (error == EACCES || error == EPERM || error == EROFS))
      return open_for_copy(path);
    fatal_error("Can't open \"%s\", errno %d", path, error);
  }
  if (regular) {
    // The replacement keeps the old file's owner, group and mode.  Where it
    // cannot (a group we are not in), the old file is written instead, at
    // the end, so that it keeps them itself.
    bool kept = (st.st_uid == ::geteuid() && st.st_gid == ::getegid()) ||
                ::fchown(out.fd, st.st_uid, st.st_gid) == 0;
    if (kept) kept = ::fchmod(out.fd, st.st_mode & 07777) == 0;
    if (!kept) {
      discard_named_output(&out);
      return open_for_copy(path);
    }
  }
  return out;
}

void commit_named_output(NamedOutput* out) {
  NamedOutput done = *out;
  *out = NamedOutput();
  if (done.fd < 0) return;
  // No fsync: renaming over a file already makes the common file systems
  // write the data first, and a forced flush of a long render costs seconds.
  if (done.copy_into_fd >= 0) {
    // Copying takes as long as the render is large, longer than a stop at
    // once may wait; the target then keeps what it held.
    if (stop_event_at_once()) {
      std::string target = done.target;
      discard_named_output(&done);
      report("Stopped before the file was finished: %s not written",
             target.c_str());
      exit_program(1);
    }
    int error = copy_whole_file(done.fd, done.copy_into_fd);
    ::close(done.fd);
    // The target's own close can report a write that failed late.
    if (::close(done.copy_into_fd) != 0 && !error) error = errno;
    if (error) cannot_save(done.target, error);
    return;
  }
  if (done.unnamed) {
    // Named while still open, as only an open file can be linked; the local
    // file systems that make unnamed files report failed writes at the write.
    int error = name_unnamed(done);
    ::close(done.fd);
    if (error == EEXIST && done.create_only) refuse_replacing(done.target);
    if (error) cannot_save(done.target, error);
    return;
  }
  // Closing can report a write that failed late (NFS, quotas), which must
  // not put a short file in the old one's place.
  int error = ::close(done.fd) == 0 ? 0 : errno;
  if (error) {
    if (!done.temp_path.empty()) ::unlink(done.temp_path.c_str());
    fatal_error("Output error: %s", std::strerror(error));
  }
  if (done.in_place) return;
  if (done.create_only) {
    error = rename_no_replace(done.temp_path.c_str(), done.final_path.c_str());
  } else if (::rename(done.temp_path.c_str(), done.final_path.c_str()) != 0) {
    error = errno;
  }
  if (!error) return;
  ::unlink(done.temp_path.c_str());
  if (error == EEXIST && done.create_only) refuse_replacing(done.target);
  cannot_save(done.target, error);
}

void discard_named_output(NamedOutput* out) {
  if (out->fd >= 0) ::close(out->fd);
  if (out->copy_into_fd >= 0) ::close(out->copy_into_fd);
  if (!out->temp_path.empty()) ::unlink(out->temp_path.c_str());
  *out = NamedOutput();
}
