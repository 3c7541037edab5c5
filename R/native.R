# What R and the native side agree on: the vocabulary of outcomes and of
# column kinds, which the native side defines and R reads once per session,
# and the constructors of the lists that R hands to native routines, so
# that each routine reads one known shape.

the <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  the$vocabulary <- .Call(C_quillmere_vocabulary)
  invisible()
}

# The kinds of outcome (`outcomes`: `kind`, the stem of the condition
# classes; `family`, the class of the group it belongs to, NA for none;
# `complete`, whether an output with that outcome is whole) and the
# column kinds, in the order of their codes (`column_kinds`).
vocabulary <- function() {
  if (is.null(the$vocabulary)) the$vocabulary <- .Call(C_quillmere_vocabulary)
  the$vocabulary
}

# The family of each kind, NA for none (and for kinds that R alone names,
# such as "argument" or "batch").
kind_families <- function(kinds) {
  outcomes <- vocabulary()$outcomes
  unname(outcomes$family[match(kinds, outcomes$kind)])
}

# The code of a column kind, by its name in the vocabulary.
kind_code <- function(name) {
  code <- match(name, vocabulary()$column_kinds) - 1L
  if (anyNA(code)) stop(sprintf("no column kind %s", quoted(name[is.na(code)])))
  code
}

# What R makes of each kind of column the reader gives, by the kind's name
# in the vocabulary: how messages call it, the `col_types` name and letter
# that ask for it, the vector R holds it in, its bytes a row, and its
# Parquet type.
column_facts <- list(
  kind = c("text", "integer", "double", "logical", "date", "datetime"),
  label = c("text", "integer", "double", "logical", "date", "date-time"),
  col_type = c("character", "integer", "double", "logical", "Date", "POSIXct"),
  letter = c("c", "i", "d", "l", "D", "T"),
  storage = c("character", "integer", "double", "logical", "double", "double"),
  bytes = c(8, 4, 8, 4, 8, 8),
  parquet = c("STRING", "INT32", "DOUBLE", "BOOLEAN", "DATE", "TIMESTAMP"))

# The facts of column kinds given by their codes, a list of vectors with an
# element per code.
facts_of <- function(kinds) {
  at <- match(vocabulary()$column_kinds[kinds + 1L], column_facts$kind)
  lapply(column_facts, `[`, at)
}
