# dbc_info(): what a DBC file holds, from the DBF header copy at its start,
# without expanding a byte of the records: a quick look before committing to
# a file of hundreds of MB, and a cheap check of a download.
#
# The header is the dBase one: 32 bytes (version, date of last update, number
# of records, header length, record length), then one 32-byte descriptor per
# field, then 0x0D. Numbers are little-endian and are assembled from bytes.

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
#'   `decimals`, one row per field) and `file_size` (the size of the DBC file
#'   in bytes). Field names are read as Latin-1. As most DBF readers do, the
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
  fail <- function(...) stop(file_error(sprintf(...), file))
  size <- file.size(file)
  if (is.na(size)) fail("Cannot read '%s': there is no such file", file)
  if (dir.exists(file)) fail("Cannot read '%s': it is a directory", file)
  if (size < 32) {
    fail("'%s' is too short to be a DBC file: %s bytes, fewer than the 32 of a DBF header",
         file, format(size))
  }
  header_length <- le_number(readBin(file, "raw", 32L)[9:10])
  if (size < header_length + 4) {
    fail(paste0("'%s' is too short to be a DBC file: %s bytes, fewer than its ",
                "header of %d bytes and the 4 after it"),
         file, format(size), header_length)
  }
  header <- readBin(file, "raw", header_length)
  if (header_length < 33) {
    fail("The header of '%s' does not add up: its length, %d bytes, leaves no room for fields",
         file, header_length)
  }
  fields <- field_descriptors(header)
  if (is.null(fields)) {
    fail("The header of '%s' does not add up: its %d bytes hold no end of the field descriptors",
         file, header_length)
  }
  bad_type <- which(!grepl("^[!-~]$", fields$type))
  if (length(bad_type)) {
    fail("The header of '%s' does not add up: field %d has no type", file, bad_type[[1L]])
  }
  record_length <- le_number(header[11:12])
  if (record_length != 1 + sum(fields$length)) {
    fail(paste0("The header of '%s' does not add up: records of %d bytes, but ",
                "1 + %d bytes of fields"), file, record_length, sum(fields$length))
  }
  structure(class = "dbc_info", list(
    file = file,
    version = as.integer(header[[1L]]),
    last_update = update_date(as.integer(header[2:4])),
    records = le_number(header[5:8]),
    header_length = header_length,
    record_length = record_length,
    fields = fields,
    file_size = size
  ))
}

# The descriptors from offset 32 up to the 0x0D that ends them; NULL when
# none ends within the header.
field_descriptors <- function(header) {
  starts <- seq(33L, length(header), by = 32L)
  end <- which(header[starts] == as.raw(0x0D))
  if (!length(end)) return(NULL)
  starts <- starts[seq_len(end[[1L]] - 1L)]
  if (length(starts) && max(starts) + 31L > length(header)) return(NULL)
  one <- function(at) {
    d <- header[at:(at + 31L)]
    name <- d[1:11]
    name <- name[seq_len(match(as.raw(0), name, nomatch = 12L) - 1L)]
    type <- if (d[[12L]] == as.raw(0)) "" else rawToChar(d[12L])
    wide <- !type %in% c("N", "F")
    list(name = iconv(rawToChar(name), "latin1", "UTF-8"),
         type = type,
         length = as.integer(d[[17L]]) + if (wide) 256L * as.integer(d[[18L]]) else 0L,
         decimals = if (wide) 0L else as.integer(d[[18L]]))
  }
  rows <- lapply(starts, one)
  data.frame(
    name = vapply(rows, `[[`, "", "name"),
    type = vapply(rows, `[[`, "", "type"),
    length = vapply(rows, `[[`, 0L, "length"),
    decimals = vapply(rows, `[[`, 0L, "decimals"),
    stringsAsFactors = FALSE
  )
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
  cat(sprintf("%d fields:\n", nrow(x$fields)))
  if (nrow(x$fields)) print(x$fields, row.names = FALSE)
  invisible(x)
}
