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

/* The batch routines (batch_routines.cpp): registered for R, not exported
 * from the library. */
extern "C" SEXP batch_start(SEXP kind, SEXP inputs, SEXP outputs, SEXP threads);
extern "C" SEXP batch_wait(SEXP handle, SEXP seconds);
extern "C" SEXP batch_stop(SEXP handle);

#endif
