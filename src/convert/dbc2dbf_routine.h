/*
 * dbc2dbf_routine.h - the .C routine that expands a DBC file, and the
 * statuses it stores: callers compare them, so they never change.
 */
#ifndef QUILLMERE_CONVERT_DBC2DBF_ROUTINE_H
#define QUILLMERE_CONVERT_DBC2DBF_ROUTINE_H

#include "../codec/codec.h"
#include "exported_helpers.h"

/* status[0] after dbc2dbf: 0, one of these, or a failing result of blast. */
enum dbc_status {
  DBC_OK = 0,
  DBC_OPEN_INPUT = -1,
  DBC_CREATE_OUTPUT = -2,
  DBC_SEEK_HEADER = -3,
  DBC_READ_HEADER_SIZE = -4,
  DBC_READ_HEADER = -5,
  DBC_WRITE_HEADER = -6,
  DBC_SEEK_STREAM = -7,
  DBC_UNUSED_INPUT = -8, /* the DBF is complete, but bytes followed the stream */
  DBC_NO_MEMORY = -9
};

/* .C routine: DBC file input_path[0] to DBF file output_path[0]. Stores a
 * dbc_status in status[0] and, for any status but 0, a message in
 * message[0] (at least message_capacity bytes of storage). */
extern "C" QUILLMERE_EXPORT void dbc2dbf(char **input_path, char **output_path, int *status,
                                         char **message);

#endif
