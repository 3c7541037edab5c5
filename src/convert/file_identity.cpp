/*
 * file_identity.cpp - does an output path name the open input file?
 *
 * Opening the output with "wb" truncates it, so a pair of paths that names
 * one file twice would destroy the input before a byte of it was read. The
 * test compares the identity of the open input with that of whatever the
 * output path resolves to (links followed), so any spelling is caught.
 *
 * A failed conversion removes its output only when that output is a
 * regular file: a device, FIFO or socket named as the output (/dev/full,
 * say) is never removed, which as root would delete the device itself. Nor
 * is a symbolic link that the output path went through: the link is the
 * user's, only the file behind it was written.
 *
 * Identity is the device and inode number on POSIX systems. On Windows
 * stat gives every file inode 0, which would make any two files on a drive
 * the same; there a handle's volume serial number and file index serve,
 * the handle opened with no access rights so that a file in use by anyone
 * still opens.
 */
#include "windows_api.h"

#include "file_identity.h"
#include "output_discarding.h"

bool same_file_identity(const file_identity &a, const file_identity &b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

bool output_is_input(FILE *input, const char *output_path) {
  return same_file_identity(stream_identity(input), path_identity(output_path));
}

#if defined(_WIN32)

namespace {

constexpr file_identity unknown = {false, 0, 0};
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

file_identity identity_from(const BY_HANDLE_FILE_INFORMATION &info) {
  return {true, info.dwVolumeSerialNumber,
          static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

HANDLE stream_handle(FILE *stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool handle_info(HANDLE handle, BY_HANDLE_FILE_INFORMATION *info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, info) != 0;
}

/* What `path` names, opened for its attributes only; with
 * FILE_FLAG_OPEN_REPARSE_POINT in `flags`, a symbolic link itself rather
 * than its target. Directories open too (backup semantics). */
bool named_info(const char *path, DWORD flags, BY_HANDLE_FILE_INFORMATION *info) {
  HANDLE handle = CreateFileA(path, 0, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  bool got = handle_info(handle, info);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return got;
}

}  // namespace

file_identity stream_identity(FILE *stream) {
  BY_HANDLE_FILE_INFORMATION info;
  return handle_info(stream_handle(stream), &info) ? identity_from(info) : unknown;
}

file_identity path_identity(const char *path) {
  BY_HANDLE_FILE_INFORMATION info;
  return named_info(path, 0, &info) ? identity_from(info) : unknown;
}

/* Regular: a file on disk, not a directory, a device (NUL, CON) or a pipe. */
output_check check_output(FILE *output) {
  output_check check = {false, unknown};
  HANDLE handle = stream_handle(output);
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle_info(handle, &info)) return check;
  check.regular = GetFileType(handle) == FILE_TYPE_DISK &&
                  (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  check.written = identity_from(info);
  return check;
}

void discard_output(const output_check &check, const char *path) {
  if (!check.regular) return;
  BY_HANDLE_FILE_INFORMATION info;
  if (!named_info(path, FILE_FLAG_OPEN_REPARSE_POINT, &info)) return;
  if (same_file_identity(identity_from(info), check.written)) {
    (void)remove(path);
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
             same_file_identity(path_identity(path), check.written)) {
    /* Nothing more can be done if this fails. */
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, share_all, nullptr, TRUNCATE_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

#else

namespace {

file_identity stat_identity(const struct stat &info) {
  return {true, static_cast<unsigned long long>(info.st_dev),
          static_cast<unsigned long long>(info.st_ino)};
}

bool same_regular_file(const struct stat &info, const output_check &check) {
  return S_ISREG(info.st_mode) && same_file_identity(stat_identity(info), check.written);
}

}  // namespace

file_identity stream_identity(FILE *stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return {false, 0, 0};
  return stat_identity(info);
}

file_identity path_identity(const char *path) {
  struct stat info;
  if (stat(path, &info) != 0) return {false, 0, 0};
  return stat_identity(info);
}

output_check check_output(FILE *output) {
  struct stat info;
  output_check check = {false, {false, 0, 0}};
  if (fstat(fileno(output), &info) != 0) return check;
  check.regular = S_ISREG(info.st_mode);
  check.written = stat_identity(info);
  return check;
}

void discard_output(const output_check &check, const char *path) {
  if (!check.regular) return;
  struct stat info;
  if (lstat(path, &info) != 0) return;
  if (same_regular_file(info, check)) {
    (void)remove(path);
  } else if (S_ISLNK(info.st_mode) && stat(path, &info) == 0 && same_regular_file(info, check)) {
    /* Nothing more can be done if this fails. */
    int ignored = truncate(path, 0);
    (void)ignored;
  }
}

#endif
