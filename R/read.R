# read_dbc() and read_dbf(): tables straight from DBC and DBF files.
#
# The reading is native (src/convert/read_tables.cpp): worker threads expand
# and parse the records while R's thread makes the columns. This file plans
# a read from the files' headers (which columns, of which types, how many
# rows from each file), hands the plan over, and turns what comes back into
# a data frame and conditions.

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
#' @param ... Not used: the arguments after `file` must be named in full, so
#'   that none lands on another by a partial match (`skip = 10` is an error
#'   naming `skip`, not a value for `skip_deleted`).
#' @param col_select Columns to read: names or positions, as in readr. `NULL`
#'   (the default) reads every column. A named vector renames, as
#'   `c(code = "CAUSE")`. Columns come in the order given. Unselected fields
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
#' failure (`quillmere_unreadable_error`, `quillmere_header_error`,
#' `quillmere_truncated_error`, `quillmere_corrupt_error`,
#' `quillmere_encoding_error`, `quillmere_column_error`), and name the file
#' (field `input`); a missing file is also a `quillmere_missing_error`, and
#' one that is not a regular file (a directory, device, FIFO or socket) a
#' `quillmere_not_regular_error`, both under `quillmere_unreadable_error`.
#' A file whose data ends before the records its header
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
read_dbc <- function(file, ..., col_select = NULL, col_types = NULL, n_max = Inf,
                     encoding = "latin1", as.is = TRUE, id = NULL, skip_deleted = FALSE,
                     on_error = c("error", "skip"), threads = NULL,
                     progress = getOption("quillmere.progress", interactive()),
                     records = c("data", "header")) {
  check_dots_empty("read_dbc", ...)
  do.call(read_tables, c(as.list(environment()), compressed = TRUE))
}

