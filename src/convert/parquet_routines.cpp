/*
 * parquet_routines.cpp - the .Call routines through which dbc2parquet()
 * builds one Parquet file from the parts nanoparquet writes, a chunk each
 * (see src/parquet/parts.h).
 *
 *   quillmere_parquet_start(output)  opens the output: an external
 *       pointer to the merge, whose finalizer closes the file should R
 *       drop it unfinished.
 *   quillmere_parquet_append(merger, part)  appends the part's data and
 *       keeps its row groups; R removes the part.
 *   quillmere_parquet_finish(merger, complete)  writes the footer and
 *       closes the output, or (complete FALSE) only closes it, leaving an
 *       incomplete file for R to remove; either way the merge is over,
 *       and closing one that is over (or NULL) does nothing.
 *
 * Failures are R errors whose messages name the file. The only calls into
 * R that can jump go through cpp11::safe.
 */
#include "cpp11_glue.h"

#include <Rinternals.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "../parquet/parts.h"
#include "r_routines.h"

namespace {

std::string path_argument(SEXP x, const char *name) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING)
    throw std::invalid_argument(std::string(name) + " must be one string, not NA");
  return CHAR(STRING_ELT(x, 0));
}

void finalize_merger(SEXP pointer) {
  delete static_cast<parquet::part_merger *>(R_ExternalPtrAddr(pointer));
  R_ClearExternalPtr(pointer);
}

parquet::part_merger *merger_of(SEXP pointer) {
  if (TYPEOF(pointer) != EXTPTRSXP) throw std::invalid_argument("not a Parquet merge");
  auto *merger = static_cast<parquet::part_merger *>(R_ExternalPtrAddr(pointer));
  if (merger == nullptr) throw std::invalid_argument("the Parquet merge is over");
  return merger;
}

}  // namespace

extern "C" SEXP quillmere_parquet_start(SEXP output) {
  BEGIN_CPP11
  auto merger = std::make_unique<parquet::part_merger>(path_argument(output, "output"));
  cpp11::sexp pointer = cpp11::safe[R_MakeExternalPtr](merger.get(), R_NilValue, R_NilValue);
  cpp11::safe[R_RegisterCFinalizerEx](pointer, finalize_merger, TRUE);
  (void)merger.release(); /* the pointer owns it now */
  return pointer;
  END_CPP11
}

extern "C" SEXP quillmere_parquet_append(SEXP merger, SEXP part) {
  BEGIN_CPP11
  merger_of(merger)->append(path_argument(part, "part"));
  return R_NilValue;
  END_CPP11
}

extern "C" SEXP quillmere_parquet_finish(SEXP merger, SEXP complete) {
  BEGIN_CPP11
  bool write_footer = TYPEOF(complete) == LGLSXP && XLENGTH(complete) == 1 &&
                      LOGICAL(complete)[0] != NA_LOGICAL && LOGICAL(complete)[0] != 0;
  /* Closing what is closed (or never opened) is nothing: R's exit
   * handlers close whatever state they find. */
  if (!write_footer && (TYPEOF(merger) != EXTPTRSXP || R_ExternalPtrAddr(merger) == nullptr))
    return R_NilValue;
  /* Over whatever happens: the pointer lets go first. */
  std::unique_ptr<parquet::part_merger> owned(merger_of(merger));
  R_ClearExternalPtr(merger);
  if (write_footer) owned->finish();
  return R_NilValue;
  END_CPP11
}
