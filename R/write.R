# write_dbc() and write_dbf(): data frames to DBC and DBF files.
#
# The writing is native (src/convert/write_tables.cpp). This file turns
# each column into one of a few kinds of vector, picks each field's origin
# (the caller's `fields`, the fields the table was read from, or none),
# asks the native side to measure every column and choose the fields,
# refuses what cannot be written and warns about what writing changes,
# all before any file exists; then the native side writes the file, staged
# so that it appears at its path only complete (src/convert/staged_output.h).

#' Write a data frame to a DBC or DBF file
#'
#' `write_dbc()` writes `x` as a DBC file, `write_dbf()` as a plain DBF
#' file. The records are formatted in native code and, for a DBC, compressed
#' as they are made: no temporary file, and memory use does not grow with
#' the table. The DBC holds exactly the bytes that [dbf2dbc()] makes of the
#' DBF that `write_dbf()` writes.
#'
#' Every value comes back from [read_dbc()], [read_dbf()] and
#' [foreign::read.dbf()] as it was written, within what the format holds
#' (see "Values"); where a value cannot be written as it is, there is a
#' warning that says so, or an error.
#'
#' @param x A data frame (tibbles and data.tables too) whose columns are
#'   logical, integer, double, character, factor (ordered too), `Date`
#'   (`IDate` too), `difftime` or `POSIXct`.
#' @param file Path of the file to write: one string, `~` is expanded. It
#'   is replaced only once the new file is complete, as the outputs of
#'   [dbc2dbf()] are (see "Safe outputs" there).
#' @param ... Not used: the arguments after `x` and `file` must be named in
#'   full.
#' @param encoding The encoding of the file's text: `"latin1"` (the
#'   default), `"CP1252"` and `"UTF-8"` are written natively, any other
#'   encoding that [iconv()] knows through it, once per distinct value. Text,
#'   factor levels and column names are converted to it from UTF-8 (strings
#'   marked as Latin-1 are read as such); a character it cannot hold is an
#'   error that names the column and the row. The header's code-page byte
#'   names the encoding where the format has a byte for it. `NULL` writes
#'   the bytes of every string as they are, with no code page.
#' @param fields Fields to use instead of those chosen from the values: a
#'   data frame with a column `name` (of columns of `x`) and any of `type`
#'   (`"C"`, `"N"`, `"F"`, `"L"`, `"D"`, or a binary type: `"I"`, `"+"`,
#'   `"O"`, `"B"`, `"Y"`, `"T"`, `"@"`; see "Binary fields"), `length` and
#'   `decimals` (`NA` to choose). The fields that [dbc_info()] lists and the
#'   attribute `dbf_fields` that [read_dbc()] sets have this form. Fields
#'   that name columns `x` does not have are left out, so that the fields of
#'   a whole table keep their widths for the columns taken from it:
#'   `write_dbc(x[cols], f, fields = attr(x, "dbf_fields"))` (taking columns
#'   with `[` drops the attribute, taking rows keeps it); but `fields` none
#'   of whose names is a column of `x` is an error. Values are rounded
#'   to the decimals asked for (with a warning); a value that does not fit
#'   the width is an error.
#' @param long_text What to do with text longer than its field (254 bytes,
#'   or the `length` in `fields`): `"error"` (the default) or `"cut"`, which
#'   cuts it between characters with a warning.
#' @param datetime What to do with `POSIXct` columns that go into D fields:
#'   `"date"` (the default) writes the date each falls on in its time zone,
#'   with a warning, since a DBF date has no time of day; `"error"` refuses
#'   them. A column whose field (asked for, or read) is T or `@` keeps its
#'   times (see "Binary fields").
#'
#' @return `x`, invisibly.
#'
#' @section Fields:
#' Each column gets the narrowest field that holds all its values: `C` for
#' text (1 to 254 bytes in the file's encoding), `N` for numbers, `L` for
#' logicals, `D` for dates. A table read by [read_dbc()] or [read_dbf()]
#' carries its fields in the attribute `dbf_fields`; they are used again for
#' every column (matched by name) whose values still fit them unchanged, so
#' that a table read and written back gives the same header fields and the
#' same records. `fields` overrides both.
#'
#' @section Binary fields:
#' A column read from a binary field keeps it (its type is in `dbf_fields`),
#' and `fields` may ask for one; they are written as most writers lay them
#' out (see "Values" in [read_dbc()]; a level 7 table is written so, with a
#' header of the usual level), and every value reads back as it was:
#' * I and `+` (4 bytes): integers, and doubles that are whole numbers
#'   within 32 bits; any other value is an error naming column and row.
#' * O and B (8 bytes): doubles exactly, `NaN` and infinities too; integers.
#' * Y (8 bytes): numbers in ten-thousandths; values with more decimals are
#'   rounded to four, with the same warning as for N fields.
#' * T and `@` (8 bytes): `POSIXct` date-times, to the millisecond (finer
#'   ones are rounded, with a warning), from year 1 to 9999.
#' * `NA` is a field of spaces, which the readers read as `NA`; the one value
#'   of each type whose bytes are all spaces (538976288 in an I field) is
#'   an error, since it would read back as `NA`.
#' * Memo fields (M, G, P, and B of 10 bytes) keep their text in a separate
#'   file, which is not written: a column of their block numbers is written
#'   as an N field, with a warning of class `quillmere_memo_warning`.
#'
#' @section Values:
#' * Integers and logicals are written exactly; `NA` is a blank field, as
#'   for every type but logicals, whose `NA` is `?`, the format's mark for
#'   it. An integer column that holds -2147483647 reads back as
#'   double: readers keep integers from -2147483646.
#' * Doubles are written as the shortest decimal that R's parser reads
#'   back as the same double, up to 17 significant digits (0.1 is written
#'   `0.1`, `0.1 + 0.2` `0.30000000000000004`, and a value R read from text
#'   is written as that text), so that every value reads back exactly, by
#'   [read_dbf()] and by `foreign::read.dbf()`. A column's decimals are the
#'   most any of its values needs, within the 19 characters of an `N`
#'   field. When the values need more (1e15 and 1e-15 in one column, or
#'   -0.1 - 0.2, whose sign takes the room of its 17th digit), they are
#'   rounded to the decimals that fit, and one warning per column
#'   (`quillmere_rounded_warning`, with fields `count`, `largest_change` and
#'   `largest_relative_change`) counts every value that changed and gives
#'   the largest change, absolute and relative. A value whose integer part
#'   does not fit (1e19 and beyond, or less for a narrower field asked for)
#'   is an error naming the column and the row, as is `Inf`; `NaN` is
#'   written blank and reads back as `NA`, with a warning. Whole numbers are
#'   written without decimals, so a double column of whole numbers reads
#'   back as integer where its values allow. Negative zero is written `0`.
#' * Text is written in `encoding`, left-aligned. A DBF cannot tell an empty
#'   string from a missing value, and readers drop leading and trailing
#'   spaces: `""` is written blank and reads back as `NA`, and values with
#'   leading or trailing spaces read back without them; each with a warning
#'   that names the columns. Text longer than 254 bytes is an error, or is
#'   cut with a warning (`long_text = "cut"`).
#' * Factors are written as their labels and read back as text.
#' * `Date` (and `IDate`) columns are written from year 1 to 9999; a date
#'   outside is an error, a date with a time of day is written as its day
#'   with a warning. `POSIXct` columns are written as dates (see
#'   `datetime`), but into T and `@` fields where those are asked for or
#'   were read (see "Binary fields"); `difftime` columns as numbers in their
#'   units.
#' * List and matrix columns, and vectors of other classes (`integer64`,
#'   complex, raw), are refused: convert them first.
#'
#' @section Names:
#' Field names are the column names in `encoding`, cut to the 10 bytes a
#' DBF field name holds (between characters), then made unique by an `_1`,
#' `_2`, ... suffix; an empty name becomes `V` and the column's number. One
#' warning lists the names that changed. Readers make names syntactic
#' ([make.names()]), so a name such as `"my col"` reads back as `my.col`.
#'
#' @section Errors and limits:
#' Errors are of class `quillmere_error`, with a subclass for the kind:
#' `quillmere_argument_error`, `quillmere_column_error` (a column of a type
#' a DBF cannot hold), `quillmere_value_error` and
#' `quillmere_encoding_error` (a value that cannot be written, naming the
#' column and the row: fields `column` and `row`), `quillmere_limit_error`
#' (more than 255 columns; no record can exceed the format's 65535 bytes
#' with fields of at most 254 or 255 bytes), and `quillmere_output_error`
#' (the file could not be written), whose kinds are
#' `quillmere_unwritable_error`, `quillmere_disk_full_error` and
#' `quillmere_write_failed_error`, with the system's text in the field
#' `system`. All but the last
#' are raised before the file is touched, and after a failure any file that
#' was at `file` is left as it was. Warnings are of class
#' `quillmere_warning`.
#'
#' @seealso [read_dbc()] for the way back; [dbf2dbc()] to compress a DBF
#'   file written elsewhere.
#' @examples
#' dbc <- tempfile(fileext = ".dbc")
#' x <- data.frame(CITY = c("S\u00e3o Paulo", "Bel\u00e9m"), CASES = c(12L, 3L),
#'                 RATE = c(0.125, 2.5))
#' write_dbc(x, dbc)
#' read_dbc(dbc)
#' dbc_info(dbc)$fields
#'
#' # A field asked for: two decimals, rounded with a warning.
#' write_dbc(x, dbc, fields = data.frame(name = "RATE", length = 6, decimals = 2))
#' read_dbc(dbc)$RATE
#' unlink(dbc)
#' @export
write_dbc <- function(x, file, ..., encoding = "latin1", fields = NULL,
                      long_text = c("error", "cut"), datetime = c("date", "error")) {
  check_dots_empty("write_dbc", ...)
  write_table(x, file, compressed = TRUE, encoding = encoding, fields = fields,
              long_text = long_text, datetime = datetime)
  invisible(x)
}

