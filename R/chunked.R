# read_dbc_chunked() and read_dbf_chunked(): tables larger than memory, a
# chunk of rows at a time. The native reader runs between the calls,
# bounded by its own chunks, so memory stays flat whatever the file's size.

#' Read DBC or DBF files a chunk at a time
#'
#' Reads the files as [read_dbc()] and [read_dbf()] do, but hands the rows
#' to `callback` a chunk at a time instead of returning them: memory stays
#' flat whatever the size of the files, so a table larger than memory can be
#' filtered, summarised or written elsewhere.
#'
#' @inheritParams read_dbc
#' @param callback A function called with each chunk, a data frame, and the
#'   position of its first row among all rows read (1 for the first chunk).
#'   If it returns `FALSE`, reading stops there.
#' @param ... Not used: an argument of another name, or only the start of a
#'   name, is an error that names it (see `...` in [read_dbc()]).
#' @param chunk_size The number of rows in each chunk (the last may have
#'   fewer).
#' @param progress Whether to show a progress bar, as for [read_dbc()].
#'
#' @return `NULL`, invisibly.
#'
#' @details Text is read as character vectors. A column of an N or F field
#'   without decimals (or of a binary integer or memo field) is integer for
#'   as long as its values fit, and double from the chunk that first holds
#'   a value that only a double can hold (see "Values" in [read_dbc()]);
#'   `col_types = c(NAME = "integer")` or `"double"` keeps one type in every
#'   chunk.
#'
#' @section Errors and warnings:
#' As for [read_dbc()]: every file is tried, and the failures are reported
#' once the last file is read. A file whose header cannot be read is known
#' before any chunk; but a file that ends before its records, or whose
#' data is damaged, is found only when its records are read, and the
#' chunks before that have been handed to `callback` already. By default
#' no chunk is handed over once a file has failed (the other files are
#' still read, to report their failures too), and the error lists every
#' failure. With `on_error = "skip"`, the rows of a failed file that were
#' not yet handed over are left out of the chunks, the other files' rows
#' go on, and the warning says, for each failed file, how many of its rows
#' had been handed over (`results$rows`).
#'
#' @seealso [dbc2parquet()], which writes each chunk to a Parquet file.
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' ages <- integer()
#' read_dbc_chunked(dbc, function(x, pos) {
#'   ages <<- c(ages, x$AGE[x$SEX == "2"])
#' }, chunk_size = 1000, col_select = c("AGE", "SEX"))
#' summary(ages)
#' @export
read_dbc_chunked <- function(file, callback, chunk_size = 100000,
                             col_select = NULL, col_types = NULL, n_max = Inf,
                             encoding = "latin1", id = NULL, skip_deleted = FALSE,
                             on_error = c("error", "skip"), threads = NULL,
                             progress = getOption("quillmere.progress", interactive()),
                             records = c("data", "header"), ...) {
  check_arguments("read_dbc_chunked")
  read_chunked(file, TRUE, callback, chunk_size, rlang::enquo(col_select), col_types, n_max,
               encoding, id, skip_deleted, on_error, threads, progress, records)
}

#' @rdname read_dbc_chunked
#' @export
read_dbf_chunked <- function(file, callback, chunk_size = 100000,
                             col_select = NULL, col_types = NULL, n_max = Inf,
                             encoding = "latin1", id = NULL, skip_deleted = FALSE,
                             on_error = c("error", "skip"), threads = NULL,
                             progress = getOption("quillmere.progress", interactive()),
                             records = c("data", "header"), ...) {
  check_arguments("read_dbf_chunked")
  read_chunked(file, FALSE, callback, chunk_size, rlang::enquo(col_select), col_types, n_max,
               encoding, id, skip_deleted, on_error, threads, progress, records)
}

read_chunked <- function(file, compressed, callback, chunk_size, col_select, col_types, n_max,
                         encoding, id, skip_deleted, on_error, threads, progress, records) {
  if (!is.function(callback)) {
    stop(argument_error(sprintf("`callback` must be a function, not %s.", describe(callback))))
  }
  chunk_size <- check_chunk_size(chunk_size)
  progress <- check_flag(progress, "progress")
  read <- prepare_read(file, compressed, col_select, n_max, encoding, skip_deleted, id,
                       threads, on_error, records, col_types)
  code_page_warnings(read)
  field_warnings(read)
  bar <- if (progress && !is.null(read$native)) {
    progress_start(sum(file.size(read$files)), label = "Reading")
  }
  on.exit(progress_done(bar), add = TRUE)
  expected <- max(1, min(sum(read$plan$rows_reserved), read$n_max))
  each_chunk(read, chunk_size, function(table, pos) {
    if (!is.null(bar)) {
      progress_update(bar, bytes = bar$total * min(1, (pos + nrow(table) - 1) / expected))
    }
    !isFALSE(callback(table, pos))
  })
  invisible(NULL)
}

# Runs `take(table, pos)` on every chunk of a prepared read until it returns
# FALSE; then the failures (see report_failures()), and the warnings of the
# files read to their end. TRUE when every row was taken. Every file is
# tried: with "skip", the rows of a file that fails are dropped from the
# chunk in which it fails (those of earlier chunks were taken already);
# by default nothing more is taken once a file has failed, and the other
# files are read only to find their failures too.
each_chunk <- function(read, chunk_size, take) {
  failures <- read$failures
  handed <- numeric(length(read$all_files))
  failed_any <- function() any(!is.na(failures$kind))
  complete <- TRUE
  if (!is.null(read$native)) {
    # The readers keep up to a chunk ready while `take` works on the last.
    read$native$chunk_size <- chunk_size
    reader <- .Call(C_quillmere_open_chunked_read, read$native)
    on.exit(.Call(C_quillmere_close_chunked_read, reader), add = TRUE)
    pos <- 1
    repeat {
      taking <- read$on_error == "skip" || !failed_any()
      left <- read$n_max - (pos - 1)
      if (taking && left <= 0) break
      chunk <- .Call(C_quillmere_read_chunk, reader, if (taking) min(chunk_size, left) else chunk_size)
      if (is.null(chunk)) break
      failures <- keep_failures(failures, chunk$failures, read$at)
      if (is.null(chunk$columns) || !(read$on_error == "skip" || !failed_any())) next
      table <- finish_table(chunk$columns, chunk$kinds, read, chunk$rows, as.is = TRUE)
      handed[read$at] <- handed[read$at] + chunk$rows
      if (!take(table, pos)) {
        complete <- FALSE
        break
      }
      pos <- pos + nrow(table)
    }
    reports <- .Call(C_quillmere_close_chunked_read, reader)
  }
  report_failures(read, failures, handed, handed = handed)
  if (complete && !is.null(read$native)) report_reading(read, reports)
  complete
}

check_chunk_size <- function(x) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 1 || !is.finite(x) || x != trunc(x)) {
    stop(argument_error(sprintf("`chunk_size` must be a whole number of at least 1, not %s.",
                                if (is.numeric(x) && length(x) == 1L) format(x) else describe(x))))
  }
  as.numeric(x)
}
