# dbc_info(): what a DBC file holds, from the DBF header copy at its start,
# without expanding a byte of the records: a quick look before committing to
# a file of hundreds of MB, and a cheap check of a download. The header is
# read and checked by the same native code as the table reader's.

#' Describe a DBC file without expanding it
#'
#' Reads the DBF header that a DBC file keeps at its start: the number of
#' records, the lengths of the header and of a record, and the fields. The
#' compressed records are not read, so this is quick for any size of file.
#'
#' @param file Path of the DBC file: one string, `~` is expanded.
#'
#' @return An object of class `dbc_info`, a list with `file`, `version` (the
#'   DBF version byte), `last_update` (a `Date`, `NA` when the header holds
#'   no valid date), `records`, `header_length` and `record_length` (in
#'   bytes), `fields` (a data frame with `name`, `type`, `length` and
#'   `decimals`, one row per field), `code_page` (the header's code-page
#'   byte, offset 29, 0 when none is set) and `code_page_encoding` (the code
#'   page it names, such as `"CP850"`, or `NA`), and `file_size` (the size of
#'   the DBC file in bytes). Field names are read as Latin-1. As most DBF readers do, the
#'   length of a field of a type other than N and F takes the decimals byte
#'   as its high byte, which lets character fields exceed 255 bytes.
#'
#' @section Errors:
#' A file shorter than a header, or whose header does not add up (a header
#' length that leaves no room for its field descriptors, no end mark after
#' them, a record length other than 1 plus the lengths of the fields), raises
#' an error of class `quillmere_error` that names the file.
#'
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' info <- dbc_info(dbc)
#' info
#' info$fields$name[info$fields$type == "D"]
#' @export
dbc_info <- function(file) {
  file <- check_path(file, "file")
  header <- read_headers(file, compressed = TRUE)[[1L]]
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