#' @rdname write_dbc
#' @export
write_dbf <- function(x, file, ..., encoding = "latin1", fields = NULL,
                      long_text = c("error", "cut"), datetime = c("date", "error")) {
  check_dots_empty("write_dbf", ...)
  write_table(x, file, compressed = FALSE, encoding = encoding, fields = fields,
              long_text = long_text, datetime = datetime)
  invisible(x)
}

# Column kinds, as the native side numbers them.
write_kinds <- c(text = 0L, integer = 1L, real = 2L, logical = 3L, real_date = 4L,
                 integer_date = 5L, coded_text = 6L, real_datetime = 7L)

# The field types each kind can be written as; the first is the default.
# Binary fields are written as most writers lay them out (see "Values" in
# ?read_dbc): I and + hold 32-bit integers, O and B doubles, Y currency,
# T and @ date-times.
binary_types <- c("I", "+", "O", "B", "Y", "T", "@")
kind_types <- list(text = "C", integer = c("N", "F", "I", "+", "O", "B", "Y"),
                   real = c("N", "F", "O", "B", "Y", "I", "+"),
                   logical = "L", real_date = "D", integer_date = "D",
                   coded_text = "C", real_datetime = c("T", "@"))

# Memo fields keep their text in a file of their own, which is not
# written: a column of their block numbers is written as an N field.
memo_types <- c("M", "G", "P")
is_memo_field <- function(type, length) {
  type %in% memo_types | (type == "B" & !is.na(length) & length == 10L)
}

