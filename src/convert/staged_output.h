/*
 * staged_output.h - output files that appear at their paths only complete.
 *
 * A conversion or a table writer writes its output to a file that nobody
 * can see under the output's name until it is complete, so that a failure,
 * an interrupt or a killed process never leaves a partial file there and
 * never costs the file that was there before.
 *
 * On Linux the file is made unnamed (O_TMPFILE) in the output's directory
 * and linked into place once complete: a process killed by any signal
 * leaves nothing at all. Elsewhere, and on file systems without unnamed
 * files, it is a hidden file with a short name of its own (never derived
 * from the output's name, so never over the system's limit), created
 * exclusively and never through a link (O_EXCL and O_NOFOLLOW, CREATE_NEW
 * on Windows), and renamed over the output; a failure removes it.
 *
 * The output path may be a symbolic link, live or dangling: the file it
 * leads to is written and the link stays. A replaced file keeps its
 * permissions, and its owner and group where this process may set them.
 * An existing output that is not a regular file (a device such as
 * /dev/null, a FIFO) is written directly, as a rename would replace the
 * node itself; so is a writable file in a directory where no new file can
 * be made. Nothing here knows of R.
 */
#ifndef QUILLMERE_CONVERT_STAGED_OUTPUT_H
#define QUILLMERE_CONVERT_STAGED_OUTPUT_H

#include <stdio.h>

#include <string>

#include "file_identity.h"

/* What an output path leads to, symbolic links followed (dangling ones
 * too, to the path they name). */
struct output_target {
  std::string path;     /* the file to create or replace */
  bool exists = false;  /* something is there */
  bool regular = false; /* and it is a regular file */
  bool directory = false;
  file_identity identity{false, 0, 0};
  unsigned mode = 0; /* permission bits of the file replaced */
  long owner = -1;
  long group = -1;
  int error_number = 0; /* the links could not be followed (ELOOP, ...) */
};

output_target resolve_output(const char *path);

class staged_output {
 public:
  staged_output() = default;
  ~staged_output() { discard(); }
  staged_output(const staged_output &) = delete;
  staged_output &operator=(const staged_output &) = delete;

  /* Prepares the file that will become `path`: 0, or the errno of the
   * failure (EISDIR for a directory). */
  int open(const char *path);

  /* Open for writing in binary mode from open() to commit() or discard(). */
  FILE *stream() const { return file_; }

  /* Writes out what the stream holds and puts the file at its path: 0, or
   * the errno of the step that failed (`stage` then names it: "write" or
   * "place"), the output left as it was. */
  int commit(const char **stage);

  /* Closes the stream and removes what was staged; safe to call again. */
  void discard();

  const output_target &target() const { return target_; }

 private:
  output_target target_;
  std::string directory_;
  std::string temporary_; /* a named temporary file, else empty */
  file_identity staged_{false, 0, 0};
  FILE *file_ = nullptr;
  bool unnamed_ = false; /* an O_TMPFILE file */
  bool direct_ = false;  /* writing the output itself */
};

/* A private directory beside the output `target` (mode 0700, made with
 * mkdtemp), for writers that must open a file by name: 0 or errno. */
int make_private_directory(const output_target &target, std::string *directory);

/* Moves `staged` (a file in a private directory) to the target, with the
 * permissions and owner of the file it replaces: 0 or errno. */
int place_staged_file(const std::string &staged, const output_target &target);

/* Removes `path` when it is a regular file, then the private directory. */
void remove_private_directory(const std::string &directory, const std::string &path);

/* For tests of the portable route: named temporary files instead of
 * unnamed ones (on Linux), for the whole process. */
void use_named_temporaries(bool named);
bool named_temporaries();

/* The name that the next named temporary file would take first in
 * `directory` (the whole path); the names follow a sequence of the
 * process, and a name already taken is skipped. */
std::string next_temporary_path(const std::string &directory);

/* A write failed for want of room: the disk is full or a quota reached. */
bool no_space(int error_number);

/* The directory part of a path, "." when it has none. */
std::string directory_of(const std::string &path);

#endif
