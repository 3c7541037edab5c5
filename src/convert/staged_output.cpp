/*
 * staged_output.cpp - unnamed or hidden temporary files, linked or renamed
 * into place (see staged_output.h).
 *
 * Temporary names are ".qm" and 16 hexadecimal digits: a sequence mixed
 * from a seed of the process, so that names are hard to guess in a shared
 * directory and the threads of a batch never pick one name twice. Each is
 * created with O_EXCL, which fails on anything already there, a symbolic
 * link included (never followed), and the next name is tried.
 */
#include "staged_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>

#include "windows_api.h"
#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#endif

#include "../dbf/formatted.h"

namespace {

/* Names to try before giving up: each fails only when taken. */
constexpr int name_attempts = 100;

// Process-wide switch read by open() before it tries an unnamed file. It is atomic so that worker
// threads can read it while a test sets it.
std::atomic<bool> named_only{false};
// Shared counter of name attempts. Every attempt takes its own value with fetch_add, so two
// threads never start from the same n. next_temporary_path only loads it, so it reports the name
// the next attempt tries first without using it up.
std::atomic<unsigned long long> name_sequence{0};

// Each step is invertible on 64-bit values (adding a constant with wraparound, xoring with a right
// shift, multiplying by an odd number). Distinct inputs therefore always give distinct outputs,
// and distinct sequence numbers give distinct names.
unsigned long long mix(unsigned long long x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The function-local static is computed once per process, and its initialisation is thread-safe.
// The pid fills the high bits, and the steady clock count and a stack address vary it further.
unsigned long long process_seed() {
  static const unsigned long long seed = [] {
    unsigned long long pid =
#if defined(_WIN32)
        static_cast<unsigned long long>(_getpid());
#else
        static_cast<unsigned long long>(getpid());
#endif
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Only the address of this local is used, never its value.
    int here = 0;
    return mix(pid << 32 ^ static_cast<unsigned long long>(now) ^
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&here)));
  }();
  return seed;
}

// Builds ".qm" followed by the value zero-padded to 16 lowercase hex digits. For example, a mixed
// value of 0x1f gives ".qm000000000000001f".
std::string temporary_name(unsigned long long n) {
  return formatted(".qm%016llx", mix(process_seed() + n));
}

// Empty or "." yields the bare name, so relative paths stay short. For example, ("out", "x") and
// ("out/", "x") both give "out/x", and (".", "x") gives "x".
std::string joined(const std::string &directory, const std::string &name) {
  if (directory.empty() || directory == ".") return name;
  char last = directory.back();
  if (last == '/' || last == '\\') return directory + name;
  return directory + "/" + name;
}

#if defined(_WIN32)

// Callers test for EEXIST to try the next name and for EACCES to fall back to writing in place.
// Every code not listed becomes EIO.
int windows_errno(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

/* A new file that nothing was at: CREATE_NEW fails on any existing name. */
FILE *create_exclusive(const std::string &path, int *error_number) {
  // Share mode 0 keeps other handles out while this one is open. CREATE_NEW makes the call fail on
  // any existing name.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error_number = windows_errno(GetLastError());
    return nullptr;
  }
  // On failure, the handle is closed and the empty file just created is deleted, so a failed
  // attempt leaves nothing behind.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    *error_number = EIO;
    CloseHandle(handle);
    (void)DeleteFileA(path.c_str());
    return nullptr;
  }
  FILE *file = _fdopen(fd, "wb");
  if (file == nullptr) {
    *error_number = errno;
    (void)_close(fd);
    (void)DeleteFileA(path.c_str());
  }
  return file;
}

// Returns 0 on success, else the mapped errno. MOVEFILE_REPLACE_EXISTING lets the temporary take
// the place of an existing output.
int replace_file(const std::string &from, const std::string &to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return 0;
  return windows_errno(GetLastError());
}

#else

// With O_CREAT, O_EXCL fails with EEXIST on any existing entry, a symbolic link included. The mode
// is reduced by the umask, and O_CLOEXEC keeps the descriptor out of child processes.
FILE *create_exclusive(const std::string &path, unsigned mode, int *error_number) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) {
    *error_number = errno;
    return nullptr;
  }
  FILE *file = fdopen(fd, "wb");
  if (file == nullptr) {
    *error_number = errno;
    (void)close(fd);
    (void)unlink(path.c_str());
  }
  return file;
}