# The most fields a DBF header holds.
max_fields <- 255L

write_table <- function(x, file, compressed, encoding, fields, long_text, datetime) {
  if (!is.data.frame(x)) {
    stop(argument_error(sprintf("`x` must be a data frame, not %s.",
                                if (is.null(x)) "NULL" else class(x)[[1L]])))
  }
  file <- as_argument_error(check_path(file, "file"))
  encoding <- as_argument_error(check_encoding(encoding))
  long_text <- check_choice(long_text, c("error", "cut"), "long_text")
  datetime <- check_choice(datetime, c("date", "error"), "datetime")
  if (length(x) > max_fields) {
    stop(quillmere_error(sprintf(
      "A DBF file holds at most %d fields, but `x` has %d columns.", max_fields, length(x)),
      "limit", output = file))
  }
  rows <- .row_names_info(x, 2L)
  target <- write_target(encoding)
  asked <- if (!is.null(fields)) check_fields(fields, names(x))
  columns <- prepare_columns(x, rows, target, datetime, file, requested_types(x, asked))
  field_names <- field_names_for(names(x), target, file)
  requests <- field_requests(x, columns, asked)
  if (length(requests$memo)) {
    warning(quillmere_warning(sprintf(
      "A memo field's text is in a separate file, which is not written: %s %s of the block numbers %s.",
      paste0("'", names(x)[requests$memo], "'", collapse = ", "),
      if (length(requests$memo) > 1L) "were written as N fields" else "was written as an N field",
      if (length(requests$memo) > 1L) "they hold" else "it holds"),
      "memo", output = file))
  }
  cut_here <- cut_converted_text(columns, requests, long_text == "cut")
  for (j in which(!vapply(cut_here$levels, is.null, TRUE))) columns[[j]]$levels <- cut_here$levels[[j]]

  table_data <- list(
    columns = lapply(columns, `[[`, "values"),
    kinds = unname(write_kinds[vapply(columns, `[[`, "", "kind")]),
    levels = lapply(columns, `[[`, "levels"),
    rows = as.numeric(rows), encoding = target$native, cut = long_text == "cut")
  profile <- .Call(C_quillmere_profile_columns, c(table_data, list(
    types = requests$type, widths = requests$length, decimals = requests$decimals,
    origins = requests$origin)))
  if (!is.null(profile$fault)) {
    stop(value_fault(profile$fault, x, columns, names(x), target, file))
  }
  profile$cut <- profile$cut + cut_here$count
  report_writing(names(x), profile, file)

  today <- as.POSIXlt(Sys.Date())
  write <- function(path) {
    .Call(C_quillmere_write_table, c(table_data, list(
      types = profile$types, widths = profile$widths, decimals = profile$decimals,
      names = field_names, path = path, compressed = compressed,
      date = c(today$year + 1900L, today$mon + 1L, today$mday),
      code_page_of = if (is.null(target$name)) "" else target$name)))
  }
  # The native side stages the file and puts it in place once complete.
  failure <- write(file)
  if (!is.null(failure)) {
    stop(quillmere_error(failure$message, failure$kind, output = file, path = file,
                         system = failure$system))
  }
  invisible(x)
}

# The package's argument error for a check that raises a plain one.
as_argument_error <- function(expr) {
  tryCatch(expr, error = function(e) stop(argument_error(conditionMessage(e))))
}

check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[[1L]])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop(argument_error(sprintf("`%s` must be one of %s, not %s.", arg,
                                paste0("\"", choices, "\"", collapse = " or "),
                                if (is.character(x) && length(x) == 1L) sprintf("\"%s\"", x) else describe(x))))
  }
  x
}

