# write_dbc() and write_dbf(): data frames to DBC and DBF files.
#
# The writing is native. This file is the writers' wrapper: it turns each
# column into one of a few kinds of vector (R/write-columns.R), picks each
# field's origin (R/write-fields.R), asks the native side to measure every
# column and choose the fields, refuses what cannot be written and warns
# about what writing changes (R/write-report.R), all before any file
# exists; then the native side writes the file, staged so that it appears
# at its path only complete.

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
#' @param ... Not used: an argument of another name, or only the start of a
#'   name, is an error that names it (see `...` in [read_dbc()]).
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
#' Errors are of class `quillmere_error`, with a subclass for the kind
#' ([quillmere_conditions] lists them all):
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
write_dbc <- function(x, file, encoding = "latin1", fields = NULL,
                      long_text = c("error", "cut"), datetime = c("date", "error"), ...) {
  check_arguments("write_dbc")
  write_table(x, file, compressed = TRUE, encoding = encoding, fields = fields,
              long_text = long_text, datetime = datetime)
  invisible(x)
}

#' @rdname write_dbc
#' @export
write_dbf <- function(x, file, encoding = "latin1", fields = NULL,
                      long_text = c("error", "cut"), datetime = c("date", "error"), ...) {
  check_arguments("write_dbf")
  write_table(x, file, compressed = FALSE, encoding = encoding, fields = fields,
              long_text = long_text, datetime = datetime)
  invisible(x)
}

# Column kinds, as the native side numbers them.
write_kinds <- c(text = 0L, integer = 1L, real = 2L, logical = 3L, real_date = 4L,
                 integer_date = 5L, coded_text = 6L, real_datetime = 7L)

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

  table_data <- new_write_request(
    columns = lapply(columns, `[[`, "values"),
    kinds = unname(write_kinds[vapply(columns, `[[`, "", "kind")]),
    levels = lapply(columns, `[[`, "levels"),
    rows = rows, encoding = target$native, cut = long_text == "cut")
  profile <- .Call(C_quillmere_profile_columns, with_fields(
    table_data, requests$type, requests$length, requests$decimals,
    origins = as.integer(requests$origin)))
  if (!is.null(profile$fault)) {
    stop(value_fault(profile$fault, x, columns, names(x), target, file))
  }
  profile$cut <- profile$cut + cut_here$count
  report_writing(names(x), profile, file)

  today <- as.POSIXlt(Sys.Date())
  write <- function(path) {
    .Call(C_quillmere_write_table, with_fields(
      table_data, profile$types, profile$widths, profile$decimals,
      names = field_names, path = path, compressed = isTRUE(compressed),
      date = as.integer(c(today$year + 1900L, today$mon + 1L, today$mday)),
      code_page_of = if (is.null(target$name)) "" else target$name))
  }
  # The native side stages the file and puts it in place once complete.
  failure <- write(file)
  if (!is.null(failure)) {
    stop(quillmere_error(failure$message, failure$kind, output = file, path = file,
                         system = failure$system))
  }
  invisible(x)
}

# The table as the native writer takes it (quillmere_profile_columns, then
# quillmere_write_table), one list of fields of fixed types: the columns'
# vectors as they are, their kinds (`write_kinds`), the levels of coded
# text (NULL for other columns), the rows, the encoding the native side
# writes ("latin1", "CP1252", "UTF-8" or "bytes") and whether long text
# is cut.
new_write_request <- function(columns, kinds, levels, rows, encoding, cut) {
  stopifnot(length(kinds) == length(columns), length(levels) == length(columns))
  list(columns = columns, kinds = as.integer(kinds), levels = levels, rows = as.double(rows),
       encoding = as.character(encoding), cut = isTRUE(cut))
}

# The request with a field type, width and decimals (NA to choose) for
# each column, and the other fields of the routine it goes to: `origins`
# for measuring; `names`, `path`, `compressed`, `date`, `code_page_of` for
# writing.
with_fields <- function(request, types, widths, decimals, ...) {
  c(request, list(types = as.character(types), widths = as.integer(widths),
                  decimals = as.integer(decimals)), list(...))
}
