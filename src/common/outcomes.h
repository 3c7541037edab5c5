/*
 * outcomes.h - the one list of how a call on a file can end.
 *
 * Every outcome that the native side reports (a conversion's, a table
 * read's or write's) is one of these kinds. R raises each as a condition
 * of class quillmere_<name>_error (or _warning), under its family's class
 * where it has one, and takes the names, families and completeness from
 * here (quillmere_vocabulary), so that they are written once.
 *
 * Where in a call a failure happened is another matter: the steps of a
 * conversion are its own (convert/conversion.h), and the fixed statuses of
 * the .C routine come from them.
 */
#ifndef QUILLMERE_COMMON_OUTCOMES_H
#define QUILLMERE_COMMON_OUTCOMES_H

#include <stddef.h>

enum class outcome_kind {
  done,         /* the output or the table is whole */
  unused_bytes, /* whole, and bytes follow the compressed stream */
  size,         /* a stream that expands to other than the records its header promises */
  missing,      /* the input does not exist */
  not_regular,  /* the input is a directory, device, FIFO or socket */
  unreadable,   /* the input could not be opened or read */
  header,       /* the input's header does not add up, or cannot be stored */
  not_table,    /* no table at all: its first bytes are no table's header */
  changed,      /* the header is not the one the read was planned from */
  truncated,    /* the data ends before its end */
  corrupt,      /* the compressed data is invalid */
  oversized,    /* the expansion would pass the caller's limit */
  encoding,     /* text that is not valid in the encoding */
  same_file,    /* the output is the input itself */
  unwritable,   /* the output could not be created or put in place */
  disk_full,    /* no space left (or a quota reached) while writing */
  write_failed, /* another failure to write the output */
  memory,       /* more than R or the machine can hold */
  stopped,      /* a stop was asked before the call was done */
  argument,     /* the call asks for what the file cannot give */
  limit,        /* more than a DBF file can hold */
  internal      /* a fault of this library */
};

constexpr size_t outcome_kind_count = static_cast<size_t>(outcome_kind::internal) + 1;

/* The name R's classes carry. */
const char *outcome_name(outcome_kind kind);

/* The kind's family, for one handler to take them all ("unreadable",
 * "header", "output"), or null. */
const char *outcome_family(outcome_kind kind);

/* Whether an output that ends so is whole: a success, perhaps with a
 * warning. A read that meets `size` gives no table all the same, since its
 * records are out of place; a conversion's output of that size is the
 * whole stream, with a warning. */
bool outcome_complete(outcome_kind kind);

#endif