// rename swaps the name in one step within a file system. That is why temporaries are made in the
// target's own directory.
int replace_file(const std::string &from, const std::string &to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

/* Owner, group and permissions of the file replaced, where allowed: an
 * owner other than ourselves is given only by the privileged. */
void keep_attributes(int fd, const output_target &target) {
  // Acts only when a regular file is replaced. A full chown is tried first; if it fails, the group
  // alone is set, with -1 leaving the owner unchanged. fchmod runs last, since an ownership change
  // can clear the set-ID bits.
  if (!target.exists || !target.regular) return;
  struct stat info;
  if (fstat(fd, &info) == 0 && (static_cast<long>(info.st_uid) != target.owner ||
                                static_cast<long>(info.st_gid) != target.group)) {
    if (fchown(fd, static_cast<uid_t>(target.owner), static_cast<gid_t>(target.group)) != 0)
      (void)!fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(target.group));
  }
  (void)fchmod(fd, static_cast<mode_t>(target.mode));
}

/* Whether an unnamed file's descriptor can be linked: through /proc. */
bool unnamed_files_possible() {
#if defined(O_TMPFILE)
  // Checked once per process. commit() links an unnamed file through /proc/self/fd, so without it
  // the unnamed route is skipped.
  static const bool possible = access("/proc/self/fd", X_OK) == 0;
  return possible;
#else
  return false;
#endif
}

// Device and inode of the open file, or an invalid identity when fstat fails.
file_identity descriptor_identity(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return {false, 0, 0};
  return {true, static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
}

/* Removes `path` only when it is still the regular file `identity`. */
void remove_if_ours(const std::string &path, const file_identity &identity) {
  // lstat does not follow a link placed at the name. Only a regular file whose device and inode
  // match is unlinked, so a file that someone else put at that name stays.
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  file_identity there{true, static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino)};
  if (same_file_identity(there, identity)) (void)unlink(path.c_str());
}

#endif

}  // namespace

// EDQUOT is tested only where the platform defines it.
bool no_space(int error_number) {
#if defined(EDQUOT)
  if (error_number == EDQUOT) return true;
#endif
  return error_number == ENOSPC;
}