#' @rdname read_dbc
#' @export
read_dbf <- function(file, ..., col_select = NULL, col_types = NULL, n_max = Inf,
                     encoding = "latin1", as.is = TRUE, id = NULL, skip_deleted = FALSE,
                     on_error = c("error", "skip"), threads = NULL,
                     progress = getOption("quillmere.progress", interactive()),
                     records = c("data", "header")) {
  check_dots_empty("read_dbf", ...)
  do.call(read_tables, c(as.list(environment()), compressed = FALSE))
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

# The checks, headers and plan that every read starts from; `native` is the
# plan handed to the native routines (NULL when no file has a row to read).
# Files whose headers fail are left out of the plan, their failures kept
# (`failures`, for every file of `all_files`) to be reported once every
# other file has been tried; `at` places the files read among `all_files`.
prepare_read <- function(file, compressed, col_select, n_max, encoding, skip_deleted, id,
                         threads, on_error = "error", records = "data", col_types = NULL) {
  file <- check_paths(file, "file")
  on_error <- check_choice(on_error, c("error", "skip"), "on_error")
  records <- check_choice(records, c("data", "header"), "records")
  # A file's columns are parsed on several threads at once, so even one
  # file uses every thread there is.
  threads <- resolve_threads(batch_threads(threads, NULL))
  n_max <- check_n_max(n_max)
  encoding <- check_encoding(encoding)
  skip_deleted <- check_flag(skip_deleted, "skip_deleted")
  if (!is.null(id)) id <- check_name(id, "id")
  all_headers <- read_headers(file, compressed, encoding, stop_on_failure = FALSE)
  failures <- keep_failures(no_failures(length(file)), all_headers, seq_along(file))
  planned <- which(is.na(failures$kind))
  if (!length(planned)) {
    report_failures(list(all_files = file, on_error = on_error), failures, numeric(length(file)))
  }
  headers <- all_headers[planned]
  # A file's rows may all be dropped (it fails part way), so with "skip"
  # each file reads up to `n_max` rows, as when deleted records are skipped.
  plan <- plan_read(file[planned], headers, col_select, n_max, encoding,
                    skip_deleted || (on_error == "skip" && length(file) > 1L), compressed,
                    records, col_types)
  if (!is.null(id) && id %in% plan$names) {
    stop(argument_error(sprintf(
      "`id` names a column that the files already have, \"%s\".", id)))
  }
  reading <- plan$files > 0
  native <- if (any(reading)) {
    reserved <- plan$rows_reserved[reading]
    list(paths = file[planned][reading], compressed = rep(compressed, sum(reading)),
         records = plan$records[reading], record_lengths = plan$record_lengths[reading],
         fields = plan$fields[reading], asked = plan$asked[reading],
         targets = plan$targets[reading],
         rows_wanted = plan$rows_wanted[reading], rows_reserved = reserved,
         row_offsets = c(0, cumsum(reserved)[-length(reserved)]),
         kinds = plan$kinds, n_max = n_max, header_count = records == "header",
         row_bytes = row_bytes(plan$kinds, id), memory_available = available_memory(),
         encoding = encoding, skip_deleted = skip_deleted, threads = threads)
  }
  list(all_files = file, files = file[planned][reading], headers = headers, plan = plan,
       reading = reading, native = native, n_max = n_max, encoding = encoding,
       id = id, compressed = compressed, on_error = on_error, failures = failures,
       planned = planned, at = planned[reading], records = records)
}

# The bytes of R's columns for one row: a pointer for text, 4 bytes for
# integers and logicals, 8 for doubles and dates.
row_bytes <- function(kinds, id = NULL) {
  sum(c(8, 4, 8, 4, 8, 8)[kinds + 1L]) + if (is.null(id)) 0 else 8
}

# A whole read that cannot fit is said so before anything is allocated:
# more rows than a data frame holds, or columns larger than the memory
# there is, counted from what the files can hold.
check_room <- function(read) {
  native <- read$native
  if (is.null(native)) return(invisible())
  rows <- min(sum(native$rows_reserved), read$n_max)
  files <- read$files
  which_files <- if (length(files) == 1L) sprintf("'%s'", files) else {
    sprintf("the %d files ('%s', ...)", length(files), files[[1L]])
  }
  ways <- paste0("read fewer columns (`col_select`), fewer rows (`n_max`), or a chunk at ",
                 "a time (", if (read$compressed) "read_dbc_chunked()" else "read_dbf_chunked()",
                 ")")
  if (rows > .Machine$integer.max) {
    stop(quillmere_error(sprintf(
      "Reading %s whole gives %s rows, more than the %s a data frame can hold: %s",
      which_files, big(rows), big(.Machine$integer.max), ways), "memory", input = files[[1L]],
      rows = rows))
  }
  needs <- rows * native$row_bytes
  if (needs > native$memory_available) {
    stop(quillmere_error(sprintf(
      "Reading %s whole needs about %s of memory for %s rows of %d columns, more than the %s available: %s",
      which_files, bytes_text(needs), big(rows), length(native$kinds) + !is.null(read$id),
      bytes_text(native$memory_available), ways), "memory", input = files[[1L]],
      rows = rows, bytes = needs))
  }
  invisible()
}

big <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

bytes_text <- function(x) {
  if (x >= 1e9) sprintf("%.1f GB", x / 1e9) else sprintf("%.0f MB", max(1, x / 1e6))
}

# The memory this process can still have, in bytes: what the kernel says
# is available, within a control group's limit; Inf where neither can be
# read, and no read is then refused for it.
available_memory <- function() {
  figures <- c(
    meminfo_available(),
    cgroup_room("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current")
  )
  if (all(is.na(figures))) Inf else min(figures, na.rm = TRUE)
}

meminfo_available <- function() {
  if (!file.exists("/proc/meminfo")) return(NA_real_)
  lines <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  line <- grep("^MemAvailable:", lines, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line[[1L]])) * 1024
}

cgroup_room <- function(limit_file, usage_file) {
  if (!file.exists(limit_file) || !file.exists(usage_file)) return(NA_real_)
  read_number <- function(path) {
    text <- tryCatch(readLines(path, n = 1L, warn = FALSE), error = function(e) "")
    suppressWarnings(as.numeric(text))
  }
  limit <- read_number(limit_file)
  usage <- read_number(usage_file)
  if (length(limit) != 1L || is.na(limit) || length(usage) != 1L || is.na(usage)) {
    return(NA_real_)
  }
  max(0, limit - usage)
}

