/*
 * output_discarding.h - what a failed DBF-to-DBC conversion may do with
 * its output: only a regular file is ever discarded, and only the very
 * file that was written (file_identity.cpp).
 */
#ifndef QUILLMERE_CONVERT_OUTPUT_DISCARDING_H
#define QUILLMERE_CONVERT_OUTPUT_DISCARDING_H

#include <stdio.h>

#include "file_identity.h"

/* Judged from the open stream, before it is closed. */
struct output_check {
  bool regular;
  file_identity written;
};

output_check check_output(FILE *output);

/* After the output was closed: removes `path` when it still names the
 * regular file that was written. When it names that file through a
 * symbolic link, the link stays and the file is emptied instead, so that
 * no partial output remains. Devices, FIFOs and other files are left
 * alone. */
void discard_output(const output_check &check, const char *path);

#endif
