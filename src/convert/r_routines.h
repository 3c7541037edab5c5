/*
 * r_routines.h - the routines that R calls by name, for the files that
 * need R's headers: the .Call routines and the registration table.
 */
#ifndef QUILLMERE_CONVERT_R_ROUTINES_H
#define QUILLMERE_CONVERT_R_ROUTINES_H

#include <Rinternals.h>

#include "convert.h"

/* .Call routine: DBF file input_path[0] to DBC file output_path[0].
 * Returns TRUE, or raises an R error with a fixed message. */
extern "C" QUILLMERE_EXPORT SEXP dbf2dbc(SEXP input_path, SEXP output_path);

/* The headers of DBF or DBC files, one list per file: the schema (with
 * whether its code page agrees with `encoding`, when that is not NULL), or
 * the kind and message of what was wrong. Registered, not exported. */
extern "C" SEXP quillmere_read_headers(SEXP paths, SEXP compressed, SEXP encoding);

/* A planned read of one or more tables (see R/read.R). Registered, not
 * exported. */
extern "C" SEXP quillmere_read_tables(SEXP plan);

/* The columns of a data frame measured for writing, and the fields chosen
 * for them; then the table written as a DBF or DBC file (see R/write.R).
 * Registered, not exported. */
extern "C" SEXP quillmere_profile_columns(SEXP spec);
extern "C" SEXP quillmere_write_table(SEXP spec);

#endif
