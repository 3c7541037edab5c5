# dbc_info(): what a DBC file holds, from the DBF header copy at its start,
# without expanding a byte of the records: a quick look before committing to
# a file of hundreds of MB, and a cheap check of a download. The header is
# read and checked by the same native code as the table reader's; with
# `count = TRUE` the records are counted by the reader itself, reading no
# field, so that the count and its verdict are the reader's.

#' Describe DBC files without expanding them
#'
#' Reads the DBF header that a DBC file keeps at its start: the number of
#' records, the lengths of the header and of a record, and the fields. The
#' compressed records are not read, so this is quick for any size of file.
#' Several files give one data frame, a row per file.
#'
#' The record count is the header's, which some writers leave at 0 and
#' which damage can change: `count = TRUE` expands the records (without
#' reading a field or writing a byte) and counts those the data holds, as
#' [read_dbc()] reads them.
#'
#' @param file Paths of the DBC files (`~` is expanded).
#' @param ... Not used: an argument of another name, or only the start of a
#'   name, is an error that names it (see `...` in [read_dbc()]).
#' @param count Whether to count the records the compressed data holds
#'   (`data_records`); `FALSE` (the default) reads the headers alone.
#' @param on_error What to do when a header of several files cannot be
#'   read: `"error"` (the default) tries every file, then raises one error
#'   that lists the failures; `"skip"` leaves those files out with a
#'   warning that lists them. See "Errors".
#'
#' @return For one file, an object of class `dbc_info`, a list with `file`,
#'   `version` (the DBF version byte), `last_update` (a `Date`, `NA` when
#'   the header holds no valid date), `records` (the header's count),
#'   `data_records` (the records the data holds, counted with `count =
#'   TRUE`, else `NA`), `header_length` and
#'   `record_length` (in bytes), `fields` (a data frame with `name`, `type`,
#'   `length` and `decimals`, one row per field), `code_page` (the header's
#'   code-page byte, offset 29, 0 when none is set) and `code_page_encoding`
#'   (the code page it names, such as `"CP850"`, or `NA`), and `file_size`
#'   (the size of the DBC file in bytes). Field names are read as Latin-1.
#'   As most DBF readers do, the length of a text field takes the decimals
#'   byte as its high byte, which lets character fields exceed 255 bytes;
#'   N, F and the binary and memo types (see "Values" in [read_dbc()]) have
#'   one-byte lengths. Level 7 tables (version byte 4 in its low three bits)
#'   have their own header layout, with names of up to 32 bytes.
#'
#'   For several files, a data frame with a row per file and the columns
#'   `file`, `records`, `data_records`, `record_length`, `fields` (the
#'   number of fields),
#'   `code_page`, `code_page_encoding`, `header_length`, `version`,
#'   `last_update` and `file_size`, as above; `dbc_info()` of one of them
#'   lists its fields.
#'
#' @section Errors:
#' A file shorter than a header, or whose header does not add up (a header
#' length that leaves no room for its field descriptors, a descriptor
#' without a type, records shorter than 1 plus the lengths of the fields),
#' raises an error of class `quillmere_header_error` (a `quillmere_error`)
#' that names the file; one that is no table at all (an empty file, a web
#' page saved in its place) a `quillmere_not_table_error`, which says what
#' the file begins with. As other readers do, the header's own lengths
#' decide: the descriptors end at the 0x0D byte or where the header's
#' length leaves no room for another (some writers end them with a zero or
#' a space), and records may be longer than their fields. With `count =
#' TRUE`, the data of each file gets the verdict and the warnings that
#' [read_dbc()] gives it. Of several
#' files, every one is tried: then one `quillmere_batch_error` lists the
#' failures, or with `on_error = "skip"` a `quillmere_batch_warning`, each
#' with `results`, a data frame of a row per file (`status` 0 for a header
#' read, `NA` with the `kind` and `message` of the failure for one not),
#' as [read_dbc()] gives it. No header read at all is an error in any case.
#'
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' info <- dbc_info(dbc)
#' info
#' info$fields$name[info$fields$type == "D"]
#' dbc_info(dbc, count = TRUE)$data_records
#'
#' # Several files: a row each.
#' dbc_info(c(dbc, dbc))[c("records", "record_length", "fields")]
#' @export
dbc_info <- function(file, count = FALSE, on_error = c("error", "skip"), ...) {
  check_arguments("dbc_info")
  file <- check_paths(file, "file")
  count <- check_flag(count, "count")
  on_error <- check_choice(on_error, c("error", "skip"), "on_error")
  headers <- read_headers(file, compressed = TRUE, stop_on_failure = FALSE)
  failures <- keep_failures(no_failures(length(file)), headers, seq_along(file))
  report_failures(list(all_files = file, on_error = on_error), failures, rows = NULL)
  if (length(file) == 1L) return(header_info(file, headers[[1L]], count))
  read <- is.na(failures$kind)
  infos <- Map(header_info, file[read], headers[read], MoreArgs = list(count = count))
  last_update <- vapply(infos, function(i) as.numeric(i$last_update), 0)
  data.frame(
    file = file[read],
    records = vapply(infos, `[[`, 0, "records"),
    data_records = vapply(infos, `[[`, 0, "data_records"),
    record_length = vapply(infos, `[[`, 0, "record_length"),
    fields = vapply(infos, function(i) nrow(i$fields), 0L),
    code_page = vapply(infos, `[[`, 0L, "code_page"),
    code_page_encoding = vapply(infos, `[[`, "", "code_page_encoding"),
    header_length = vapply(infos, `[[`, 0, "header_length"),
    version = vapply(infos, `[[`, 0L, "version"),
    last_update = structure(unname(last_update), class = "Date"),
    file_size = vapply(infos, `[[`, 0, "file_size"),
    row.names = NULL, stringsAsFactors = FALSE
  )
}

