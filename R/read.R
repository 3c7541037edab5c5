# read_dbc() and read_dbf(): tables straight from DBC and DBF files.
#
# The reading is native: worker threads expand and parse the records while
# R's thread makes the columns. This file is the readers' wrapper: it has
# the read planned (R/read-plan.R), hands the plan to the native reader,
# reports what it found (R/read-report.R) and turns the columns that come
# back into a data frame.

#' Read DBC or DBF files into a data frame
#'
#' `read_dbc()` reads DBC files, `read_dbf()` plain DBF files. The records
#' are expanded and parsed in native code as the compressed data is read:
#' no temporary file, and reading stops as soon as `n_max` rows are in.
#' Several files give one data frame.
#'
#' The table is the one [foreign::read.dbf()] gives (see "Values"), with
#' text converted to UTF-8 and compact row names.
#'
#' @param file Paths of the files to read (`~` is expanded). Several files
#'   give one data frame: columns are matched by name, a column missing from
#'   a file is `NA` for its rows, integer and double columns combine to
#'   double, and any other mismatch in a column that is read is an error
#'   (columns left out by `col_select` need not agree).
#' @param ... Not used. Arguments are taken by position, as in the usage
#'   above, or by their full names only: a name that is not one of the
#'   function's, or only the start of one, is an error that names it and the
#'   argument meant (`skip = 10` is no value for `skip_deleted`, nor `n = 5`
#'   for `n_max`).
#' @param col_select Columns to read, as readr and vroom take them: a
#'   vector of names or positions, or a tidyselect selection of the
#'   files' column names (bare names, `c(AGE, SEX)`, ranges `AGE:CAUSE`,
#'   `-NOTES` to leave columns out, helpers such as `starts_with("CAUSE")`,
#'   `all_of(cols)`). `NULL` (the default) reads every column. Names
#'   rename: `c(code = "CAUSE")`, `c(code = CAUSE)`. Columns come in the
#'   order given. Nothing is read before the columns are chosen, so
#'   `where()`, which looks at the values, is refused. Unselected fields
#'   are not parsed at all, so reading a few columns of a wide table is
#'   quick.
#' @param col_types The type of some columns, or all, instead of the one
#'   their fields give, in readr's spirit: a named list or character vector
#'   of `"character"`, `"integer"`, `"double"`, `"logical"`, `"Date"` or
#'   `"POSIXct"` (or readr's letters `"c"`, `"i"`, `"d"`, `"l"`, `"D"`,
#'   `"T"`), named by column names (as the columns are named before
#'   `col_select` renames them) or positions (`"3"`), with `.default` for
#'   the columns not named; or an unnamed one with a type for every column.
#'   `NULL` (the default) reads every column as its field says. See "Column
#'   types".
#' @param n_max The most rows to read, in all (`Inf`, the default, reads
#'   every record). Reading stops there, without expanding the rest.
#' @param encoding The encoding of the files' text. Text and field names are
#'   converted from it to UTF-8: `"latin1"` (the default), `"CP1252"` and
#'   `"UTF-8"` (validated) natively, any other encoding that [iconv()] knows
#'   once per distinct value. Text that is not valid in it is an error that
#'   names the field and the record. `NULL` leaves the bytes as they are,
#'   marked as of unknown encoding.
#' @param as.is `TRUE` (the default) returns text as character vectors;
#'   `FALSE` turns text columns into factors, as [foreign::read.dbf()] does
#'   (levels sorted in the session's collation).
#' @param id The name of a column to add first, holding the path of the file
#'   each row comes from, as in readr; `NULL` (the default) adds none.
#' @param skip_deleted `TRUE` drops the records marked as deleted. By
#'   default they are kept, as [foreign::read.dbf()] keeps them: DBF files
#'   flag deleted records rather than remove them.
#' @param on_error What to do when some of several files cannot be read
#'   (see "Errors and warnings"): every file is tried either way. `"error"`
#'   (the default) then raises one error that lists the failures and
#'   returns nothing; `"skip"` returns the rows of the other files, with a
#'   warning that lists the failures. A file that fails part way gives no
#'   rows at all, and `n_max` counts the rows of the files read.
#' @param threads How many native threads expand and parse the records: a
#'   file's columns are parsed on several at once, and several files are
#'   read at once, while R's own thread makes the columns. With 1, the
#'   reading and the making of the columns take turns, so that the read
#'   uses one core. By default the option `quillmere.threads`, else the
#'   environment variable `QUILLMERE_THREADS`, else the cores available.
#' @param progress Whether to show a progress bar (through cli, on the
#'   standard error stream) for a read that takes more than a couple of
#'   seconds. By default in interactive sessions, unless the option
#'   `quillmere.progress` is `FALSE`.
#' @param records Which records to read: `"data"` (the default), every
#'   complete record the file holds, though its header may count fewer
#'   (some writers leave the count at 0); or `"header"`, as many as the
#'   header counts, the table [foreign::read.dbf()] gives. Either way a
#'   header that counts fewer records than the data holds gets a warning of
#'   class `quillmere_size_warning` that says how many were read. The
#'   records of a DBF file end at an end byte (0x1A) in a record's place
#'   past the header's count, or where the file ends; those of a DBC file
#'   the same way in what its compressed data expands to.
#'
#' @return A data frame with compact row names and two attributes:
#'   `data_types`, the DBF type of each column (`"C"`, `"N"`, `"F"`, `"L"`,
#'   `"D"`, `"I"`, ...), as [foreign::read.dbf()] gives it; and `dbf_fields`, a data
#'   frame of each column's `name`, `type`, `length` and `decimals` as the
#'   file declares them (from the first file that has the column), which
#'   [write_dbc()] reuses so that a table read and written back keeps its
#'   fields.
#'
#' @section Values:
#' * C fields become text: leading and trailing spaces are dropped, a field
#'   ends at a zero byte, and an empty field is `NA`.
#' * N and F fields become integer when they have no decimals and every
#'   value is a whole number from -2147483646 to 2147483647, otherwise
#'   double. Numbers are read by R's own parser, so every value is the double
#'   that [foreign::read.dbf()] gives. A blank field, or one filled with `*`
#'   (a writer's mark for a number too wide for its field), is `NA`.
#' * L fields: `T`, `t`, `Y`, `y` are `TRUE`; `F`, `f`, `N`, `n` are
#'   `FALSE`; `?` and blank are `NA`.
#' * D fields become `Date`; blank, `00000000` and dates that do not exist
#'   are `NA`.
#' * Binary fields become numbers and date-times, by type and width: I and
#'   `+` (autoincrement) of 4 bytes a 32-bit integer (an integer column, or
#'   double where one holds -2147483648, which R's integers lack); O of 8
#'   bytes, and B of 8 bytes, a double; Y (currency) of 8
#'   bytes a 64-bit count of ten-thousandths, as a double in currency units
#'   (exactly the double R's parser gives for the value written with four
#'   decimals); T and `@` of 8 bytes a date-time, `POSIXct` in UTC, to the
#'   millisecond. Most writers store them little-endian, and T and `@` as
#'   the Julian day number and the milliseconds since midnight; a level 7
#'   table (version byte 4 in its low three bits, with its own header
#'   layout) stores them so that their bytes sort: I and `+` big-endian
#'   with the sign bit flipped, O and `@` as big-endian doubles with the sign
#'   bit set on positive values and every bit flipped on negative ones, `@`
#'   counting milliseconds from the start of the day before 1 January of
#'   year 1. A field of spaces only is `NA`, and so are a date-time of day
#'   0 and a level 7 field of zero bytes.
#' * Memo fields (M, G and P of 10 or 4 bytes, B of 10) hold the numbers of
#'   blocks in a memo file beside the table (`.dbt`, `.fpt`), which is not
#'   read: they become those numbers (integer), with a warning of class
#'   `quillmere_memo_warning`.
#' * Every other type, and a binary or memo type of another width, becomes
#'   text as C fields do, with a warning of class
#'   `quillmere_field_type_warning` naming the column and its type.
#' * Field names are converted from `encoding` and made syntactic with
#'   [make.names()] (`unique = TRUE`), as [foreign::read.dbf()] makes them;
#'   fields that share a name (`FACILITY`, `FACILITY`) become `FACILITY`,
#'   `FACILITY.1`, with a warning of class `quillmere_duplicate_names_warning`.
#' * Values that cannot be read (`abc` in a number field, a 30th of
#'   February) are `NA`, and a value followed by other bytes is read as the
#'   value it begins with (`12ab` as 12), as in [foreign::read.dbf()]; then
#'   one warning per file says which columns held how many of them.
#'
#' Where [foreign::read.dbf()] loses data, these functions do not: a
#' number with a fraction in a field without decimals is kept (the column
#' becomes double) rather than cut to an integer; a header that promises
#' more records than the file holds is an error rather than rows of `NA`,
#' and one that promises fewer loses none of them (see `records`); text
#' fields longer than 255 bytes are read whole; a table with no fields
#' gives a data frame with no columns and one row per record; binary
#' fields are their values, where foreign gives their bytes as text. Like
#' foreign, the readers take the header's own lengths as the truth: the
#' field descriptors end at the 0x0D byte or where the header's length
#' leaves no room for another (some writers end them with a zero or a
#' space), and records longer than their fields are read field by field,
#' the bytes after the last field ignored.
#'
#' @section Column types:
#' `col_types` reads a column as another type than its field's. A field
#' stored as text (C, N, F, L, D, a memo field of 10 digits, a type this
#' reader does not know) can be read as any type, its text parsed as a
#' value of that type as the fields of that type are parsed (a number as
#' in an N field, a date as in a D field); `"POSIXct"` gives the date at
#' midnight UTC. A binary field can be read as `"character"`, and as the
#' types its values have: numbers as `"integer"` or `"double"`, date-times
#' as `"POSIXct"` or `"Date"` (the day in UTC). Any other request is an
#' argument error before anything is read, and so is a name that no column
#' has.
#'
#' `"character"` gives a field's bytes as the file holds them, trimmed and
#' converted from `encoding` as text is: `"0009842"` in an N field stays
#' `"0009842"`. A value that cannot become the type asked (a fraction, or
#' a number beyond R's integers, asked as `"integer"`; `abc` asked as a
#' number) is `NA`, counted in the warning about values that could not be
#' read. `col_types` also settles a column whose type differs between
#' files (text in one year, numbers in another): read together, they agree.
#'
#' @section Errors and warnings:
#' Errors are of class `quillmere_error`, with a subclass for the kind of
#' failure, and name the file (field `input`): [quillmere_conditions] lists
#' the kinds, their families and fields. A file whose data ends before the records its header
#' promises, or whose compressed data is cut short or damaged, is an error
#' that says how many complete records were read: never a partial table.
#' Compressed data that expands to other than whole records (and the end
#' byte) has records out of place from some point on, whatever the
#' decoder made of it: that is an error of class `quillmere_size_error`,
#' which names the first record seen out of place where one shows (field
#' `record`), as is a complete stream of fewer records than its header
#' promises; [dbc2dbf()] gives the same file a `quillmere_size_warning`,
#' as it writes the bytes whatever they are. A file that is no table at all
#' (an empty file, a web page saved in its place) is a
#' `quillmere_not_table_error` (under `quillmere_header_error`) that says
#' what the file begins with. A table that a data frame or the memory
#' available cannot hold is refused before anything is read, with a
#' `quillmere_memory_error` that says how much it needs and points at
#' `col_select`, `n_max` and the chunked readers; the memory reserved is
#' what the files can hold (a DBF's records, a DBC's header count within
#' what its compressed data can expand to), never a header's word alone.
#' Warnings (class `quillmere_warning`) report unused bytes after the
#' compressed data, a header that counts fewer records than the data holds,
#' a header code page that contradicts `encoding`, values that could not be
#' read, field names shared by several fields, memo fields and fields of
#' unknown types (see "Values").
#'
#' Of several files, every one is tried, as the conversions try theirs
#' ([dbc2dbf()]): a file that fails does not stop the others. Then one
#' error of class `quillmere_batch_error` lists every failure, or with
#' `on_error = "skip"` one warning of class `quillmere_batch_warning`; both
#' carry `results`, a data frame with a row per file: `input`, `status` (0
#' for a file read, `NA` for one not), `kind` (`"done"`, or the kind of the
#' failure, as in the classes above), `message`, `path`, `system`,
#' `input_bytes` and `rows` (the rows the file gave), and `output` and
#' `output_bytes` (`NA`), as the conversions give them. When no file can be
#' read, it is an error whatever `on_error` says.
#'
#' @seealso [dbc_info()] for the fields and the number of records without
#'   reading them; [write_dbc()] for the way back.
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' records <- read_dbc(dbc)
#' str(records)
#'
#' # A few columns of the first rows only.
#' read_dbc(dbc, col_select = c("DT_EVENT", "AGE", cause = "CAUSE"), n_max = 5)
#'
#' # Codes kept as the text the file holds, whatever their fields.
#' str(read_dbc(dbc, col_select = c("AGE", "SEX"), col_types = c(.default = "character")))
#'
#' # Several files in one data frame, with the file of each row.
#' both <- read_dbc(c(dbc, dbc), col_select = "AGE", id = "file")
#' table(basename(both$file))
#'
#' # A failed download among them: every file is tried, and all failures
#' # are listed; on_error = "skip" reads the others.
#' page <- tempfile(fileext = ".dbc")
#' writeLines(c("<!DOCTYPE html>", "<title>Not found</title>"), page)
#' tried <- tryCatch(read_dbc(c(dbc, page, dbc)), quillmere_batch_error = function(e) e$results)
#' tried[c("kind", "rows")]
#' nrow(suppressWarnings(read_dbc(c(dbc, page, dbc), on_error = "skip")))
#' unlink(page)
#' @export
read_dbc <- function(file, col_select = NULL, col_types = NULL, n_max = Inf,
                     encoding = "latin1", as.is = TRUE, id = NULL, skip_deleted = FALSE,
                     on_error = c("error", "skip"), threads = NULL,
                     progress = getOption("quillmere.progress", interactive()),
                     records = c("data", "header"), ...) {
  check_arguments("read_dbc")
  read_tables(file, TRUE, rlang::enquo(col_select), col_types, n_max, encoding, as.is, id,
              skip_deleted, on_error, threads, progress, records)
}