# How text goes into the file: natively for three encodings, otherwise
# converted here with iconv() and handed over as bytes.
write_target <- function(encoding) {
  if (is.null(encoding)) {
    return(list(name = NULL, label = "bytes", native = "bytes", converted_here = FALSE))
  }
  key <- toupper(gsub("[^A-Za-z0-9]", "", encoding))
  native <- if (key %in% c("LATIN1", "ISO88591", "L1", "CSISOLATIN1")) {
    "latin1"
  } else if (key %in% c("CP1252", "WINDOWS1252", "MS1252")) {
    "CP1252"
  } else if (key == "UTF8") {
    "UTF-8"
  } else {
    NA_character_
  }
  list(name = encoding, label = encoding, native = if (is.na(native)) "bytes" else native,
       converted_here = is.na(native))
}

# The field type each column is asked to have (`asked`, the checked
# `fields`) or was read from (the attribute dbf_fields), NA for none.
requested_types <- function(x, asked) {
  out <- rep(NA_character_, length(x))
  kept <- attr(x, "dbf_fields")
  if (is.data.frame(kept) && all(c("name", "type") %in% names(kept))) {
    at <- match(names(x), as.character(kept$name))
    out[!is.na(at)] <- as.character(kept$type[at[!is.na(at)]])
  }
  if (!is.null(asked)) {
    at <- match(asked$name, names(x))
    given <- !is.na(asked$type)
    out[at[given]] <- asked$type[given]
  }
  out
}

# Each column as the native side takes it: a kind, a vector of values, and
# for coded text its levels. Date-times go into T and @ fields where a
# field of those types is asked for or was read, else as dates.
prepare_columns <- function(x, rows, target, datetime, file, types) {
  datetimes <- character()
  out <- vector("list", length(x))
  for (j in seq_along(x)) {
    name <- names(x)[[j]]
    column <- x[[j]]
    if (inherits(column, "POSIXlt")) column <- as.POSIXct(column)
    if (inherits(column, "POSIXct") && isTRUE(types[[j]] %in% c("T", "@"))) {
      if (length(column) != rows) {
        stop(column_refusal(name, sprintf("has %d values for the %d rows of `x`", length(column), rows), file))
      }
      out[[j]] <- list(kind = "real_datetime", values = as.double(column))
      next
    }
    if (inherits(column, "POSIXct")) {
      if (datetime == "error") {
        stop(column_refusal(name, "holds date-times (POSIXct), which a DBF file cannot hold (datetime = \"error\"); convert them first, for example with as.Date()", file))
      }
      tz <- attr(column, "tzone")
      tz <- if (is.null(tz) || !nzchar(tz[[1L]])) "" else tz[[1L]]
      datetimes <- c(datetimes, sprintf("%s (time zone %s)", name,
                                        if (nzchar(tz)) tz else "of the session"))
      column <- as.Date(column, tz = tz)
    }
    out[[j]] <- prepare_column(column, name, rows, target, file)
  }
  if (length(datetimes)) {
    warning(quillmere_warning(sprintf(
      "A DBF date has no time of day: date-times were written as the dates they fall on in %s.",
      paste(datetimes, collapse = ", ")), "datetime", output = file))
  }
  out
}

# The vectors go to the native side as they are, attributes and all: a
# copy without them would cost memory in proportion to the table.
prepare_column <- function(column, name, rows, target, file) {
  if (is.list(column)) {
    what <- if (is.data.frame(column)) "a data frame column" else "a list column"
    stop(column_refusal(name, sprintf("is %s, which a DBF file cannot hold", what), file))
  }
  if (!is.null(dim(column))) {
    stop(column_refusal(name, "is a matrix column, which a DBF file cannot hold; split it into columns first", file))
  }
  if (length(column) != rows) {
    stop(column_refusal(name, sprintf("has %d values for the %d rows of `x`", length(column), rows), file))
  }
  if (is.factor(column) && typeof(column) == "integer") {
    return(text_column(column, levels(column), name, target, file))
  }
  if (inherits(column, "Date")) {
    if (is.integer(column)) return(list(kind = "integer_date", values = column))
    if (is.double(column)) return(list(kind = "real_date", values = column))
  }
  classes <- setdiff(oldClass(column), "AsIs")
  known <- length(classes) == 0L || inherits(column, "difftime")
  if (is.character(column)) {
    return(text_column(NULL, column, name, target, file))
  }
  if (known && is.logical(column)) return(list(kind = "logical", values = column))
  if (known && is.integer(column)) return(list(kind = "integer", values = column))
  if (known && is.double(column)) return(list(kind = "real", values = column))
  what <- if (length(classes) == 0L) typeof(column) else paste(classes, collapse = "/")
  stop(column_refusal(name, sprintf(
    "is of class %s, which a DBF file cannot hold; convert it first (for example with as.numeric(), as.character() or as.Date())",
    what), file))
}

column_refusal <- function(name, what, file) {
  quillmere_error(sprintf("Column '%s' %s.", name, what), "column", output = file,
                  column = name, row = NA_real_)
}

