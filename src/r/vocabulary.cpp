/*
 * vocabulary.cpp - the .Call routine that hands R the native side's names:
 * the outcome kinds, with their families and whether an output that ends
 * so is whole (common/outcomes.h), and the column kinds in their order
 * (dbf/column_kinds.h). R reads it once and derives its condition classes
 * and column codes from it.
 *
 *   quillmere_vocabulary()  list(outcomes = data.frame(kind, family,
 *       complete), column_kinds = character)
 */
#include <cpp11/R.hpp>
#define CPP11_PARTIAL
#include <cpp11/declarations.hpp>
#include <cpp11/integers.hpp>
#include <cpp11/list.hpp>
#include <cpp11/logicals.hpp>
#include <cpp11/strings.hpp>

#include "../common/outcomes.h"
#include "../convert/r_routines.h"
#include "../dbf/column_kinds.h"

extern "C" SEXP quillmere_vocabulary() {
  BEGIN_CPP11
  const R_xlen_t n = static_cast<R_xlen_t>(outcome_kind_count);
  cpp11::writable::strings kind(n);
  cpp11::writable::strings family(n);
  cpp11::writable::logicals complete(n);
  for (R_xlen_t i = 0; i < n; i++) {
    outcome_kind k = static_cast<outcome_kind>(i);
    kind[i] = outcome_name(k);
    const char *group = outcome_family(k);
    SET_STRING_ELT(family, i, group == nullptr ? NA_STRING : cpp11::safe[Rf_mkChar](group));
    complete[i] = outcome_complete(k) ? TRUE : FALSE;
  }
  cpp11::writable::list outcomes({kind, family, complete});
  outcomes.names() = {"kind", "family", "complete"};
  outcomes.attr("class") = "data.frame";
  outcomes.attr("row.names") = cpp11::writable::integers({NA_INTEGER, -static_cast<int>(n)});

  cpp11::writable::strings columns(dbf::column_kinds);
  for (int i = 0; i < dbf::column_kinds; i++) columns[i] = dbf::column_kind_names[i];

  cpp11::writable::list vocabulary({outcomes, columns});
  vocabulary.names() = {"outcomes", "column_kinds"};
  return vocabulary;
  END_CPP11
}
