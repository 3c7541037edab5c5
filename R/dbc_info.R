# dbc_info(): what a DBC file holds, from the DBF header copy at its start,
# without expanding a byte of the records: a quick look before committing to
# a file of hundreds of MB, and a cheap check of a download. The header is
# read and checked by the same native code as the table reader's.

#' Describe DBC files without expanding them
#'
#' Reads the DBF header that a DBC file keeps at its start: the number of
#' records, the lengths of the header and of a record, and the fields. The
#' compressed records are not read, so this is quick for any size of file.
#' Several files give one data frame, a row per file.
#'
#' @param file Paths of the DBC files (`~` is expanded).
#' @param ... Not used: the arguments after `file` must be named in full.
#' @param on_error What to do when a header of several files cannot be
#'   read: `"error"` (the default) tries every file, then raises one error
#'   that lists the failures; `"skip"` leaves those files out with a
#'   warning that lists them. See "Errors".
#'
#' @return For one file, an object of class `dbc_info`, a list with `file`,
#'   `version` (the DBF version byte), `last_update` (a `Date`, `NA` when
#'   the header holds no valid date), `records`, `header_length` and
#'   `record_length` (in bytes), `fields` (a data frame with `name`, `type`,
#'   `length` and `decimals`, one row per field), `code_page` (the header's
#'   code-page byte, offset 29, 0 when none is set) and `code_page_encoding`
#'   (the code page it names, such as `"CP850"`, or `NA`), and `file_size`
#'   (the size of the DBC file in bytes). Field names are read as Latin-1.
#'   As most DBF readers do, the length of a field of a type other than N
#'   and F takes the decimals byte as its high byte, which lets character
#'   fields exceed 255 bytes.
#'
#'   For several files, a data frame with a row per file and the columns
#'   `file`, `records`, `record_length`, `fields` (the number of fields),
#'   `code_page`, `code_page_encoding`, `header_length`, `version`,
#'   `last_update` and `file_size`, as above; `dbc_info()` of one of them
#'   lists its fields.
#'
#' @section Errors:
#' A file shorter than a header, or whose header does not add up (a header
#' length that leaves no room for its field descriptors, no end mark after
#' them, a record length other than 1 plus the lengths of the fields), raises
#' an error of class `quillmere_error` that names the file. Of several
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
#'
#' # Several files: a row each.
#' dbc_info(c(dbc, dbc))[c("records", "record_length", "fields")]
#' @export
dbc_info <- function(file, ..., on_error = c("error", "skip")) {
  check_dots_empty("dbc_info", ...)
  file <- check_paths(file, "file")
  on_error <- check_choice(on_error, c("error", "skip"), "on_error")
  headers <- read_headers(file, compressed = TRUE, stop_on_failure = FALSE)
  failures <- keep_failures(no_failures(length(file)), headers, seq_along(file))
  report_failures(list(all_files = file, on_error = on_error), failures, rows = NULL)
  if (length(file) == 1L) return(header_info(file, headers[[1L]]))
  read <- is.na(failures$kind)
  infos <- Map(header_info, file[read], headers[read])
  last_update <- vapply(infos, function(i) as.numeric(i$last_update), 0)
  data.frame(
    file = file[read],
    records = vapply(infos, `[[`, 0, "records"),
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
header_info <- function(file, header) {
  names <- iconv(header$names, "latin1", "UTF-8")
  structure(class = "dbc_info", list(
    file = file,
    version = header$version,
    last_update = update_date(header$update),
    records = header$records,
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

# Bytes 1 to 3: years since 1900, month, day.
update_date <- function(ymd) {
  date <- sprintf("%04d-%02d-%02d", 1900L + ymd[[1L]], ymd[[2L]], ymd[[3L]])
  as.Date(date, format = "%Y-%m-%d", optional = TRUE)
}

#' @export
print.dbc_info <- function(x, ...) {
  cat(sprintf("DBC file %s (%s bytes)\n", x$file, format(x$file_size, big.mark = ",")))
  cat(sprintf("%s records of %s bytes, header of %s bytes, version 0x%02X, updated %s\n",
              format(x$records, big.mark = ","), format(x$record_length, big.mark = ","),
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