# Text, or the levels of a factor (`codes` given). Natively written
# encodings take the strings as they are; for others each distinct value is
# converted here, once, and the column becomes codes into the converted
# values.
text_column <- function(codes, text, name, target, file) {
  # The native side reads unmarked strings as UTF-8, which they are in a
  # UTF-8 session; elsewhere they are converted first.
  if (!l10n_info()[["UTF-8"]]) text <- enc2utf8(text)
  if (!isTRUE(target$converted_here)) {
    if (is.null(codes)) return(list(kind = "text", values = text))
    return(list(kind = "coded_text", values = codes, levels = text))
  }
  if (is.null(codes)) {
    levels <- unique(text)
    levels <- levels[!is.na(levels)]
    codes <- match(text, levels)
  } else {
    levels <- text
    codes <- as.integer(codes)
  }
  converted <- iconv(as_utf8(levels), from = "UTF-8", to = target$name, toRaw = TRUE)
  bad <- which(vapply(converted, is.null, TRUE) & !is.na(levels))
  if (length(bad)) {
    row <- match(bad[[1L]], codes)
    stop(quillmere_error(sprintf(
      "Column '%s' holds text that cannot be written in %s, in row %s: \"%s\"",
      name, target$label, format(row, scientific = FALSE), levels[[bad[[1L]]]]),
      "encoding", output = file, column = name, row = row))
  }
  zero <- which(vapply(converted, function(b) any(b == as.raw(0L)), TRUE))
  if (length(zero)) {
    stop(quillmere_error(sprintf(
      "Encoding %s writes zero bytes, which end a DBF field: column '%s' cannot be written in it.",
      target$label, name), "encoding", output = file, column = name, row = NA_real_))
  }
  list(kind = "coded_text", values = as.integer(codes), levels = converted,
       text = as_utf8(levels), encoding = target$name)
}

# Strings as UTF-8 bytes, each read in the encoding it is marked with (the
# session's for unmarked ones). Unlike enc2utf8(), invalid bytes stay
# invalid, so that they are reported rather than written as escapes.
as_utf8 <- function(text) {
  marked <- Encoding(text)
  latin1 <- marked == "latin1"
  text[latin1] <- iconv(text[latin1], "latin1", "UTF-8")
  native <- marked == "unknown"
  if (!l10n_info()[["UTF-8"]] && any(native)) {
    text[native] <- iconv(text[native], "", "UTF-8")
  }
  text
}

# Text converted here (encodings not written natively) is cut here too,
# between characters, when that is allowed: to the width asked for, else
# the widest text field. Returns the new levels and the rows cut, per
# column.
cut_converted_text <- function(columns, requests, allowed) {
  count <- numeric(length(columns))
  levels <- vector("list", length(columns))
  if (!allowed) return(list(count = count, levels = levels))
  for (j in seq_along(columns)) {
    column <- columns[[j]]
    if (is.null(column$text)) next
    limit <- if (requests$origin[[j]] == 2L && !is.na(requests$length[[j]])) requests$length[[j]] else 254L
    long <- which(lengths(column$levels) > limit)
    if (!length(long)) next
    cut <- column$levels
    for (i in long) {
      text <- column$text[[i]]
      for (n in rev(seq_len(nchar(text)))) {
        b <- iconv(substr(text, 1L, n), from = "UTF-8", to = column$encoding, toRaw = TRUE)[[1L]]
        if (length(b) <= limit) break
      }
      cut[[i]] <- b
    }
    levels[[j]] <- cut
    count[[j]] <- sum(column$values %in% long)
  }
  list(count = count, levels = levels)
}

# Column names as DBF field names: in the file's encoding, at most 10
# bytes, unique. One warning lists the names that changed.
field_names_for <- function(names, target, file) {
  if (is.null(names)) names <- character()
  names[is.na(names)] <- ""
  names <- enc2utf8(names)
  original <- names
  encode <- function(text) {
    if (is.null(target$name)) return(charToRaw(text))
    iconv(as_utf8(text), from = "UTF-8", to = target$name, toRaw = TRUE)[[1L]]
  }
  key <- function(bytes) paste(as.character(bytes), collapse = " ")
  bytes <- vector("list", length(names))
  for (i in seq_along(names)) {
    if (!nzchar(names[[i]])) names[[i]] <- sprintf("V%d", i)
    b <- encode(names[[i]])
    if (is.null(b)) {
      stop(quillmere_error(sprintf(
        "The name of column %d, \"%s\", cannot be written in %s.", i, names[[i]], target$label),
        "encoding", output = file, column = names[[i]], row = NA_real_))
    }
    bytes[[i]] <- cut_name(b, names[[i]], encode)
  }
  # Later duplicates take a suffix, cutting the name to make room for it;
  # no suffixed name takes a name that another column has.
  keys <- vapply(bytes, key, "")
  taken <- keys[!duplicated(keys)]
  for (i in which(duplicated(keys))) {
    for (k in seq_len(9999L)) {
      suffix <- charToRaw(sprintf("_%d", k))
      base <- cut_name(bytes[[i]], NULL, NULL, 10L - length(suffix))
      candidate <- c(base, suffix)
      if (!key(candidate) %in% taken) break
    }
    bytes[[i]] <- candidate
    taken <- c(taken, key(candidate))
  }
  shown <- vapply(bytes, function(b) {
    text <- rawToChar(b)
    if (is.null(target$name)) return(text)
    out <- iconv(text, from = target$name, to = "UTF-8")
    if (is.na(out)) text else out
  }, "")
  changed <- which(shown != original)
  if (length(changed)) {
    warning(quillmere_warning(sprintf(
      "Field names hold at most 10 bytes and must differ: %s.",
      paste(sprintf("'%s' was written as '%s'", original[changed], shown[changed]), collapse = ", ")),
      "names", output = file))
  }
  bytes
}

