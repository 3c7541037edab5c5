# read_dbc() and write_dbc(): DBC files to data frames and back, through a
# temporary DBF that foreign reads or writes, removed on every path.
#
# DBF files carry no encoding, and foreign passes bytes through unchanged, so
# text is converted here: from the file's encoding to UTF-8 on reading, back
# on writing. Latin-1 is the default because public-health DBC files are
# written in it.

#' Read a DBC file into a data frame
#'
#' Expands the DBC file into a temporary DBF file, reads that with
#' [foreign::read.dbf()] and removes it, whatever happens (errors and
#' interrupts included). The temporary file, as large as the expanded table,
#' goes to [tempdir()]: set the environment variable `TMPDIR` before R starts
#' to place it on a disk with room.
#'
#' @param file Path of the DBC file: one string, `~` is expanded.
#' @param encoding The encoding of the file's text. Character columns, factor
#'   levels and column names are converted from it to UTF-8, and names are
#'   made syntactic as [foreign::read.dbf()] makes them. `NULL` leaves the
#'   bytes as they are (marked as of unknown encoding); column names with
#'   bytes beyond ASCII are then not made syntactic, since they may not be
#'   valid text in the session.
#' @param as.is `FALSE` (the default) turns character fields into factors,
#'   `TRUE` keeps them as character vectors, as in [foreign::read.dbf()].
#' @param ... Further arguments for [foreign::read.dbf()].
#'
#' @return A data frame with the default row names, and the attribute
#'   `data_types` that [foreign::read.dbf()] gives (the DBF type of each
#'   field).
#'
#' @section Errors:
#' Failures raise an error of class `quillmere_error` that names the DBC file
#' (field `input`); `status` is the status of [dbc2dbf()] when the expansion
#' failed and `NA` otherwise. Text that is not valid in `encoding` is an
#' error that names the column. Unused bytes after the compressed data give a
#' `quillmere_warning`, and the table is read.
#'
#' @seealso [dbc_info()] for the fields and the number of records without
#'   reading them; [write_dbc()] for the way back.
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' records <- read_dbc(dbc, as.is = TRUE)
#' str(records)
#' @export
read_dbc <- function(file, encoding = "latin1", as.is = FALSE, ...) {
  file <- check_path(file, "file")
  encoding <- check_encoding(encoding)
  dbf <- tempfile("quillmere-", fileext = ".dbf")
  on.exit(unlink(dbf), add = TRUE)

  result <- native_convert("dbc2dbf", file, dbf)
  if (!completed(result$status)) {
    stop(quillmere_condition(reading_message(result$message, file, dbf),
                             result$status, file, NA_character_,
                             "quillmere_error", "error"))
  }
  if (result$status == -8L) {
    warning(quillmere_condition(reading_message(result$message, file, dbf),
                                result$status, file, NA_character_,
                                "quillmere_warning", "warning"))
  }
  own_names <- protect_field_names(dbf)
  table <- tryCatch(
    foreign::read.dbf(dbf, as.is = as.is, ...),
    error = function(e) stop(file_error(sprintf(
      "Could not read the table held in '%s': %s", file, conditionMessage(e)), file))
  )
  if (!is.null(own_names)) names(table) <- own_names
  # foreign gives character row names with as.is = TRUE: a string per record
  # is memory wasted on a table of millions of rows.
  row.names(table) <- NULL
  if (is.null(encoding)) return(table)
  table <- recode_table(table, from = encoding, to = "UTF-8", function(where, value) {
    sprintf("%s of '%s' holds text that is not valid %s: \"%s\"",
            where, file, encoding, value)
  }, file)
  # As foreign::read.dbf() makes them.
  if (!is.null(own_names)) names(table) <- make.names(names(table), unique = TRUE)
  table
}

# foreign::read.dbf() fails on field names that are not valid text in the
# session (Latin-1 names in a UTF-8 session). Such names are replaced in the
# temporary DBF by ASCII stand-ins; the file's own names are returned (NULL
# when all are ASCII), to be converted like the rest of the text, or kept as
# bytes when the caller asked for bytes.
protect_field_names <- function(dbf) {
  header <- readBin(dbf, "raw", 65535L)
  if (length(header) < 32L) return(NULL)
  header <- header[seq_len(min(length(header), le_number(header[9:10])))]
  starts <- 33L + 32L * (seq_len(max(0L, (length(header) - 32L) %/% 32L)) - 1L)
  starts <- starts[cumsum(header[starts] == as.raw(0x0D)) == 0L]
  names <- lapply(starts, function(at) {
    name <- header[at:(at + 10L)]
    name[seq_len(match(as.raw(0), name, nomatch = 12L) - 1L)]
  })
  wide <- which(vapply(names, function(name) any(name >= as.raw(0x80)), NA))
  if (!length(wide)) return(NULL)
  con <- file(dbf, "r+b")
  on.exit(close(con))
  for (i in wide) {
    seek(con, starts[[i]] - 1L, rw = "write")
    stand_in <- charToRaw(sprintf("F%d", i))
    writeBin(c(stand_in, raw(11L - length(stand_in))), con)
  }
  vapply(names, rawToChar, "")
}

# Native messages name the DBC, or the temporary DBF (a full temporary
# directory, say): then the DBC is named too.
reading_message <- function(message, file, dbf) {
  message <- name_file(message, file, dbf)
  if (grepl(file, message, fixed = TRUE)) return(message)
  sprintf("%s, while reading '%s'", message, file)
}

