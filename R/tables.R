# write_dbc(): data frames to DBC files, through a temporary DBF that
# foreign writes, removed on every path.
#
# DBF files carry no encoding, and foreign passes bytes through unchanged, so
# text is converted here: from the file's encoding to UTF-8 on reading, back
# on writing. Latin-1 is the default because public-health DBC files are
# written in it.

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
