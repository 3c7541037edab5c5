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
 * say) is never removed, which as root would delete the device itself.
 */
#include <sys/stat.h>

#include "convert.h"

bool is_regular_file(FILE *stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return false;
  return S_ISREG(info.st_mode);
}

#if defined(_WIN32)

/* Windows reports no inode numbers through stat; identity there needs the
 * volume serial number and file index of an open handle. */
bool output_is_input(FILE *, const char *) { return false; }

#else

bool output_is_input(FILE *input, const char *output_path) {
  struct stat input_info;
  struct stat output_info;
  if (fstat(fileno(input), &input_info) != 0) return false;
  if (stat(output_path, &output_info) != 0) return false;
  return input_info.st_dev == output_info.st_dev &&
         input_info.st_ino == output_info.st_ino;
}

#endif
