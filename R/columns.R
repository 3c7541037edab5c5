# Which columns a read takes and as what: `col_select` (names, positions
# or tidyselect's helpers, with renaming) and `col_types`, resolved against
# the names of the files' fields before anything is read.

# col_select as positions into `names`, named with the output names. A
# vector of names or of positive positions (given, or the value of an
# expression) is taken as it is, in its order, its names renaming; any
# other expression is a tidyselect selection (`starts_with("CAUSE")`,
# `-AGE`, `AREA_RES:CAUSE`), evaluated against the names alone, since
# nothing is read yet.
select_columns <- function(col_select, names, files = 1L) {
  if (rlang::is_quosure(col_select)) col_select <- plain_selection(col_select, names)
  if (is.null(col_select)) return(stats::setNames(seq_along(names), names))
  if (rlang::is_quosure(col_select)) return(tidy_selection(col_select, names, files))
  if (is.character(col_select)) {
    at <- match(col_select, names)
    if (anyNA(at)) stop(absent_columns("col_select", col_select[is.na(at)], files))
  } else if (is.numeric(col_select) && !anyNA(col_select) &&
             all(col_select == trunc(col_select))) {
    at <- as.integer(col_select)
    outside <- at[at < 1L | at > length(names)]
    if (length(outside)) stop(outside_positions(outside, length(names)))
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

# The value of a selection that is a plain vector of names or of positions
# of at least 0, to be taken as it is; NULL for none; else the quosure
# itself. An expression that mentions a column's name is tidyselect's
# (`c(AGE, SEX)`), and so is one that only tidyselect can evaluate (its
# helpers) or whose value holds negative positions (columns left out).
plain_selection <- function(quo, names) {
  expr <- rlang::quo_get_expr(quo)
  if (is.null(expr)) return(NULL)
  if (any(all.vars(expr) %in% names)) return(quo)
  value <- tryCatch(rlang::eval_tidy(quo), error = function(e) quo)
  if (is.numeric(value) && any(value < 0, na.rm = TRUE)) return(quo)
  value
}

# A tidyselect selection as select_columns() gives it. Its errors become
# the package's: names and positions not there as for plain vectors.
tidy_selection <- function(quo, names, files) {
  if (uses_where(rlang::quo_get_expr(quo))) {
    stop(argument_error(paste(
      "`col_select` cannot use where(): the columns' values are not known before they are",
      "read. Select columns by name or position (dbc_info() lists the fields and their",
      "types), or read them and select afterwards.")))
  }
  data <- stats::setNames(as.list(seq_along(names)), names)
  at <- tryCatch(tidyselect::eval_select(quo, data, allow_rename = TRUE), error = function(e) e)
  if (inherits(at, "vctrs_error_subscript_oob")) {
    if (is.character(at$i)) stop(absent_columns("col_select", at$i, files))
    stop(outside_positions(abs(at$i)[abs(at$i) > length(names)], length(names)))
  }
  if (inherits(at, "error")) {
    stop(argument_error(paste("`col_select` is not a selection of columns:",
                              cli::ansi_strip(conditionMessage(at)))))
  }
  twice <- unique(names(at)[duplicated(names(at))])
  if (length(twice)) {
    stop(argument_error(cli::pluralize(
      "`col_select` gives two columns the {cli::qty(length(twice))}name{?s} {quoted(twice)}.")))
  }
  stats::setNames(as.integer(at), names(at))
}

# Whether an expression calls where(), which selects by values.
uses_where <- function(expr) {
  if (!is.call(expr)) return(FALSE)
  if (identical(expr[[1L]], quote(where)) || identical(expr[[1L]], quote(tidyselect::where))) {
    return(TRUE)
  }
  any(vapply(as.list(expr)[-1L], uses_where, NA))
}

# The error for names that `arg` gives and no column has.
absent_columns <- function(arg, missing, files) {
  argument_error(cli::pluralize(
    "`{arg}` names {cli::qty(length(missing))}{?a column/columns} that ",
    "{if (files > 1L) 'none of the files has' else 'the file does not have'}: ",
    "{quoted(missing)}."))
}

outside_positions <- function(outside, n) {
  argument_error(cli::pluralize(
    "`col_select` {cli::qty(length(outside))}position{?s} {paste(outside, collapse = ', ')} {cli::qty(length(outside))}{?is/are} ",
    "not between 1 and {n}, the number of columns."))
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
  known <- col_type_kinds()
  unknown <- unique(types[!types %in% names(known)])
  if (length(unknown)) {
    stop(argument_error(cli::pluralize(
      "`col_types` holds {quoted(unknown)}, which {cli::qty(length(unknown))}{?names/name} no type: ",
      "the types are \"character\", \"integer\", \"double\", \"logical\", \"Date\" and ",
      "\"POSIXct\" (or readr's letters c, i, d, l, D and T).")))
  }
  kinds <- unname(known[types])
  given <- names(col_types)
  if (is.null(given) || !any(nzchar(given))) {
    if (length(kinds) != n) {
      stop(argument_error(cli::pluralize(
        "An unnamed `col_types` gives a type for every column: {length(kinds)} for {n} ",
        "column{?s}. Name the types to give some of them.")))
    }
    return(kinds)
  }
  if (!all(nzchar(given))) stop(argument_error("`col_types` must name every type, or none."))
  if (anyDuplicated(given)) {
    stop(argument_error(sprintf("`col_types` names %s twice.",
                                quoted(unique(given[duplicated(given)])))))
  }
  out <- rep(if (".default" %in% given) kinds[[match(".default", given)]] else NA_integer_, n)
  named <- given != ".default"
  at <- match(given[named], names)
  position <- grepl("^[0-9]+$", given[named])
  at[is.na(at) & position] <- suppressWarnings(as.integer(given[named][is.na(at) & position]))
  at[!is.na(at) & (at < 1L | at > n)] <- NA_integer_
  if (anyNA(at)) stop(absent_columns("col_types", given[named][is.na(at)], files))
  if (anyDuplicated(at)) stop(argument_error("`col_types` gives a column two types."))
  out[at] <- kinds[named]
  out
}

# An argument error unless field `j` of a header can be read as `kind`.
check_readable <- function(header, j, kind, name, file) {
  if (bitwAnd(header$readable[[j]], bitwShiftL(1L, kind)) != 0L) return(invisible())
  codes <- seq_along(vocabulary()$column_kinds) - 1L
  can <- codes[bitwAnd(header$readable[[j]], bitwShiftL(1L, codes)) != 0L]
  stop(argument_error(sprintf(
    "`col_types` asks for %s values in column '%s', but its field in '%s' is of type %s, which can be read as %s.",
    facts_of(kind)$col_type, name, file, header$types[[j]],
    paste(facts_of(can)$col_type, collapse = ", "))))
}

# The kind each name that `col_types` takes asks for: the types' names,
# then readr's letters.
col_type_kinds <- function() {
  codes <- kind_code(column_facts$kind)
  stats::setNames(c(codes, codes), c(column_facts$col_type, column_facts$letter))
}
