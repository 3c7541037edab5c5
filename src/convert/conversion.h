/*
 * conversion.h - one file converted as R's functions convert it, with an
 * outcome that says exactly what happened.
 *
 * The .C and .Call routines keep their own behaviour for callers that use
 * them; R's functions go through convert_file instead, which adds what a
 * user needs of a conversion: an input that is not a regular file is
 * refused before it is opened, the output is staged (staged_output.h) and
 * appears only complete, an expansion is bounded by what its DBF header
 * promises, a stop asked from another thread takes effect within a block,
 * and every outcome comes back as a kind from one table, the path it is
 * about, the system's text and a message composed here once. Nothing here
 * knows of R, so a conversion may run on any thread.
 */
#ifndef QUILLMERE_CONVERT_CONVERSION_H
#define QUILLMERE_CONVERT_CONVERSION_H

#include <limits.h>
#include <stdint.h>

#include <string>

#include "job_control.h"

enum class conversion_kind { expand_dbc, compress_dbf };

/* What ended a conversion. The names are those of R's condition classes
 * (quillmere_<name>_error): see outcome_kind_name. */
enum class outcome_kind {
  done,         /* the output is complete (perhaps with warnings) */
  missing,      /* the input does not exist */
  not_regular,  /* the input is a directory, device, FIFO or socket */
  unreadable,   /* the input could not be opened or read */
  header,       /* the input's header cannot be read or stored */
  not_table,    /* the input is no table: its first bytes are no table's header */
  truncated,    /* the compressed data ends before its end code */
  corrupt,      /* the compressed data is invalid */
  oversized,    /* the expansion would pass the caller's limit */
  same_file,    /* the output is the input itself */
  unwritable,   /* the output could not be created or put in place */
  disk_full,    /* no space left (or quota exceeded) while writing */
  write_failed, /* another failure to write the output */
  no_memory,
  stopped /* a stop was asked before the output was complete */
};

const char *outcome_kind_name(outcome_kind kind);

/* dbc2dbf's status for outcomes its routine has no status for. */
constexpr int no_status = INT_MIN;

/* No limit on an expansion's output but the stream's own. */
constexpr uint64_t no_size_limit = UINT64_MAX;

struct conversion_outcome {
  outcome_kind kind = outcome_kind::done;
  /* dbc2dbf: the status its .C routine gives for the same outcome (-8 for
   * unused bytes), no_status for outcomes it has none for; dbf2dbc: 0, or
   * no_status on failure. */
  int status = 0;
  std::string path;    /* the file the outcome is about */
  std::string system;  /* the system's text for the failure, or empty */
  std::string message; /* composed once, naming the file; empty when fine */
  /* Warnings of a complete output: unused bytes after the stream, and an
   * expansion whose size is not the one its header promises. */
  bool unused_warning = false;
  bool size_warning = false;
  uint64_t unused_bytes = 0;
  uint64_t promised_bytes = 0;
  uint64_t output_bytes = 0; /* of a complete output */

  bool complete() const { return kind == outcome_kind::done; }
};

/* A failed outcome about `path`, with the system's text for error_number
 * (none for 0). */
conversion_outcome conversion_failure(outcome_kind kind, int status, const std::string &path,
                                      int error_number, std::string message);

/* Converts `input` to `output`. Under a job_control (which may be null) a
 * stop ends the conversion within a block of the codec. An expansion that
 * would write more than `max_bytes` (header included) is stopped as
 * oversized. */
conversion_outcome convert_file(conversion_kind kind, const char *input, const char *output,
                                const job_control *control, uint64_t max_bytes = no_size_limit);

#endif