# The longest prefix of a name that fits `room` bytes, cut between
# characters: through its text where the encoding needs it, else bytes,
# never inside a UTF-8 sequence.
cut_name <- function(bytes, text, encode, room = 10L) {
  if (length(bytes) <= room) return(bytes)
  if (!is.null(text) && !is.null(encode)) {
    for (n in rev(seq_len(nchar(text)))) {
      b <- encode(substr(text, 1L, n))
      if (!is.null(b) && length(b) <= room) return(b)
    }
  }
  cut <- bytes[seq_len(room)]
  if (bitwAnd(as.integer(bytes[[room + 1L]]), 0xC0) == 0x80 && validUTF8(rawToChar(bytes))) {
    while (length(cut) && bitwAnd(as.integer(cut[[length(cut)]]), 0xC0) == 0x80) cut <- cut[-length(cut)]
    if (length(cut)) cut <- cut[-length(cut)]
  }
  cut
}

# Where each field's type, width and decimals come from: `fields` (asked,
# binding), the attribute dbf_fields (kept while the values fit), or none.
field_requests <- function(x, columns, asked) {
  n <- length(columns)
  out <- list(type = rep(NA_character_, n), length = rep(NA_integer_, n),
              decimals = rep(NA_integer_, n), origin = integer(n), memo = integer())
  kinds <- vapply(columns, `[[`, "", "kind")
  numbers <- kinds %in% c("integer", "real")
  # A memo field of block numbers, kept or asked: an N field of them.
  as_memo_numbers <- function(j) {
    out$type[[j]] <<- "N"
    out$length[[j]] <<- NA_integer_
    out$decimals[[j]] <<- 0L
    out$origin[[j]] <<- 2L
    out$memo <<- union(out$memo, j)
  }
  kept <- attr(x, "dbf_fields")
  if (is.data.frame(kept) && all(c("name", "type", "length", "decimals") %in% names(kept))) {
    at <- match(names(x), as.character(kept$name))
    for (j in which(!is.na(at))) {
      type <- as.character(kept$type[[at[[j]]]])
      length <- suppressWarnings(as.integer(kept$length[[at[[j]]]]))
      decimals <- suppressWarnings(as.integer(kept$decimals[[at[[j]]]]))
      if (isTRUE(is_memo_field(type, length)) && numbers[[j]]) {
        as_memo_numbers(j)
        next
      }
      if (!isTRUE(type %in% kind_types[[kinds[[j]]]]) || !valid_field(type, length, decimals)) next
      out$type[[j]] <- type
      out$length[[j]] <- length
      out$decimals[[j]] <- decimals
      out$origin[[j]] <- 1L
    }
  }
  if (!is.null(asked)) {
    for (i in seq_len(nrow(asked))) {
      j <- match(asked$name[[i]], names(x))
      type <- asked$type[[i]]
      if (numbers[[j]] && isTRUE(is_memo_field(type, asked$length[[i]]))) {
        as_memo_numbers(j)
        next
      }
      out$memo <- setdiff(out$memo, j)
      if (is.na(type)) type <- kind_types[[kinds[[j]]]][[1L]]
      if (!type %in% kind_types[[kinds[[j]]]]) {
        stop(argument_error(sprintf(
          "`fields` asks for a %s field for column '%s', which holds %s: it takes %s.",
          type, names(x)[[j]], kind_words[[kinds[[j]]]], or_list(kind_types[[kinds[[j]]]]))))
      }
      if (!valid_field(type, asked$length[[i]], asked$decimals[[i]], asked = TRUE)) {
        stop(argument_error(sprintf(
          "`fields` asks for a field %s of length %s with %s decimals for column '%s': %s.",
          type, format(asked$length[[i]]), format(asked$decimals[[i]]), names(x)[[j]],
          field_rule[[type]])))
      }
      out$type[[j]] <- type
      out$length[[j]] <- asked$length[[i]]
      out$decimals[[j]] <- asked$decimals[[i]]
      out$origin[[j]] <- 2L
    }
  }
  out
}

kind_words <- c(text = "text", integer = "integers", real = "numbers",
                logical = "logical values", real_date = "dates", integer_date = "dates",
                coded_text = "text", real_datetime = "date-times")