// Windows accepts either separator. For example, "a/b/c" gives "a/b", "/x" gives "/", "x" gives
// ".", and "a/" gives "a".
std::string directory_of(const std::string &path) {
#if defined(_WIN32)
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.rfind('/');
#endif
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void use_named_temporaries(bool named) { named_only.store(named); }

bool named_temporaries() { return named_only.load(); }

// Loads without incrementing, so this call uses up no name.
std::string next_temporary_path(const std::string &directory) {
  return joined(directory, temporary_name(name_sequence.load()));
}

// On Windows, _stat64 follows links itself, and no mode or owner is recorded.
output_target resolve_output(const char *path) {
  output_target target;
  target.path = path;
#if defined(_WIN32)
  struct _stat64 info;
  if (_stat64(path, &info) != 0) return target;
  target.exists = true;
  target.regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  target.directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
  target.identity = path_identity(path);
#else
  /* Follow the links by hand: a dangling one names the file to create. */
  struct stat info;
  // A missing entry returns with exists false; the path is then where a dangling link pointed. At
  // most 40 links are followed: if a 41st link is found at hops == 40, the result is ELOOP.
  for (int hops = 0;; hops++) {
    if (lstat(target.path.c_str(), &info) != 0) return target;
    if (!S_ISLNK(info.st_mode)) break;
    if (hops == 40) {
      target.error_number = ELOOP;
      return target;
    }
    // The buffer is one byte larger than st_size (256 when st_size reports 0). If readlink fills
    // it completely, the link may have grown, so that case is refused as ENAMETOOLONG.
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    ssize_t got = readlink(target.path.c_str(), &link[0], link.size());
    if (got < 0 || static_cast<size_t>(got) >= link.size()) {
      target.error_number = got < 0 ? errno : ENAMETOOLONG;
      return target;
    }
    link.resize(static_cast<size_t>(got));
    // A relative link resolves against the directory holding the link. For example, "/data/out"
    // pointing to "../x/o" becomes "/data/../x/o".
    target.path = link[0] == '/' ? link : joined(directory_of(target.path), link);
  }
  target.exists = true;
  target.regular = S_ISREG(info.st_mode);
  target.directory = S_ISDIR(info.st_mode);
  target.identity = {true, static_cast<unsigned long long>(info.st_dev),
                     static_cast<unsigned long long>(info.st_ino)};
  // The 07777 mask keeps the set-ID and sticky bits along with the permissions.
  target.mode = static_cast<unsigned>(info.st_mode & 07777);
  target.owner = static_cast<long>(info.st_uid);
  target.group = static_cast<long>(info.st_gid);
#endif
  return target;
}

// discard() first, so that reusing an object drops whatever it had staged before.
int staged_output::open(const char *path) {
  discard();
  target_ = resolve_output(path);
  if (target_.error_number != 0) return target_.error_number;
  if (target_.directory) return EISDIR;
  // Taken from the resolved path, so the temporary shares a file system with the file it will be
  // renamed over.
  directory_ = directory_of(target_.path);

#if defined(_WIN32)
  if (target_.exists && !target_.regular) {
    file_ = fopen(target_.path.c_str(), "wb");
    direct_ = file_ != nullptr;
    return file_ != nullptr ? 0 : errno;
  }
  int error_number = 0;
  // Up to name_attempts names are tried. The loop stops at the first error that is not EEXIST.
  for (int attempt = 0; attempt < name_attempts; attempt++) {
    std::string candidate = joined(directory_, temporary_name(name_sequence.fetch_add(1)));
    file_ = create_exclusive(candidate, &error_number);
    if (file_ != nullptr) {
      temporary_ = candidate;
      return 0;
    }
    if (error_number != EEXIST) break;
  }
  // The directory refused a new file but the output exists, so the output is opened and truncated
  // in place.
  if (target_.exists && (error_number == EACCES || error_number == EPERM)) {
    file_ = fopen(target_.path.c_str(), "wb");
    if (file_ != nullptr) {
      direct_ = true;
      return 0;
    }
  }
  return error_number;
#else
  // O_NONBLOCK makes opening a FIFO with no reader fail with ENXIO instead of hanging. The flag is
  // then cleared so that later writes block normally.
  if (target_.exists && !target_.regular) {
    /* Not blocking on a FIFO that nobody reads: that fails with ENXIO. */
    int fd = ::open(target_.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      int error_number = errno;
      (void)close(fd);
      return error_number;
    }
    direct_ = true;
    return 0;
  }
  /* A replacement starts private and takes the old file's mode on commit;
   * a new file gets what the umask leaves of 0666, as fopen would give. */
  unsigned mode = target_.exists ? 0600 : 0666;
  int error_number = 0;
#if defined(O_TMPFILE)
  // If O_TMPFILE is refused (for example, unsupported by the file system), error_number keeps that
  // errno until the named loop overwrites it.
  if (!named_only.load() && unnamed_files_possible()) {
    int fd =
        ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      file_ = fdopen(fd, "wb");
      if (file_ == nullptr) {
        error_number = errno;
        (void)close(fd);
        return error_number;
      }
      // temporary_ stays empty. No name exists, so closing the last descriptor frees the file.
      unnamed_ = true;
      return 0;
    }
    error_number = errno;
  }
#endif
  for (int attempt = 0; attempt < name_attempts; attempt++) {
    std::string candidate = joined(directory_, temporary_name(name_sequence.fetch_add(1)));
    file_ = create_exclusive(candidate, mode, &error_number);
    if (file_ != nullptr) {
      temporary_ = candidate;
      // Recorded so that discard() and commit() remove this name only while it still holds this
      // file.
      staged_ = descriptor_identity(fileno(file_));
      return 0;
    }
    if (error_number != EEXIST) break;
  }
  /* A directory that takes no new file: a writable output is written in
   * place, as the routines themselves would. */
  if (target_.exists &&
      (error_number == EACCES || error_number == EPERM || error_number == EROFS) &&
      access(target_.path.c_str(), W_OK) == 0) {
    // access() checks write permission before the truncating fopen.
    file_ = fopen(target_.path.c_str(), "wb");
    if (file_ != nullptr) {
      direct_ = true;
      return 0;
    }
  }
  return error_number;
#endif
}