#' @rdname read_dbc
#' @export
read_dbf <- function(file, col_select = NULL, col_types = NULL, n_max = Inf,
                     encoding = "latin1", as.is = TRUE, id = NULL, skip_deleted = FALSE,
                     on_error = c("error", "skip"), threads = NULL,
                     progress = getOption("quillmere.progress", interactive()),
                     records = c("data", "header"), ...) {
  check_arguments("read_dbf")
  read_tables(file, FALSE, rlang::enquo(col_select), col_types, n_max, encoding, as.is, id,
              skip_deleted, on_error, threads, progress, records)
}

read_tables <- function(file, compressed, col_select, col_types, n_max, encoding, as.is, id,
                        skip_deleted, on_error, threads, progress, records) {
  as.is <- check_flag(as.is, "as.is")
  progress <- check_flag(progress, "progress")
  read <- prepare_read(file, compressed, col_select, n_max, encoding, skip_deleted, id,
                       threads, on_error, records, col_types)
  check_room(read)
  result <- if (!is.null(read$native)) {
    bar <- if (progress) progress_start(sum(file.size(read$files)), label = "Reading")
    if (!is.null(bar)) {
      total <- bar$total
      read$native$progress <- function(share) progress_update(bar, bytes = share * total)
    }
    on.exit(progress_done(bar), add = TRUE)
    if (length(read$files) > 1L && future_plan_set()) {
      read_on_futures(read$native, threads)
    } else {
      .Call(C_quillmere_read_tables, read$native)
    }
  }
  failures <- keep_failures(read$failures, result$failures, read$at)
  rows <- numeric(length(read$all_files))
  rows[read$at] <- result$table$rows %||% 0
  report_failures(read, failures, rows)
  code_page_warnings(read, failures)
  field_warnings(read, failures)
  if (is.null(result)) {
    return(finish_table(lapply(read$plan$kinds, empty_column), read$plan$kinds, read,
                        numeric(0), as.is))
  }
  report_reading(read, result$reports)
  finish_table(result$table$columns, result$table$kinds, read, result$table$rows, as.is)
}

