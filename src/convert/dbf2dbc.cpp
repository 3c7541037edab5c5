/*
 * dbf2dbc.cpp - the .Call routine that writes a DBC file from a DBF file.
 *
 * The conversion itself (dbc_writer.cpp) knows nothing of R; this routine
 * checks the two arguments, runs it, and reports in R's terms: TRUE, or an
 * R error with the conversion's message (dbf2dbc_message, which the batch
 * pool reports too). Rf_error does not return, so it is called
 * only after the conversion has closed its files and freed its buffer, and
 * with no C++ object alive that would need destroying.
 */
#include "r_routines.h"

namespace {

/* The conversion reads the first string of each argument: anything else
 * would be undefined behaviour, so it is refused here. */
void check_path_argument(SEXP path, const char *name) {
  if (TYPEOF(path) != STRSXP || XLENGTH(path) < 1 || STRING_ELT(path, 0) == NA_STRING) {
    Rf_error("Argument %s must be a character vector whose first string is not NA", name);
  }
}

}  // namespace

extern "C" SEXP dbf2dbc(SEXP input_path, SEXP output_path) {
  check_path_argument(input_path, "input_path");
  check_path_argument(output_path, "output_path");
  const char *dbf_path = R_CHAR(STRING_ELT(input_path, 0));
  const char *dbc_path = R_CHAR(STRING_ELT(output_path, 0));

  dbf2dbc_result result = write_dbc_file(dbf_path, dbc_path);
  if (result.outcome != DBF2DBC_OK) {
    /* A plain array: nothing here needs destroying when Rf_error jumps. */
    char text[dbf2dbc_message_capacity];
    dbf2dbc_message(result, dbf_path, dbc_path, text);
    Rf_error("%s", text);
  }

  SEXP done = Rf_protect(Rf_allocVector(LGLSXP, 1));
  LOGICAL(done)[0] = 1;
  Rf_unprotect(1);
  return done;
}
