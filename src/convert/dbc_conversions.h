/*
 * dbc_conversions.h - the conversions behind the .C routine dbc2dbf and
 * the .Call routine dbf2dbc, without R.
 *
 * Each core opens, converts and closes, then returns an outcome that says
 * which step ended it; the routine only turns that into its own terms (a
 * status and a message, or TRUE and an R error), so the batch pool and the
 * tests can run the same cores. Both have released every file and buffer
 * by the time they return.
 */
#ifndef QUILLMERE_CONVERT_DBC_CONVERSIONS_H
#define QUILLMERE_CONVERT_DBC_CONVERSIONS_H

#include <stddef.h>
#include <stdint.h>

#include "job_control.h"

/* How a DBC-to-DBF conversion ended. The DBF is never removed: what was
 * written before a failure stays for the caller to judge. */
enum dbc2dbf_outcome {
  DBC2DBF_OK = 0,
  DBC2DBF_OPEN_INPUT,
  DBC2DBF_OUTPUT_IS_INPUT, /* the DBF path names the DBC itself */
  DBC2DBF_CREATE_OUTPUT,
  DBC2DBF_SEEK_HEADER,
  DBC2DBF_READ_HEADER_SIZE, /* no 2 bytes at offset 8 */
  DBC2DBF_NO_MEMORY,        /* the header buffer: detail is H */
  DBC2DBF_READ_HEADER,      /* fewer than H bytes */
  DBC2DBF_WRITE_HEADER,
  DBC2DBF_SEEK_STREAM,
  DBC2DBF_DECOMPRESSION, /* detail is the decoder's status */
  DBC2DBF_UNUSED_INPUT   /* complete, but `unused` bytes follow the stream */
};

struct dbc2dbf_result {
  dbc2dbf_outcome outcome;
  int detail;
  int error_number;  /* errno of the failed step */
  bool stream_error; /* its stream's error indicator was set */
  uint64_t unused;
};

/* The whole DBC-to-DBF conversion; under a job_control a stop fails it as
 * a failed write does, leaving what was written. */
dbc2dbf_result expand_dbc_file(const char *dbc_path, const char *dbf_path,
                               const job_control *control = nullptr);

/* The dbc_status the .C routine stores for `result`. */
int dbc2dbf_status(const dbc2dbf_result &result);

/* Its message, into `buffer` of message_capacity bytes (set_error's
 * bounds); untouched for DBC2DBF_OK, which has none. */
void dbc2dbf_message(const dbc2dbf_result &result, const char *dbc_path, const char *dbf_path,
                     char *buffer);

/* How a DBF-to-DBC conversion ended. */
enum dbf2dbc_outcome {
  DBF2DBC_OK = 0,
  DBF2DBC_OPEN_INPUT,       /* the DBF could not be opened */
  DBF2DBC_OUTPUT_IS_INPUT,  /* the DBC path names the DBF itself */
  DBF2DBC_OPEN_OUTPUT,      /* the DBC could not be created */
  DBF2DBC_READ_HEADER_SIZE, /* no 2 bytes at offset 8 */
  DBF2DBC_HEADER_TOO_SHORT, /* header length below 9: detail is H */
  DBF2DBC_NO_MEMORY,        /* the header buffer */
  DBF2DBC_READ_HEADER,      /* fewer than H bytes */
  DBF2DBC_WRITE_HEADER,
  DBF2DBC_WRITE_PADDING,
  DBF2DBC_COMPRESSION, /* detail is the codec's status; DBC discarded */
  DBF2DBC_READ_RECORDS /* a read error after the header; DBC discarded */
};

struct dbf2dbc_result {
  dbf2dbc_outcome outcome;
  int detail;
};

/* The whole DBF-to-DBC conversion. Under a job_control a stop fails it as
 * a failed write does (the DBC removed). */
dbf2dbc_result write_dbc_file(const char *dbf_path, const char *dbc_path,
                              const job_control *control = nullptr);

/* Room for any message of dbf2dbc_message: two paths and a sentence. */
constexpr size_t dbf2dbc_message_capacity = 8192;

/* The message the .Call routine raises for `result` (empty for success),
 * into `buffer` of dbf2dbc_message_capacity bytes. */
void dbf2dbc_message(const dbf2dbc_result &result, const char *dbf_path, const char *dbc_path,
                     char *buffer);

/* The text for a failing result of blast, as the conversions report it. */
const char *decoder_text(int result);

#endif
