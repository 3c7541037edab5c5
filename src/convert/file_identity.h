/*
 * file_identity.h - what tells one file from another, so that an output
 * path that names the open input (through any spelling, link or hard
 * link) is refused before "wb" could truncate it.
 */
#ifndef QUILLMERE_CONVERT_FILE_IDENTITY_H
#define QUILLMERE_CONVERT_FILE_IDENTITY_H

#include <stdio.h>

/* The device and inode number on POSIX systems. Windows' stat reports
 * inode 0 for every file, so there it is the volume serial number and file
 * index of an open handle. `known` is false when the file could not be
 * examined, as for a path that names nothing. */
struct file_identity {
  bool known;
  unsigned long long volume;
  unsigned long long index;
};

/* The file an open stream reads or writes. */
file_identity stream_identity(FILE *stream);

/* The file a path names, links followed. */
file_identity path_identity(const char *path);

/* Both known and the same file. */
bool same_file_identity(const file_identity &a, const file_identity &b);

/* True when `output_path` names the file that `input` has open. False
 * when it names nothing yet. */
bool output_is_input(FILE *input, const char *output_path);

#endif
