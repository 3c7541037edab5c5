/*
 * dbf2dbc.cpp - the .Call routine that writes a DBC file from a DBF file.
 *
 * The conversion itself (dbc_writer.cpp) knows nothing of R; this routine
 * checks the two arguments, runs it, and reports in R's terms: TRUE, or an
 * R error with a fixed message. Rf_error does not return, so it is called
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
  switch (result.outcome) {
    case DBF2DBC_OK: break;
    case DBF2DBC_OPEN_INPUT: Rf_error("Could not open input file %s", dbf_path);
    case DBF2DBC_OUTPUT_IS_INPUT:
      Rf_error("Refusing to overwrite the input file with the output file %s", dbc_path);
    case DBF2DBC_OPEN_OUTPUT: Rf_error("Could not open output file %s", dbc_path);
    case DBF2DBC_READ_HEADER_SIZE: Rf_error("Could not read DBF header size from %s", dbf_path);
    case DBF2DBC_HEADER_TOO_SHORT:
      Rf_error("DBF header size %d is below 9 bytes, too short to be stored in a DBC file",
               result.detail);
    case DBF2DBC_NO_MEMORY: Rf_error("Memory allocation failed");
    case DBF2DBC_READ_HEADER: Rf_error("Failed to read DBF header");
    case DBF2DBC_WRITE_HEADER: Rf_error("Failed to write DBC header");
    case DBF2DBC_WRITE_PADDING: Rf_error("Failed to write DBC padding");
    case DBF2DBC_COMPRESSION: Rf_error("Compression failed with error code %d", result.detail);
    case DBF2DBC_READ_RECORDS: Rf_error("Could not read DBF file %s", dbf_path);
  }

  SEXP done = Rf_protect(Rf_allocVector(LGLSXP, 1));
  LOGICAL(done)[0] = 1;
  Rf_unprotect(1);
  return done;
}
