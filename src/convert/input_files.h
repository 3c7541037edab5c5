/*
 * input_files.h - what an input path names, asked before it is opened.
 *
 * Opening a FIFO for reading blocks until someone writes to it, and a
 * device such as /dev/urandom never ends, so a reader asks first and
 * refuses anything that is not a regular file, with a message that says
 * what it is. Sizes are 64-bit on every platform. Once open, an input
 * reads ahead in large pieces.
 */
#ifndef QUILLMERE_CONVERT_INPUT_FILES_H
#define QUILLMERE_CONVERT_INPUT_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>

enum class input_kind { regular, missing, directory, other, unknown };

struct input_check {
  input_kind kind;
  int error_number; /* for missing and unknown: what stat() said */
};

/* What `path` names, links followed. */
input_check check_input(const char *path);

/* "Cannot read 'path': ..." for anything but a regular file; empty for one. */
std::string input_refusal(const input_check &check, const char *path);

/* The size of what `path` names (links followed), or -1 when the system
 * cannot say; never opens it. */
int64_t path_size(const char *path);

/* The size of an open file in bytes, or -1 when the system cannot say. */
int64_t open_file_size(FILE *file);

/* Where an open file's reads stand, in 64 bits, or -1 on failure. */
int64_t open_file_position(FILE *file);

/* Moves an open file's reads to `offset`, in 64 bits; false on failure. */
bool seek_to(FILE *file, uint64_t offset);

/* Gives a stream just opened for reading a buffer of collected_piece_size,
 * so that the codec's 4096-byte reads do not each cost a system call.
 * Returns the buffer, to be freed only once the stream is closed; null when
 * there was no memory for it or the stream refused it, and the stream then
 * keeps its own, which is as good. */
char *start_reading_ahead(FILE *input);

#endif
