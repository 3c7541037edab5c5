/*
 * r_routines.h - the routines that R calls by name, for the files that
 * need R's headers: the .Call routines and the registration table.
 */
#ifndef QUILLMERE_CONVERT_R_ROUTINES_H
#define QUILLMERE_CONVERT_R_ROUTINES_H

#include <Rinternals.h>

#include "../codec/codec.h"
#include "dbc2dbf_routine.h"
#include "dbc_conversions.h"

/* .Call routine: DBF file input_path[0] to DBC file output_path[0].
 * Returns TRUE, or raises an R error with a fixed message. */
extern "C" QUILLMERE_EXPORT SEXP dbf2dbc(SEXP input_path, SEXP output_path);

/* The batch routines (batch_routines.cpp): registered for R, not exported
 * from the library. */
extern "C" SEXP batch_start(SEXP kind, SEXP inputs, SEXP outputs, SEXP threads, SEXP max_bytes);
extern "C" SEXP batch_wait(SEXP handle, SEXP seconds);
extern "C" SEXP batch_stop(SEXP handle);

/* Files as the native side sees them, and outputs staged for writers that
 * open them by name (output_routines.cpp). Registered, not exported. */
extern "C" SEXP quillmere_path_keys(SEXP paths);
extern "C" SEXP quillmere_stage_output(SEXP input, SEXP output);
extern "C" SEXP quillmere_place_output(SEXP file, SEXP directory, SEXP output);
extern "C" SEXP quillmere_discard_output(SEXP directory, SEXP file);
extern "C" SEXP quillmere_named_temporaries(SEXP named);
extern "C" SEXP quillmere_next_temporary(SEXP directory);

/* The headers of DBF or DBC files, one list per file: the schema (with
 * whether its code page agrees with `encoding`, when that is not NULL), or
 * the kind and message of what was wrong. Registered, not exported. */
extern "C" SEXP quillmere_read_headers(SEXP paths, SEXP compressed, SEXP encoding);

/* A planned read of one or more tables (see R/read.R). Registered, not
 * exported. */
extern "C" SEXP quillmere_read_tables(SEXP plan);

/* A chunked read: opened from a plan (an external pointer, or a failure),
 * read a chunk of at most `size` rows at a time (NULL at the end), and
 * closed, which gives the files' reports. Registered, not exported. */
extern "C" SEXP quillmere_open_chunked_read(SEXP plan);
extern "C" SEXP quillmere_read_chunk(SEXP reader, SEXP size);
extern "C" SEXP quillmere_close_chunked_read(SEXP reader);

/* The columns of a data frame measured for writing, and the fields chosen
 * for them; then the table written as a DBF or DBC file (see R/write.R).
 * Registered, not exported. */
extern "C" SEXP quillmere_profile_columns(SEXP request);
extern "C" SEXP quillmere_write_table(SEXP request);

/* The native side's names: outcome kinds with their families and
 * completeness, and the column kinds (r/vocabulary.cpp). Registered, not
 * exported. */
extern "C" SEXP quillmere_vocabulary();

/* One Parquet file from parts written a chunk each (parquet_routines.cpp).
 * Registered, not exported. */
extern "C" SEXP quillmere_parquet_start(SEXP output);
extern "C" SEXP quillmere_parquet_append(SEXP merger, SEXP part);
extern "C" SEXP quillmere_parquet_finish(SEXP merger, SEXP complete);

#endif
