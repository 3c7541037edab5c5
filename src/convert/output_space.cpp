/*
 * output_space.cpp - reserving an output's room with fallocate, which
 * leaves the size alone (FALLOC_FL_KEEP_SIZE), and giving back what was
 * not written with ftruncate to the size already there: ext4 and XFS free
 * the blocks past the end then, though the size does not change.
 */
#include "output_space.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

reserved_space reserve_output_space(FILE *output, uint64_t offset, uint64_t length) {
  reserved_space space;
#if defined(__linux__)
  if (length < min_reserved_length || offset + length < offset) return space;
  const int descriptor = fileno(output);
  struct stat info;
  if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return space;
  /* Even a failed call may have reserved part of the room: it is given
   * back all the same. */
  const int reserved = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                                 static_cast<off_t>(length));
  static_cast<void>(reserved);
  space.descriptor = descriptor;
  space.end = offset + length;
#else
  (void)output;
  (void)offset;
  (void)length;
#endif
  return space;
}

void release_output_space(reserved_space *space) {
#if defined(__linux__)
  if (space->descriptor < 0) return;
  struct stat info;
  if (fstat(space->descriptor, &info) == 0 && static_cast<uint64_t>(info.st_size) < space->end) {
    /* Should it fail, the room stays reserved: disk held, nothing lost. */
    const int truncated = ftruncate(space->descriptor, info.st_size);
    static_cast<void>(truncated);
  }
#endif
  space->descriptor = -1;
  space->end = 0;
}