#' Write a data frame to a DBC file
#'
#' Writes `x` with [foreign::write.dbf()] to a temporary DBF file and
#' compresses that into `file` with [dbf2dbc()]; the temporary file is removed
#' whatever happens, and `file` is replaced only when the new DBC is
#' complete.
#'
#' @param x A data frame whose columns are logical, integer, double,
#'   character, factor or `Date`.
#' @param file Path of the DBC file to write: one string, `~` is expanded.
#' @param encoding The encoding to write text in. Character columns, factor
#'   levels and column names are converted to it from UTF-8 (strings marked
#'   as Latin-1 or native are read as such). A value it cannot represent is
#'   an error that names the column. `NULL` writes the bytes as they are.
#' @param ... Further arguments for [foreign::write.dbf()], such as
#'   `max_nchar`.
#'
#' @return `file` (with `~` expanded), invisibly.
#'
#' @section What comes back:
#' `read_dbc(write_dbc(x, file), as.is = TRUE)` gives back `x` within the
#' limits of the DBF format, as [foreign::write.dbf()] and
#' [foreign::read.dbf()] handle it:
#'
#' * integer, logical and `Date` columns come back equal, `NA` included;
#' * double columns are stored as text of 19 characters with a fixed number
#'   of decimals per column, at most 15 and fewer the larger the column's
#'   largest magnitude (three fewer for every digit before the point beyond
#'   the first), so values come back rounded to those decimals;
#' * character columns come back equal, except that empty strings come back
#'   as `NA` and text beyond 254 bytes (or `max_nchar`) is cut, with a
#'   warning;
#' * factors are written as their labels: they come back as character with
#'   `as.is = TRUE`, or as factors whose levels are the values present,
#'   sorted, with `as.is = FALSE`;
#' * column names are cut to 10 characters and made syntactic (dots become
#'   underscores);
#' * other classes (`POSIXct`, lists, matrices) cannot be written: convert
#'   them first, for example with [as.Date()] or [format()].
#'
#' @section Errors:
#' Failures raise an error of class `quillmere_error` that names `file`
#' (field `output`).
#'
#' @examples
#' dbc <- tempfile(fileext = ".dbc")
#' x <- data.frame(CITY = c("S\u00e3o Paulo", "Bel\u00e9m"), CASES = c(12L, 3L),
#'                 stringsAsFactors = FALSE)
#' write_dbc(x, dbc)
#' read_dbc(dbc, as.is = TRUE)
#' unlink(dbc)
#' @export
write_dbc <- function(x, file, encoding = "latin1", ...) {
  if (!is.data.frame(x)) {
    stop(sprintf("`x` must be a data frame, not %s.", class(x)[[1L]]), call. = FALSE)
  }
  file <- check_path(file, "file")
  encoding <- check_encoding(encoding)
  check_columns(x)
  if (!is.null(encoding)) {
    x <- recode_table(x, from = "UTF-8", to = encoding, function(where, value) {
      sprintf("%s holds text that cannot be written in %s: \"%s\"",
              where, encoding, value)
    }, NA_character_, file)
  }
  dbf <- tempfile("quillmere-", fileext = ".dbf")
  on.exit(unlink(dbf), add = TRUE)
  tryCatch(
    foreign::write.dbf(x, dbf, ...),
    error = function(e) stop(file_error(sprintf(
      "Could not write the table for '%s': %s", file, conditionMessage(e)),
      NA_character_, file))
  )
  result <- convert_file("dbf2dbc", dbf, file)
  if (!completed(result$status)) {
    stop(file_error(gsub(dbf, "the table's temporary DBF", result$message,
                         fixed = TRUE), NA_character_, file))
  }
  invisible(file)
}

write_classes <- c("logical", "integer", "numeric", "character", "factor", "Date")

# The classes foreign::write.dbf() takes, checked first for a clearer error.
check_columns <- function(x) {
  for (name in names(x)) {
    column <- x[[name]]
    class <- class(column)[[1L]]
    if (class == "AsIs") class <- mode(column)
    if (!class %in% write_classes || !is.null(dim(column))) {
      stop(sprintf(paste0("Column '%s' is of class %s, which a DBF file cannot ",
                          "hold; convert it first (for example with as.Date() ",
                          "or format())."), name, class(column)[[1L]]),
           call. = FALSE)
    }
  }
}

# Converts the text of a table: character columns, factor levels and column
# names. A value that cannot be converted is an error whose message comes
# from `explain(where, value)`, naming `input` and `output`.
recode_table <- function(x, from, to, explain, input, output = NA_character_) {
  convert <- function(text, where) {
    if (to != "UTF-8") text <- as_utf8(text)
    # Record columns repeat few values (codes, dates, blanks): each distinct
    # one is converted once.
    values <- unique(text)
    converted <- iconv(values, from = from, to = to)
    bad <- which(is.na(converted) & !is.na(values))
    if (length(bad)) {
      value <- iconv(values[[bad[[1L]]]], from, "UTF-8", sub = "byte")
      stop(file_error(explain(where, substr(value, 1L, 40L)), input, output))
    }
    converted[match(text, values)]
  }
  for (i in seq_along(x)) {
    column <- x[[i]]
    where <- sprintf("Column '%s'", names(x)[[i]])
    if (is.character(column)) {
      column[] <- convert(column, where)
      x[[i]] <- column
    } else if (is.factor(column)) {
      levels(x[[i]]) <- convert(levels(column), where)
    }
  }
  names(x) <- convert(names(x), "A column name")
  x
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
