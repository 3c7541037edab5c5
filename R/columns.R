# Which columns a read takes and as what: `col_select` (names, positions
# or tidyselect's helpers, with renaming) and `col_types`, resolved against
# the names of the files' fields before anything is read.

# col_select as positions into `names`, named with the output names:
# names or positive positions, in the order given; names of the vector
# rename.
select_columns <- function(col_select, names, files = 1L) {
  if (is.null(col_select)) return(stats::setNames(seq_along(names), names))
  if (is.character(col_select)) {
    at <- match(col_select, names)
    if (anyNA(at)) {
      missing <- col_select[is.na(at)]
      stop(argument_error(sprintf(
        "`col_select` names %s that %s: %s.",
        if (length(missing) > 1L) "columns" else "a column",
        if (files > 1L) "none of the files has" else "the file does not have",
        paste0("\"", missing, "\"", collapse = ", "))))
    }
  } else if (is.numeric(col_select) && !anyNA(col_select) &&
             all(col_select == trunc(col_select))) {
    at <- as.integer(col_select)
    outside <- at[at < 1L | at > length(names)]
    if (length(outside)) {
      stop(argument_error(sprintf(
        "`col_select` position%s %s %s not between 1 and %d, the number of columns.",
        if (length(outside) > 1L) "s" else "", paste(outside, collapse = ", "),
        if (length(outside) > 1L) "are" else "is", length(names))))
    }
  } else {
    stop(argument_error(sprintf(
      "`col_select` must be NULL, column names or column positions, not %s.",
      describe(col_select))))
  }
  if (anyDuplicated(at)) {
    stop(argument_error("`col_select` picks a column twice."))
  }
  out <- names[at]
  given <- names(col_select)
  if (!is.null(given)) out[nzchar(given)] <- given[nzchar(given)]
  stats::setNames(at, out)
}

# `col_types` as the kind asked for each of `names`, NA for a column read
# as its field says: a named list or vector of type names (names of
# columns, or their positions as "3"; `.default` for the others), or an
# unnamed one with a type for every column.
resolve_col_types <- function(col_types, names, files = 1L) {
  n <- length(names)
  if (is.null(col_types)) return(rep(NA_integer_, n))
  what <- "`col_types` must be NULL, or a list or character vector of column types"
  if (!(is.character(col_types) || is.list(col_types)) ||
      !all(vapply(col_types, function(x) is.character(x) && length(x) == 1L && !is.na(x), NA))) {
    stop(argument_error(sprintf("%s, not %s.", what, describe(col_types))))
  }
  types <- unlist(col_types, use.names = FALSE)
  unknown <- unique(types[!types %in% names(col_type_kinds)])
  if (length(unknown)) {
    stop(argument_error(sprintf(
      "`col_types` holds %s, which %s no type: the types are \"character\", \"integer\", \"double\", \"logical\", \"Date\" and \"POSIXct\" (or readr's letters c, i, d, l, D and T).",
      paste0("\"", unknown, "\"", collapse = ", "), if (length(unknown) > 1L) "name" else "names")))
  }
  kinds <- unname(col_type_kinds[types])
  given <- names(col_types)
  if (is.null(given) || !any(nzchar(given))) {
    if (length(kinds) != n) {
      stop(argument_error(sprintf(
        "An unnamed `col_types` gives a type for every column: %d for %d column%s. Name the types to give some of them.",
        length(kinds), n, if (n == 1L) "" else "s")))
    }
    return(kinds)
  }
  if (!all(nzchar(given))) stop(argument_error("`col_types` must name every type, or none."))
  if (anyDuplicated(given)) {
    stop(argument_error(sprintf("`col_types` names %s twice.",
                                paste0("\"", unique(given[duplicated(given)]), "\"", collapse = ", "))))
  }
  out <- rep(if (".default" %in% given) kinds[[match(".default", given)]] else NA_integer_, n)
  named <- given != ".default"
  at <- match(given[named], names)
  position <- grepl("^[0-9]+$", given[named])
  at[is.na(at) & position] <- suppressWarnings(as.integer(given[named][is.na(at) & position]))
  at[!is.na(at) & (at < 1L | at > n)] <- NA_integer_
  if (anyNA(at)) {
    missing <- given[named][is.na(at)]
    stop(argument_error(sprintf(
      "`col_types` names %s that %s: %s.",
      if (length(missing) > 1L) "columns" else "a column",
      if (files > 1L) "none of the files has" else "the file does not have",
      paste0("\"", missing, "\"", collapse = ", "))))
  }
  if (anyDuplicated(at)) stop(argument_error("`col_types` gives a column two types."))
  out[at] <- kinds[named]
  out
}

# An argument error unless field `j` of a header can be read as `kind`.
check_readable <- function(header, j, kind, name, file) {
  if (bitwAnd(header$readable[[j]], bitwShiftL(1L, kind)) != 0L) return(invisible())
  can <- which(bitwAnd(header$readable[[j]], bitwShiftL(1L, 0:5)) != 0L)
  stop(argument_error(sprintf(
    "`col_types` asks for %s values in column '%s', but its field in '%s' is of type %s, which can be read as %s.",
    names(col_type_kinds)[[kind + 1L]], name, file, header$types[[j]],
    paste(names(col_type_kinds)[can], collapse = ", "))))
}

# Kinds of output columns, as the native side numbers them
# (src/dbf/field_reading.h): the header reader gives each field's own, and
# the kinds each field can be read as.
kind_label <- c("text", "integer", "double", "logical", "date", "date-time")

# The names `col_types` takes, readr's letters too.
col_type_kinds <- c(character = 0L, integer = 1L, double = 2L, logical = 3L, Date = 4L,
                    POSIXct = 5L, c = 0L, i = 1L, d = 2L, l = 3L, D = 4L, T = 5L)