# A data frame from the native columns: dates and factors, names, the id
# column, attributes. `rows` are the rows from each file read.
finish_table <- function(columns, kinds, read, rows, as.is) {
  plan <- read$plan
  # The native side makes Date and POSIXct columns; an empty table's come
  # from here.
  for (i in which(kinds >= 4L & !vapply(columns, inherits, NA, c("Date", "POSIXct")))) {
    columns[[i]] <- dated(columns[[i]], kinds[[i]])
  }
  if (!as.is) {
    for (i in which(kinds == 0L)) columns[[i]] <- factor(columns[[i]])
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

empty_column <- function(kind) {
  dated(switch(kind + 1L, character(), integer(), double(), logical(), double(), double()), kind)
}

# Days as Date, seconds as POSIXct in UTC, as the native side makes them.
dated <- function(x, kind) {
  if (kind == 4L) return(structure(x, class = "Date"))
  if (kind == 5L) return(structure(x, class = c("POSIXct", "POSIXt"), tzone = "UTC"))
  x
}

# Kinds of output columns, as the native side numbers them
# (src/dbf/field_reading.h): the header reader gives each field's own, and
# the kinds each field can be read as.
kind_label <- c("text", "integer", "double", "logical", "date", "date-time")

# The names `col_types` takes, readr's letters too.
col_type_kinds <- c(character = 0L, integer = 1L, double = 2L, logical = 3L, Date = 4L,
                    POSIXct = 5L, c = 0L, i = 1L, d = 2L, l = 3L, D = 4L, T = 5L)

# The headers of every file, or the error of the first that has none (with
# `stop_on_failure` FALSE, the failures of those that have none in their place).
read_headers <- function(file, compressed, encoding = NULL, stop_on_failure = TRUE) {
  headers <- .Call(C_quillmere_read_headers, file, rep(compressed, length(file)), encoding)
  if (!stop_on_failure) return(headers)
  for (i in seq_along(headers)) {
    h <- headers[[i]]
    if (!is.null(h$failure)) stop(read_failure(h, file[[i]]))
  }
  headers
}

# Field names as text: converted from the encoding, then made syntactic.
field_names <- function(header, encoding, file) {
  raw_names <- header$names
  names <- if (is.null(encoding)) {
    vapply(raw_names, rawToChar, "")
  } else {
    iconv(raw_names, from = encoding, to = "UTF-8")
  }
  bad <- which(is.na(names))
  if (length(bad)) {
    shown <- iconv(list(raw_names[[bad[[1L]]]]), encoding, "UTF-8", sub = "byte")
    stop(quillmere_error(sprintf(
      "Field %d of '%s' has a name that is not valid %s: \"%s\"",
      bad[[1L]], file, encoding, shown), "encoding", input = file))
  }
  names
}

# make.names(unique = TRUE), as foreign makes names, but keeping letters
# beyond ASCII in any session: outside UTF-8 locales make.names() would
# mangle them.
syntactic_names <- function(names) {
  # Bytes kept as they are (`encoding = NULL`) may be no valid text at all:
  # those names are only made unique.
  valid <- validUTF8(names)
  if (!all(valid)) {
    names[valid] <- syntactic_names(names[valid])
    return(make.unique(names))
  }
  if (l10n_info()[["UTF-8"]] || all(!grepl("[^\x01-\x7f]", names))) {
    return(make.names(names, unique = TRUE))
  }
  masked <- gsub("[^\x01-\x7f]", "a", names)
  made <- make.names(masked, unique = FALSE)
  restored <- vapply(seq_along(names), function(i) {
    original <- strsplit(names[[i]], "")[[1L]]
    out <- strsplit(made[[i]], "")[[1L]]
    shift <- length(out) - length(original)
    wide <- which(grepl("[^\x01-\x7f]", original))
    out[wide + shift] <- original[wide]
    paste(out, collapse = "")
  }, "")
  utf8_unique(restored)
}

# make.unique() of UTF-8 names in any session: make.unique() works in the
# native encoding, where a letter that it cannot hold becomes the text
# "<U+00D3>". Letters beyond ASCII (and control bytes, so that the marks
# cannot be mistaken) go through as ASCII marks and come back after.
utf8_unique <- function(names) {
  if (!anyDuplicated(names)) return(names)
  marked <- vapply(names, function(name) {
    points <- utf8ToInt(name)
    chars <- intToUtf8(points, multiple = TRUE)
    wide <- points >= 0x7f | points < 0x20
    chars[wide] <- sprintf("\001%x\002", points[wide])
    paste(chars, collapse = "")
  }, "", USE.NAMES = FALSE)
  marked <- make.unique(marked)
  pieces <- regmatches(marked, gregexpr("\001[0-9a-f]+\002", marked), invert = NA)
  vapply(pieces, function(parts) {
    if (length(parts) == 1L) return(parts)
    at <- seq(2L, length(parts), by = 2L)
    parts[at] <- intToUtf8(strtoi(substr(parts[at], 2L, nchar(parts[at]) - 1L), 16L),
                           multiple = TRUE)
    enc2utf8(paste(parts, collapse = ""))
  }, "")
}

# The columns, types and rows of a read, from the headers.
plan_read <- function(file, headers, col_select, n_max, encoding, skip_deleted,
                      compressed = TRUE, count = "data", col_types = NULL) {
  per_file <- lapply(seq_along(file), function(i) {
    h <- headers[[i]]
    given <- field_names(h, encoding, file[[i]])
    list(names = syntactic_names(given), given = given, kinds = h$kinds, types = h$types)
  })

  # The union of the columns, in the order they first appear.
  all_names <- unique(unlist(lapply(per_file, `[[`, "names")))
  asked <- resolve_col_types(col_types, all_names, length(file))
  chosen <- select_columns(col_select, all_names, length(file))
  out_names <- names(chosen)
  kinds <- integer(length(all_names))
  data_types <- character(length(all_names))
  lengths <- integer(length(all_names))
  decimals <- integer(length(all_names))
  seen_in <- integer(length(all_names))
  # Only the selected columns must agree: the first clash of each column is
  # kept, and raised below if the column is read.
  clashes <- character(length(all_names))
  clash_file <- character(length(all_names))
  for (i in seq_along(per_file)) {
    p <- per_file[[i]]
    at <- match(p$names, all_names)
    for (j in seq_along(at)) {
      k <- at[[j]]
      if (!is.na(asked[[k]])) {
        if (k %in% chosen) check_readable(headers[[i]], j, asked[[k]], all_names[[k]], file[[i]])
        kinds[[k]] <- asked[[k]]
      }
      if (seen_in[[k]] == 0L) {
        if (is.na(asked[[k]])) kinds[[k]] <- p$kinds[[j]]
        data_types[[k]] <- p$types[[j]]
        lengths[[k]] <- headers[[i]]$lengths[[j]]
        decimals[[k]] <- headers[[i]]$decimals[[j]]
        seen_in[[k]] <- i
      } else if (is.na(asked[[k]]) && kinds[[k]] != p$kinds[[j]]) {
        numbers <- c(kinds[[k]], p$kinds[[j]])
        if (all(numbers %in% 1:2)) {
          kinds[[k]] <- 2L
        } else if (!nzchar(clashes[[k]])) {
          clashes[[k]] <- sprintf(
            "Column '%s' is %s in '%s' but %s in '%s': files can be read together only when their columns agree; `col_types` can settle the type.",
            all_names[[k]], kind_label[[kinds[[k]] + 1L]], file[[seen_in[[k]]]],
            kind_label[[p$kinds[[j]] + 1L]], file[[i]])
          clash_file[[k]] <- file[[i]]
        }
      }
    }
  }

  clash <- chosen[nzchar(clashes[chosen])]
  if (length(clash)) {
    k <- clash[[1L]]
    stop(quillmere_error(clashes[[k]], "column", input = clash_file[[k]]))
  }

  # A file gives at least its header's count of rows (else it fails), so
  # the files before it leave it the row limit less theirs; it may give
  # more, up to what it can hold. Each is given room for the rows it is
  # expected to give: a DBF's records, a DBC's header count within what its
  # stream can hold, and the room grows should it give more.
  records <- vapply(headers, `[[`, 0, "records")
  most <- vapply(headers, `[[`, 0, "most_records")
  expected <- if (compressed || count == "header") pmin(records, most) else most
  rows_wanted <- if (skip_deleted) {
    rep(n_max, length(records))
  } else {
    before <- c(0, cumsum(records)[-length(records)])
    pmax(0, n_max - before)
  }
  if (count == "header") rows_wanted <- pmin(rows_wanted, records)
  fields <- vector("list", length(file))
  targets <- vector("list", length(file))
  asked_kinds <- vector("list", length(file))
  for (i in seq_along(file)) {
    at <- match(all_names[chosen], per_file[[i]]$names)
    present <- !is.na(at)
    fields[[i]] <- as.integer(at[present] - 1L)
    targets[[i]] <- as.integer(which(present) - 1L)
    wanted <- asked[chosen][present]
    asked_kinds[[i]] <- ifelse(is.na(wanted), -1L, wanted)
  }
  list(
    names = out_names, kinds = kinds[chosen], data_types = data_types[chosen],
    lengths = lengths[chosen], decimals = decimals[chosen],
    fields = fields, targets = targets, asked = asked_kinds,
    fields_read = lapply(seq_along(file), function(i) {
      per_file[[i]]$names[fields[[i]] + 1L]
    }),
    given_names = lapply(per_file, `[[`, "given"),
    records = records, record_lengths = vapply(headers, `[[`, 0L, "record_length"),
    rows_wanted = rows_wanted, rows_reserved = pmin(expected, rows_wanted),
    files = ifelse(rows_wanted > 0 | records == 0, 1L, 0L)
  )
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

# The condition for a failure the native side reported about `file`.
read_failure <- function(failure, file) {
  quillmere_error(failure$message, failure$failure, input = file,
                  record = failure$record %||% NA_real_)
}

# The failures of the files of a read: a kind and a message per file, NA
# for a file that did not fail.
no_failures <- function(n) {
  list(kind = rep(NA_character_, n), message = rep(NA_character_, n), record = rep(NA_real_, n))
}

# Keeps the failures in `found` (a list, an element per file at `at`:
# NULL, a header, or a failure of the native side) that are the first of
# their file.
keep_failures <- function(failures, found, at) {
  for (j in seq_along(found)) {
    f <- found[[j]]
    i <- at[[j]]
    if (is.null(f$failure) || !is.na(failures$kind[[i]])) next
    failures$kind[[i]] <- f$failure
    failures$message[[i]] <- f$message
    failures$record[[i]] <- f$record %||% NA_real_
  }
  failures
}

# What a read of several files did with each, as the conversions' results
# data frame gives it (`output` NA), with the rows each file gave: read
# (status 0, kind "done") or not (status NA, the failure's kind and
# message). `rows` are those in the table, or handed to the callback.
read_results <- function(files, failures, rows) {
  failed <- !is.na(failures$kind)
  outcomes <- no_outcomes(length(files))
  outcomes$status <- ifelse(failed, NA_integer_, 0L)
  outcomes$kind <- ifelse(failed, failures$kind, "done")
  outcomes$message <- failures$message
  outcomes$path <- ifelse(failed, files, NA_character_)
  results <- results_frame(files, rep(NA_character_, length(files)),
                           suppressWarnings(file.size(files)), outcomes)
  if (!is.null(rows)) results$rows <- as.numeric(rows)
  results
}

# Once every file of a read has been tried: nothing when none failed; the
# file's own error when it is the only file; else one
# quillmere_batch_error listing every failure, or with `on_error = "skip"`
# one quillmere_batch_warning listing them, the table then holding the
# other files' rows. No file read at all is an error whatever `on_error`
# says. Each condition carries `results`. `handed`, for a chunked read:
# the rows of each file handed to the callback, which a file that fails
# part way cannot take back.
report_failures <- function(read, failures, rows, handed = NULL) {
  failed <- !is.na(failures$kind)
  if (!any(failed)) return(invisible())
  files <- read$all_files
  results <- read_results(files, failures, if (is.null(handed)) rows else handed)
  if (length(files) == 1L) {
    stop(quillmere_error(failures$message, failures$kind, input = files, results = results,
                         record = failures$record))
  }
  messages <- failures$message[failed]
  if (!is.null(handed)) {
    early <- handed[failed] > 0
    messages[early] <- sprintf("%s (its first %s rows had been handed to `callback` already)",
                               messages[early], format_count(handed[failed][early]))
  }
  counted <- sprintf("%d of %d files could not be read", sum(failed), length(files))
  if (read$on_error == "error" || all(failed)) {
    text <- c(paste0(counted, ":"), list_messages(messages))
    if (!all(failed)) {
      text <- c(text, "Use `on_error = \"skip\"` to read the other files without them.")
    }
    stop(errorCondition(paste(text, collapse = "\n"),
                        class = c("quillmere_batch_error", "quillmere_error"),
                        call = NULL, kind = "batch", results = results))
  }
  text <- c(paste0(counted, if (is.null(handed)) " and were left out:" else
                              " and their rows were left out of the chunks:"),
            list_messages(messages))
  warning(warningCondition(paste(text, collapse = "\n"),
                           class = c("quillmere_batch_warning", "quillmere_warning"),
                           call = NULL, kind = "batch", results = results))
}

format_count <- function(x) format(x, scientific = FALSE, big.mark = ",", trim = TRUE)

# Warnings about what was read: unused bytes, data after the records, and
# values that were not values.
report_reading <- function(read, reports) {
  file <- read$files
  fields <- read$plan$fields_read[read$reading]
  for (i in seq_along(file)) {
    r <- reports[[i]]
    if (is.null(r)) next
    # The size first: of a file's warnings, the first names its kind where
    # one kind is kept (a batch's results).
    size <- size_report(read, i, r)
    if (!is.null(size)) warning(quillmere_warning(size, "size", input = file[[i]]))
    if (r$unused_bytes > 0) {
      warning(quillmere_warning(sprintf(
        "%s unused bytes of input found after the compressed data in '%s'",
        format(r$unused_bytes, scientific = FALSE, big.mark = ","), file[[i]]),
        "unused_bytes", input = file[[i]]))
    }
    unparsed <- r$unparsed > 0
    partial <- r$partial > 0
    if (any(unparsed | partial)) {
      parts <- character()
      if (any(unparsed)) {
        parts <- c(parts, sprintf("values that could not be read were read as NA in %s",
                                  count_list(fields[[i]][unparsed], r$unparsed[unparsed])))
      }
      if (any(partial)) {
        parts <- c(parts, sprintf(
          "values followed by other characters were read as the value they begin with in %s",
          count_list(fields[[i]][partial], r$partial[partial])))
      }
      warning(quillmere_warning(sprintf("In '%s', %s.", file[[i]], paste(parts, collapse = "; and ")),
                                "values", input = file[[i]]))
    }
  }
}

# The size warning of file i of the read, or NULL: a header that counts
# fewer records than its data holds, and bytes after a DBC's end byte. The
# words say what was read.
size_report <- function(read, i, r) {
  file <- read$files[[i]]
  promised <- read$plan$records[read$reading][[i]]
  parts <- character()
  if (isTRUE(r$ended) && r$data_records > promised) {
    parts <- sprintf("The header of '%s' promises %s records, but its data holds %s", file,
                     big(promised), big(r$data_records))
    parts <- paste0(parts, if (read$records == "header") {
      sprintf(": the %s it promises were read, as `records = \"header\"` asks, and the other %s left unread",
              big(promised), big(r$data_records - promised))
    } else if (r$data_records == 1) {
      ": it was read"
    } else {
      sprintf(": all %s were read", big(r$data_records))
    })
  } else if (!isTRUE(r$ended) && r$records > promised) {
    parts <- sprintf(
      "The header of '%s' promises %s records, but its data holds more: the first %s were read, as `n_max` asks",
      file, big(promised), big(r$records))
  }
  if (isTRUE(r$ended) && read$compressed && r$after_end > 0) {
    parts <- c(parts, sprintf(
      "%s bytes follow the end byte after the records of '%s', and were left unread",
      big(r$after_end), file))
  }
  if (!length(parts)) return(NULL)
  paste(parts, collapse = "; ")
}

count_list <- function(names, counts) {
  paste(sprintf("%s (%s)", names, format(counts, scientific = FALSE, big.mark = ",", trim = TRUE)),
        collapse = ", ")
}

# One warning per file read whose header names a code page that `encoding`
# contradicts (`failures` leave out the files that failed).
code_page_warnings <- function(read, failures = read$failures) {
  file <- read$all_files[read$planned]
  headers <- read$headers
  encoding <- read$encoding
  if (is.null(encoding)) return(invisible())
  for (i in seq_along(file)) {
    if (!is.na(failures$kind[[read$planned[[i]]]])) next
    page <- headers[[i]]$code_page_encoding
    if (isTRUE(headers[[i]]$code_page_agrees)) next
    warning(quillmere_warning(sprintf(
      "The header of '%s' says its text is in code page %s, but it was read as %s; set `encoding = \"%s\"` if the text looks wrong",
      file[[i]], page, encoding, page), "code_page", input = file[[i]]))
  }
}

# Warnings about a read's fields, one of each kind per file: names that
# several fields share (made unique, as foreign makes them), and fields
# read as their type says that do not hold their values themselves (memo
# fields, whose text is in a file of its own) or whose type this reader
# does not know (read as text). Fields read as `col_types` asks are the
# caller's choice, and need no word.
field_warnings <- function(read, failures = read$failures) {
  file <- read$all_files[read$planned]
  plan <- read$plan
  for (i in seq_along(file)) {
    if (!is.na(failures$kind[[read$planned[[i]]]])) next
    given <- plan$given_names[[i]]
    shared <- unique(given[duplicated(given)])
    if (length(shared)) {
      made <- syntactic_names(given)
      groups <- vapply(shared, function(name) {
        at <- which(given == name)
        sprintf("'%s' (fields %s) as %s", name, and_list(at), paste(made[at], collapse = ", "))
      }, "")
      warning(quillmere_warning(sprintf(
        "Fields of '%s' share names, which were made unique: %s.", file[[i]],
        paste(groups, collapse = "; ")), "duplicate_names", input = file[[i]]))
    }
    header <- read$headers[[i]]
    index <- plan$fields[[i]] + 1L
    own <- plan$asked[[i]] < 0L
    described <- function(note) {
      at <- own & header$notes[index] == note
      sprintf("%s (%s, %d bytes)", plan$fields_read[[i]][at], header$types[index][at],
              header$lengths[index][at])
    }
    memo <- described(1L)
    if (length(memo)) {
      warning(quillmere_warning(sprintf(
        "In '%s', %s %s memo field%s, whose text is in a separate memo file, which is not read: %s the numbers of its blocks.",
        file[[i]], paste(memo, collapse = ", "), if (length(memo) > 1L) "are" else "is a",
        if (length(memo) > 1L) "s" else "", if (length(memo) > 1L) "they hold" else "it holds"),
        "memo", input = file[[i]]))
    }
    unknown <- described(2L)
    if (length(unknown)) {
      warning(quillmere_warning(sprintf(
        "In '%s', %s %s of a type or width this reader does not know, and %s read as text.",
        file[[i]], paste(unknown, collapse = ", "), if (length(unknown) > 1L) "are" else "is",
        if (length(unknown) > 1L) "were" else "was"), "field_type", input = file[[i]]))
    }
  }
}

# "1, 2 and 3".
and_list <- function(x) {
  if (length(x) < 2L) return(paste(x))
  paste(paste(x[-length(x)], collapse = ", "), "and", x[[length(x)]])
}
