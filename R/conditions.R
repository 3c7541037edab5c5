# The package's conditions: one constructor for argument errors, one for
# the errors and warnings about files, one for a batch's summary, and the
# small text helpers that their messages share. Which kinds exist, their
# families and which outcomes leave a complete output are the native
# side's (R/native.R); ?quillmere_conditions documents them once.

#' Errors and warnings of quillmere
#'
#' Every function of the package signals conditions of a few classes, so
#' that one handler can take any failure, one kind of failure, or a family
#' of kinds, and find the file it is about in the condition's fields.
#'
#' @section Classes:
#' Every error is of class `quillmere_error`, and every warning of class
#' `quillmere_warning`. Below that, a condition about a file has the class
#' `quillmere_<kind>_error` (or `quillmere_<kind>_warning`), and the class
#' of the kind's family where it has one: a `quillmere_missing_error` is
#' also a `quillmere_unreadable_error`. So
#' `tryCatch(read_dbc(f), quillmere_unreadable_error = ...)` takes a
#' missing file, a directory in its place and a file that cannot be read.
#'
#' @section Fields:
#' Conditions about a file carry, besides their message, which names the
#' file and is never cut:
#' * `kind`: the kind, as in the class (`"truncated"`, `"disk_full"`, ...).
#' * `input`: the file read; `output`: the file written, where there is one.
#' * `path`: the file the failure is about (the input, or the output);
#'   `system`: the system's text for it (`"No space left on device"`), or `NA`.
#' * `status`: for the conversions, the status the native `.C` routine
#'   `dbc2dbf` gives for the same outcome (`NA` where it has none).
#' * `record`: for a read, the first record out of place where one shows.
#' * `column`, `row`: for a write, the value that cannot be written.
#' * `results`: for the functions that take many files, a data frame with
#'   one row per file (see "Many files").
#'
#' Wrong arguments are a `quillmere_argument_error`, raised before any file
#' is touched; an argument name that is not one of the function's, or only
#' the start of one, is such an error too, naming the argument meant.
#'
#' @section Kinds:
#' | kind | family | when | `status` of [dbc2dbf()] |
#' |---|---|---|---|
#' | `missing` | `unreadable` | the input does not exist | -1 |
#' | `not_regular` | `unreadable` | the input is a directory, device, FIFO or socket | `NA` |
#' | `unreadable` | | the input cannot be opened or read | -1, -3, -4, -5, -7 |
#' | `header` | | the header cannot be read (a file under 10 bytes, shorter than its header) or stored (a DBF header under 9 bytes) | -4, -5 |
#' | `not_table` | `header` | the input is no table: its header does not add up, and its first bytes are no table's (an empty file, a web page) | -4, -5, or `NA` |
#' | `truncated` | | the data ends before the records its header promises, or the compressed data before its end code | 2 |
#' | `corrupt` | | the compressed data is invalid | -1, -2, -3 |
#' | `size` | | (an error of the readers) the compressed data expands to other than whole records, or to fewer than its header promises | |
#' | `oversized` | | the expansion would write more than `max_size` bytes | `NA` |
#' | `same_file` | `output` | the output is the input itself | -2 |
#' | `unwritable` | `output` | the output cannot be created, or put in place | -2, or `NA` |
#' | `disk_full` | `output` | no space left, or a quota exceeded, while writing | -6, 1 |
#' | `write_failed` | `output` | another write failure (a file-size limit) | -6, 1 |
#' | `memory` | | no memory for the header; for a read, a table too large for a data frame or for the memory available | -9 |
#' | `stopped` | | stopped (a termination signal) before complete | `NA` |
#' | `changed` | | the file changed while it was being read | |
#' | `encoding` | | text that is not valid in `encoding`, or cannot be written in it | |
#' | `column` | | columns of several files that do not agree; a column that a DBF cannot hold | |
#' | `value`, `limit` | | (the writers) a value that cannot be written; more fields or bytes than a DBF holds | |
#' | `argument` | | a wrong argument | |
#' | `batch` | | one condition about many files (see "Many files") | |
#'
#' The `status` is the one the `.C` routine gives for the same outcome, so
#' that code written against it still works; -1, -2 and -3 mean two things
#' each there, and the kind tells them apart. [dbf2dbc()] gives 0, or `NA`
#' on failure.
#'
#' Warnings: `unused_bytes` (bytes after the compressed data; status -8),
#' `size` (an output complete, or a table read, of another size than the
#' header promises), `code_page` (a header code page that contradicts
#' `encoding`), `values` (values that could not be read), `duplicate_names`,
#' `memo` and `field_type` (see "Values" in [read_dbc()]); and for the
#' writers `rounded` (with fields `count`, `largest_change` and
#' `largest_relative_change`), `nan`, `empty_text`, `spaces`, `cut`,
#' `date`, `datetime` and `names` (see [write_dbc()]).
#'
#' @section Many files:
#' The conversions ([dbc2dbf()], [dbf2dbc()], [dbc2parquet()]) and the
#' readers of several files try every file, whatever happens to the
#' others. Then, for one file, its own condition is raised; for several,
#' one error of class `quillmere_batch_error` lists every failure (ten,
#' then a count), or, when the only trouble was warnings (or the readers'
#' `on_error = "skip"`), one warning of class `quillmere_batch_warning`.
#' Every one of them carries `results`, a data frame with a row per file:
#' `input`, `output`, `status` (0 when fine), `kind` (`"done"` when fine),
#' `message` (`NA` when fine), `path`, `system`, `input_bytes` and
#' `output_bytes` (`NA` when no output was written), and for the readers
#' `rows`, the rows each file gave.
#'
#' @examples
#' page <- tempfile(fileext = ".dbc")
#' writeLines("<!DOCTYPE html>", page)
#' e <- tryCatch(read_dbc(page), quillmere_header_error = function(e) e)
#' class(e)
#' e$kind
#' conditionMessage(e)
#' unlink(page)
#' @name quillmere_conditions
NULL