# The dbc_info object of one file from its header.
header_info <- function(file, header, count = FALSE) {
  names <- iconv(header$names, "latin1", "UTF-8")
  data_records <- if (count) count_records(file) else NA_real_
  structure(class = "dbc_info", list(
    file = file,
    version = header$version,
    last_update = update_date(header$update),
    records = header$records,
    data_records = data_records,
    header_length = as.numeric(header$header_length),
    record_length = as.numeric(header$record_length),
    fields = data.frame(
      name = if (length(names)) names else character(),
      type = header$types,
      length = header$lengths,
      decimals = header$decimals,
      stringsAsFactors = FALSE
    ),
    code_page = header$code_page,
    code_page_encoding = header$code_page_encoding,
    file_size = file.size(file)
  ))
}

# The records a DBC's data holds, counted by the table reader with no
# field read: its failures and its warnings about the data are the reader's.
count_records <- function(file) {
  read <- prepare_read(file, TRUE, col_select = integer(0), n_max = Inf, encoding = NULL,
                       skip_deleted = FALSE, id = NULL, threads = NULL)
  result <- .Call(C_quillmere_read_tables, read$native)
  failure <- result$failures[[1L]]
  if (!is.null(failure)) stop(read_failure(failure, file))
  report_reading(read, result$reports)
  result$reports[[1L]]$data_records
}

# Bytes 1 to 3: years since 1900, month, day.
update_date <- function(ymd) {
  date <- sprintf("%04d-%02d-%02d", 1900L + ymd[[1L]], ymd[[2L]], ymd[[3L]])
  as.Date(date, format = "%Y-%m-%d", optional = TRUE)
}

#' @export
print.dbc_info <- function(x, ...) {
  cat(sprintf("DBC file %s (%s bytes)\n", x$file, format(x$file_size, big.mark = ",")))
  counted <- !is.null(x$data_records) && !is.na(x$data_records)
  records <- if (counted) x$data_records else x$records
  said <- if (!counted) {
    if (x$records == 0) " (by its header; `count = TRUE` counts what the data holds)" else " (by its header)"
  } else if (x$data_records != x$records) {
    sprintf(" (its header says %s)", format(x$records, big.mark = ","))
  } else {
    " (counted)"
  }
  cat(sprintf("%s records of %s bytes%s, header of %s bytes, version 0x%02X, updated %s\n",
              format(records, big.mark = ","), format(x$record_length, big.mark = ","), said,
              format(x$header_length, big.mark = ","), x$version,
              if (is.na(x$last_update)) "(no date)" else format(x$last_update)))
  if (x$code_page != 0L) {
    cat(sprintf("code page byte 0x%02X%s\n", x$code_page,
                if (is.na(x$code_page_encoding)) "" else paste0(" (", x$code_page_encoding, ")")))
  }
  cat(sprintf("%d fields:\n", nrow(x$fields)))
  if (nrow(x$fields)) print(x$fields, row.names = FALSE)
  invisible(x)
}