# A data frame from the native columns: dates and factors, names, the id
# column, attributes. `rows` are the rows from each file read.
finish_table <- function(columns, kinds, read, rows, as.is) {
  plan <- read$plan
  # The native side makes Date and POSIXct columns; an empty table's come
  # from here.
  dates <- kinds %in% kind_code(c("date", "datetime"))
  for (i in which(dates & !vapply(columns, inherits, NA, c("Date", "POSIXct")))) {
    columns[[i]] <- dated(columns[[i]], kinds[[i]])
  }
  if (!as.is) {
    for (i in which(kinds == kind_code("text"))) columns[[i]] <- factor(columns[[i]])
  }
  names(columns) <- plan$names
  # Deleted records skipped, a file may give fewer rows than reserved for
  # it, and the row limit then applies to all the files' rows together.
  total <- min(sum(rows), read$n_max)
  if (!is.null(read$id)) {
    ids <- rep(read$files, rows)[seq_len(total)]
    columns <- c(stats::setNames(list(ids), read$id), columns)
  }
  table <- new_table(columns, total)
  attr(table, "data_types") <- plan$data_types
  attr(table, "dbf_fields") <- data.frame(
    name = plan$names, type = plan$data_types, length = plan$lengths,
    decimals = plan$decimals, stringsAsFactors = FALSE)
  table
}

# A data frame of these columns with compact row names, made directly:
# data.frame() would copy and check every column.
new_table <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

empty_column <- function(kind) dated(vector(facts_of(kind)$storage, 0L), kind)

# Days as Date, seconds as POSIXct in UTC, as the native side makes them.
dated <- function(x, kind) {
  switch(facts_of(kind)$kind,
         date = structure(x, class = "Date"),
         datetime = structure(x, class = c("POSIXct", "POSIXt"), tzone = "UTC"),
         x)
}
