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
 */
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "convert.h"

output_check check_output(FILE *output) {
  struct stat info;
  output_check check = {false, 0, 0};
  if (fstat(fileno(output), &info) != 0) return check;
  check.regular = S_ISREG(info.st_mode);
  check.device = static_cast<unsigned long long>(info.st_dev);
  check.inode = static_cast<unsigned long long>(info.st_ino);
  return check;
}

#if defined(_WIN32)

/* Without inode numbers the identity cannot be confirmed; the regular file
 * that was opened under this name is removed. */
void discard_output(const output_check &check, const char *path) {
  if (check.regular) remove(path);
}

/* Windows reports no inode numbers through stat; identity there needs the
 * volume serial number and file index of an open handle. */
bool output_is_input(FILE *, const char *) { return false; }

#else

namespace {

bool same_regular_file(const struct stat &info, const output_check &check) {
  return S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_dev) == check.device &&
         static_cast<unsigned long long>(info.st_ino) == check.inode;
}

}  // namespace

void discard_output(const output_check &check, const char *path) {
  if (!check.regular) return;
  struct stat info;
  if (lstat(path, &info) != 0) return;
  if (same_regular_file(info, check)) {
    remove(path);
  } else if (S_ISLNK(info.st_mode) && stat(path, &info) == 0 && same_regular_file(info, check)) {
    /* Nothing more can be done if this fails. */
    int ignored = truncate(path, 0);
    (void)ignored;
  }
}

bool output_is_input(FILE *input, const char *output_path) {
  struct stat input_info;
  struct stat output_info;
  if (fstat(fileno(input), &input_info) != 0) return false;
  if (stat(output_path, &output_info) != 0) return false;
  return input_info.st_dev == output_info.st_dev &&
         input_info.st_ino == output_info.st_ino;
}

#endif