field_rule <- c(
  C = "C fields are 1 to 254 bytes wide and have no decimals",
  N = "N fields are 1 to 255 characters wide, with decimals leaving room for a digit and the point",
  F = "F fields are 1 to 255 characters wide, with decimals leaving room for a digit and the point",
  L = "L fields are 1 character wide and have no decimals",
  D = "D fields are 8 characters wide and have no decimals",
  I = "I fields are 4 bytes wide and have no decimals",
  "+" = "+ fields are 4 bytes wide and have no decimals",
  O = "O fields are 8 bytes wide, with up to 18 decimals shown",
  B = "B fields of doubles are 8 bytes wide, with up to 18 decimals shown",
  Y = "Y fields are 8 bytes wide, with up to 18 decimals shown",
  T = "T fields are 8 bytes wide and have no decimals",
  "@" = "@ fields are 8 bytes wide and have no decimals")

# Whether a type, width and decimals make a field this writer can write;
# NA width or decimals (asked only) are chosen from the values.
valid_field <- function(type, length, decimals, asked = FALSE) {
  if (is.na(length) || is.na(decimals)) {
    if (!asked) return(FALSE)
  }
  ok_length <- function(low, high) is.na(length) || (length >= low && length <= high)
  switch(type,
    C = ok_length(1L, 254L) && (is.na(decimals) || decimals == 0L),
    N = , F = ok_length(1L, 255L) && (is.na(decimals) || decimals == 0L ||
      (decimals > 0L && (is.na(length) || decimals + 2L <= length))),
    L = ok_length(1L, 1L) && (is.na(decimals) || decimals == 0L),
    D = ok_length(8L, 8L) && (is.na(decimals) || decimals == 0L),
    I = , "+" = ok_length(4L, 4L) && (is.na(decimals) || decimals == 0L),
    T = , "@" = ok_length(8L, 8L) && (is.na(decimals) || decimals == 0L),
    O = , B = , Y = ok_length(8L, 8L) && (is.na(decimals) || decimals <= 18L),
    FALSE)
}

# `fields` as a data frame of name, type, length and decimals, every name
# a column of `x`.
check_fields <- function(fields, names) {
  if (!is.data.frame(fields) && !(is.list(fields) && !is.null(fields$name))) {
    stop(argument_error(sprintf(
      "`fields` must be NULL or a data frame with a column `name`, not %s.", describe(fields))))
  }
  fields <- as.data.frame(fields, stringsAsFactors = FALSE)
  if (!"name" %in% names(fields)) {
    stop(argument_error("`fields` must have a column `name`, naming columns of `x`."))
  }
  # The fields of a whole table serve a subset of its columns: those of
  # columns `x` lacks are left out. A list none of whose names is a column
  # is a mistake, not a subset.
  fields_names <- as.character(fields$name)
  if (length(fields_names) && !any(fields_names %in% names)) {
    unknown <- unique(fields_names)
    stop(argument_error(sprintf("`fields` names %s that `x` does not have: %s.",
                                if (length(unknown) > 1L) "columns" else "a column",
                                paste0("\"", unknown, "\"", collapse = ", "))))
  }
  fields <- fields[fields_names %in% names, , drop = FALSE]
  n <- nrow(fields)
  whole <- function(column, label) {
    if (is.null(fields[[column]])) return(rep(NA_integer_, n))
    v <- fields[[column]]
    if (!(is.numeric(v) || all(is.na(v))) || any(!is.na(v) & (v < 0 | v != trunc(v)))) {
      stop(argument_error(sprintf("`fields$%s` must hold whole numbers of at least 0, or NA.", label)))
    }
    as.integer(v)
  }
  out <- data.frame(
    name = as.character(fields$name),
    type = if (is.null(fields$type)) rep(NA_character_, n) else toupper(as.character(fields$type)),
    length = whole("length", "length"),
    decimals = whole("decimals", "decimals"),
    stringsAsFactors = FALSE)
  if (anyDuplicated(out$name)) {
    stop(argument_error("`fields` names a column twice."))
  }
  bad <- !is.na(out$type) & !out$type %in% c("C", "N", "F", "L", "D", binary_types, memo_types)
  if (any(bad)) {
    stop(argument_error(sprintf(
      "`fields$type` must be C, N, F, L, D, I, +, O, B, Y, T, @ (or a memo type, M, G, P) or NA, not \"%s\".",
      out$type[bad][[1L]])))
  }
  out
}

