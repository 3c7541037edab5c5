/*
 * cpp11_glue.h - the parts of cpp11 the R glue uses: unwind protection,
 * the safe calls into R, and its error handling around .Call routines.
 * Development builds take cpp11's headers as system headers
 * (tools/dev-Makevars), so that warnings judge this package's code alone.
 */
#ifndef QUILLMERE_CONVERT_CPP11_GLUE_H
#define QUILLMERE_CONVERT_CPP11_GLUE_H

#include <cpp11/declarations.hpp>
#include <cpp11/protect.hpp>
#include <cpp11/sexp.hpp>

#endif