// stage is set to "write" before anything can fail. Resetting errno lets a failure that sets none
// be reported as EIO.
int staged_output::commit(const char **stage) {
  *stage = "write";
  if (file_ == nullptr) return EBADF;
  errno = 0;
  // ferror also catches write errors that earlier fwrite calls left latched in the stream.
  if (fflush(file_) != 0 || ferror(file_)) {
    int error_number = errno != 0 ? errno : EIO;
    discard();
    return error_number;
  }
#if !defined(_WIN32)
  // Runs before linking or renaming, so the file never appears at the output path with the private
  // 0600 mode.
  if (!direct_) keep_attributes(fileno(file_), target_);
  if (unnamed_) {
    /* Link the unnamed file into place: straight to the path when nothing
     * is there, else under a temporary name renamed over the old file. */
    *stage = "place";
    std::string self = formatted("/proc/self/fd/%d", fileno(file_));
    // AT_SYMLINK_FOLLOW on the /proc entry resolves to the open file itself. On ENOENT, the link
    // is made from the descriptor with AT_EMPTY_PATH instead.
    auto link_at = [&](const std::string &name) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
      int error_number = errno;
#if defined(AT_EMPTY_PATH)
      if (error_number == ENOENT &&
          linkat(fileno(file_), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
#endif
      return error_number;
    };
    file_identity mine = descriptor_identity(fileno(file_));
    // linkat never replaces an existing entry, so an existing target goes straight to the
    // temporary-and-rename route. An EEXIST from the direct link, meaning something appeared there
    // meanwhile, takes the same route.
    int error_number = target_.exists ? EEXIST : link_at(target_.path);
    if (error_number == EEXIST) {
      for (int attempt = 0; attempt < name_attempts; attempt++) {
        std::string candidate = joined(directory_, temporary_name(name_sequence.fetch_add(1)));
        error_number = link_at(candidate);
        if (error_number == EEXIST) continue;
        if (error_number == 0) {
          error_number = replace_file(candidate, target_.path);
          // The rename failed, so the temporary link is removed, but only while it is still this
          // file.
          if (error_number != 0) remove_if_ours(candidate, mine);
        }
        break;
      }
    }
    if (error_number != 0) {
      discard();
      return error_number;
    }
    /* Linked: the stream's last close changes nothing of the file. */
    (void)fclose(file_);
    file_ = nullptr;
    unnamed_ = false;
    return 0;
  }
#endif
  errno = 0;
  // fclose can still report a late write error, which fails the commit before anything is placed.
  int closed = fclose(file_);
  file_ = nullptr;
  if (closed != 0) {
    int error_number = errno != 0 ? errno : EIO;
    discard();
    return error_number;
  }
  if (direct_) {
    direct_ = false;
    return 0;
  }
  *stage = "place";
  // On failure, discard() removes the temporary and the previous output stays untouched.
  int error_number = replace_file(temporary_, target_.path);
  if (error_number != 0) {
    discard();
    return error_number;
  }
  // Cleared so that a later discard(), including the destructor's, never touches this name again.
  temporary_.clear();
  return 0;
}

// Safe to repeat: every field it checks is reset, so a second call finds nothing left to do.
void staged_output::discard() {
  if (file_ != nullptr) {
    (void)fclose(file_); /* what it held is dropped */
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
#if defined(_WIN32)
    (void)DeleteFileA(temporary_.c_str());
#else
    // Identity check as in remove_if_ours, so a file put at this name by another process stays.
    remove_if_ours(temporary_, staged_);
#endif
    temporary_.clear();
  }
  unnamed_ = false;
  direct_ = false;
}

// Returns 0 and the new directory's path, or an errno. On Windows, EEXIST means every one of
// name_attempts names was taken.
int make_private_directory(const output_target &target, std::string *directory) {
  std::string parent = directory_of(target.path);
#if defined(_WIN32)
  for (int attempt = 0; attempt < name_attempts; attempt++) {
    std::string candidate = joined(parent, temporary_name(name_sequence.fetch_add(1)));
    if (CreateDirectoryA(candidate.c_str(), nullptr) != 0) {
      *directory = candidate;
      return 0;
    }
    int error_number = windows_errno(GetLastError());
    if (error_number != EEXIST) return error_number;
  }
  return EEXIST;
#else
  // mkdtemp replaces the trailing Xs with unique characters and creates the directory with mode
  // 0700.
  std::string pattern = joined(parent, ".qmXXXXXXXX");
  if (mkdtemp(&pattern[0]) == nullptr) return errno;
  *directory = pattern;
  return 0;
#endif
}

// The file is opened with O_NOFOLLOW, so a link at the staged name is never followed. If the open
// fails, the attributes are skipped but the rename still happens.
int place_staged_file(const std::string &staged, const output_target &target) {
#if !defined(_WIN32)
  if (target.exists && target.regular) {
    int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      keep_attributes(fd, target);
      (void)close(fd);
    }
  }
#endif
  return replace_file(staged, target.path);
}

// The file is removed first, since only an empty directory can be removed. lstat keeps a symbolic
// link from being treated as a regular file.
void remove_private_directory(const std::string &directory, const std::string &path) {
#if defined(_WIN32)
  struct _stat64 info;
  if (!path.empty() && _stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG)
    (void)DeleteFileA(path.c_str());
  (void)RemoveDirectoryA(directory.c_str());
#else
  struct stat info;
  if (!path.empty() && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    (void)unlink(path.c_str());
  (void)rmdir(directory.c_str());
#endif
}