# The error for a value the native side found it cannot write.
value_fault <- function(fault, x, columns, names, target, file) {
  j <- fault$column
  row <- fault$row
  name <- names[[j]]
  value <- original_value(x[[j]], columns[[j]], row)
  where <- sprintf("Column '%s'", name)
  at <- sprintf("in row %s", format(row, scientific = FALSE))
  message <- switch(fault$kind,
    infinite = sprintf("%s holds %s %s, which a DBF file cannot hold.", where, value, at),
    not_integer = sprintf("%s holds %s %s, which a field of type %s (a 32-bit integer) cannot hold.",
                          where, value, at, fault$type),
    out_of_range = sprintf("%s holds %s %s, beyond what a Y field (64 bits of ten-thousandths) holds.",
                           where, value, at),
    blank_bits = sprintf("%s holds %s %s, which a field of type %s would store as the bytes of a blank field, read back as NA; write it to another type of field.",
                         where, value, at, fault$type),
    too_wide = sprintf("%s holds a number too large for its field %s: %s needs %d characters, and the field holds %d.",
                       where, at, value, as.integer(fault$length), as.integer(fault$limit)),
    date_range = sprintf("%s holds a date outside the years 1 to 9999 %s: %s.", where, at, value),
    too_long = sprintf("%s holds text of %s bytes %s, longer than the %d its field holds; long_text = \"cut\" cuts such values with a warning.",
                       where, format(fault$length, scientific = FALSE), at, as.integer(fault$limit)),
    bad_code = sprintf("%s holds a factor code that names none of its levels %s.", where, at),
    invalid_text = sprintf("%s holds text that is not valid UTF-8 %s.", where, at),
    unknown_bytes = sprintf("%s holds a string marked as bytes %s, which cannot be converted to %s; use encoding = NULL to write bytes as they are.",
                            where, at, target$label),
    unrepresentable = sprintf("%s holds text that cannot be written in %s, %s: \"%s\" (U+%04X is not in %s)",
                              where, target$label, at, value, as.integer(fault$code_point), target$label),
    sprintf("%s cannot be written %s.", where, at))
  kind <- if (fault$kind %in% c("invalid_text", "unknown_bytes", "unrepresentable")) "encoding" else "value"
  quillmere_error(message, kind, output = file, column = name, row = row)
}

# A value as the caller knows it, for messages.
original_value <- function(column, prepared, row) {
  if (inherits(column, "AsIs")) class(column) <- setdiff(class(column), "AsIs")
  value <- column[[row]]
  if (inherits(column, "POSIXt")) {
    if (prepared$kind == "real_datetime") return(format(column[[row]], "%Y-%m-%d %H:%M:%OS3 %Z"))
    value <- as.Date(prepared$values[[row]], origin = "1970-01-01")
  }
  if (inherits(value, "Date")) return(format(value))
  if (is.factor(column)) return(as.character(value))
  if (is.numeric(value)) return(format(unclass(value), digits = 15))
  if (is.character(value)) {
    if (!validUTF8(value)) return(iconv(value, "UTF-8", "UTF-8", sub = "byte"))
    return(substr(value, 1L, 60L))
  }
  format(value)
}

# The warnings of a write: one per column for rounded numbers, one per kind
# for the rest, naming the columns.
report_writing <- function(names, profile, file) {
  # Currency is held to four decimals, whatever its field shows.
  profile$decimals[profile$types == "Y"] <- 4L
  for (j in which(profile$rounded > 0)) {
    n <- profile$rounded[[j]]
    warning(quillmere_warning(sprintf(
      "Column '%s': %s %s more digits than its field (%s %d,%d) holds and %s rounded to %d %s; the largest change is %s (relative: %s).",
      names[[j]], count_text(n), if (n == 1) "value needs" else "values need",
      profile$types[[j]], profile$widths[[j]], profile$decimals[[j]],
      if (n == 1) "was" else "were", profile$decimals[[j]],
      if (profile$decimals[[j]] == 1L) "decimal" else "decimals",
      format(profile$largest_change[[j]], digits = 3),
      format(profile$largest_relative_change[[j]], digits = 3)),
      "rounded", output = file, column = names[[j]], count = n,
      largest_change = profile$largest_change[[j]],
      largest_relative_change = profile$largest_relative_change[[j]]))
  }
  which_count <- function(counts) {
    at <- which(counts > 0)
    paste(sprintf("%s (%s)", names[at], vapply(counts[at], count_text, "")), collapse = ", ")
  }
  notices <- list(
    list("not_numbers", "nan", "A DBF file cannot hold NaN: it was written as a blank field, which reads back as NA, in %s."),
    list("blank", "empty_text", "A DBF file cannot tell an empty string from NA: empty strings (and strings of spaces only) were written as blank fields, which read back as NA, in %s."),
    list("padded", "spaces", "Readers drop leading and trailing spaces: text with them reads back without them, in %s."),
    list("cut", "cut", "Text longer than its field was cut to the field's width (long_text = \"cut\") in %s."),
    list("fractional", "date", "A DBF date has no time of day: dates with a fraction of a day were written as the day they fall on, in %s."),
    list("milliseconds", "datetime", "T and @ fields hold date-times to the millisecond: finer ones were rounded to it, in %s.")
  )
  for (notice in notices) {
    counts <- profile[[notice[[1L]]]]
    if (any(counts > 0)) {
      warning(quillmere_warning(sprintf(notice[[3L]], which_count(counts)), notice[[2L]], output = file))
    }
  }
}

count_text <- function(n) format(n, scientific = FALSE, big.mark = ",", trim = TRUE)

# "a, b or c".
or_list <- function(x) {
  if (length(x) < 2L) return(paste(x))
  paste(paste(x[-length(x)], collapse = ", "), "or", x[[length(x)]])
}