# A wrong argument, found before any file is touched: a quillmere_error, so
# that one handler takes every error of the package, and told apart from
# the failures of files by its class.
argument_error <- function(message) {
  errorCondition(message, class = c("quillmere_argument_error", "quillmere_error"),
                 call = NULL, kind = "argument")
}

# quillmere_<kind>_<what> for each kind, then the kinds' families, then
# quillmere_<what>.
condition_classes <- function(kinds, what) {
  families <- kind_families(kinds)
  kinds <- unique(c(kinds, families[!is.na(families)]))
  c(paste0("quillmere_", kinds, "_", what), paste0("quillmere_", what))
}

# A condition of the package: class `quillmere_<kind>_error` (or
# `_warning`) under its family and `quillmere_error` (`quillmere_warning`),
# with the file it is about. `kind` may name several kinds, the first the
# one the condition is chiefly about.
quillmere_error <- function(message, kind, input = NA_character_, ...) {
  errorCondition(message, class = condition_classes(kind, "error"),
                 call = NULL, kind = kind[[1L]], input = input, ...)
}

quillmere_warning <- function(message, kind, input = NA_character_, ...) {
  warningCondition(message, class = condition_classes(kind, "warning"),
                   call = NULL, kind = kind[[1L]], input = input, ...)
}

# The one condition about the files of a call: `lines` (a heading, then
# the failures as list_messages() gives them), raised as a
# quillmere_batch_error or given as a quillmere_batch_warning.
batch_condition <- function(lines, results, error = TRUE) {
  what <- if (error) "error" else "warning"
  make <- if (error) errorCondition else warningCondition
  condition <- make(paste(lines, collapse = "\n"),
                    class = c(paste0("quillmere_batch_", what), paste0("quillmere_", what)),
                    call = NULL, kind = "batch", results = results)
  if (error) stop(condition) else warning(condition)
}

# Every message names its file; ten are enough to see what went wrong.
list_messages <- function(messages, most = 10L) {
  shown <- paste("*", utils::head(messages, most))
  if (length(messages) > most) {
    shown <- c(shown, sprintf("... and %d more", length(messages) - most))
  }
  shown
}

# A count as people write it: 1,234,567.
big <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# "1, 2 and 3", "a, b or c".
and_list <- function(x, last = "and") {
  if (length(x) < 2L) return(paste(x))
  paste(paste(x[-length(x)], collapse = ", "), last, x[[length(x)]])
}

or_list <- function(x) and_list(x, "or")

# Strings in double quotes, listed: "\"a\", \"b\"".
quoted <- function(x) paste0("\"", x, "\"", collapse = ", ")

`%||%` <- function(x, y) if (is.null(x)) y else x
