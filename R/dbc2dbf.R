# dbc2dbf(): DBC files to DBF files, one or many; the work is in batch.R.

#' Expand DBC files into DBF files
#'
#' Reads each DBC file in `input` and writes the DBF file that it holds: the
#' DBF header stored in the DBC, followed by the decompressed records.
#'
#' @param input Paths of the DBC files to read (`~` is expanded).
#' @param output Paths of the DBF files to write, one per input; or a single
#'   existing directory, into which each input's base name goes with its
#'   extension swapped (`a.dbc` gives `a.dbf`, `A.DBC` gives `A.DBF`, and a
#'   name without the `.dbc` extension keeps its own and gets `.dbf` added).
#'   An existing file is replaced, but only once its replacement is complete.
#'   No output may name its own input, nor any other file of the batch.
#' @param ... Not used: an argument of another name, or only the start of a
#'   name, is an error that names it (see `...` in [read_dbc()]).
#' @param progress Whether to show a progress bar (files, bytes, rate and
#'   time left) on the standard error stream, through cli: it appears only
#'   when the batch has run for `getOption("cli.progress_show_after")`
#'   seconds (2 by default), and `options(cli.progress_show_after = Inf)`
#'   hides every bar. By default, in interactive sessions, unless the option
#'   `quillmere.progress` is `FALSE`. Under a future plan the workers report
#'   through progressr, when it is installed (see "Many machines").
#' @param threads How many files to convert at once, each on a native
#'   thread of this R process. By default the option `quillmere.threads`,
#'   else the environment variable `QUILLMERE_THREADS`, else the cores
#'   available (as `parallelly::availableCores()` counts them when
#'   parallelly is installed, else `parallel::detectCores()`); never more
#'   than the files. Results and conditions are the same for any number.
#' @param workers Deprecated: the old name of `threads`, kept for existing
#'   code, with a warning.
#' @param max_size The most bytes an expansion may write (its DBF, header
#'   included): one that would pass it is stopped with a
#'   `quillmere_oversized_error` and leaves nothing. By default the option
#'   `quillmere.max_size`, else no limit but the compressed data's own: a
#'   byte of it expands to at most 189 bytes, so a 10 MB DBC cannot write
#'   more than 1.89 GB, whatever its header says.
#'
#' @return The output paths (with `~` expanded), invisibly.
#'
#' @section Safe outputs:
#' No output appears at its path before it is complete, and the file that
#' was there stays until then. On Linux each DBF is written to an unnamed
#' file in the output's directory and linked into place when complete, so
#' that even a killed process leaves nothing; elsewhere to a hidden file
#' with a short name of its own (`.qm` and 16 hexadecimal digits), created
#' exclusively and never through a link, and renamed into place. An
#' interrupt (Ctrl-C) stops the running conversions within a fraction of a
#' second, even in the middle of a large file, and leaves nothing of them;
#' outputs already in place stay. A replaced file keeps its permissions,
#' and its owner and group where the process may set them; through a
#' symbolic link, live or dangling, the file the link leads to is written
#' and the link stays. An output that names the input itself, through any
#' spelling, symbolic link, hard link or bind mount, is refused. An
#' existing output that is not a regular file (a device such as
#' `/dev/null`, a FIFO), or a writable file in a directory where no new
#' file can be made, is written to directly; after a failure it may have
#' taken part of the result.
#'
#' An input that is not a regular file (a directory, a FIFO, a device such
#' as `/dev/urandom`) is refused before it is opened, and one that is no
#' table at all (an empty file, a web page saved in its place) once its
#' first bytes are read. Every DBC is expanded whole, whatever its header's
#' record count, up to `max_size`: one that expands to other than what its
#' DBF header promises (the header, the records times the record length,
#' and the end byte) completes with a warning that gives both sizes and
#' says how the records differ (more or fewer whole records than the
#' header counts, bytes after the end byte, or not whole records: some out
#' of place), since the format has no checksum and a damaged stream often
#' decodes to a file of another size. The readers give the same file the
#' same kind of verdict.
#'
#' @section Speed:
#' An expansion writes its DBF on a thread of its own, a piece of 256 KB at
#' a time, while it decodes the next piece, so a large file costs about its
#' decoding alone; on Linux it also reserves the room the header promises
#' before the first write, and gives back what it did not fill. The
#' environment variable `QUILLMERE_BACKGROUND_WRITES=0` keeps every write
#' in the converting thread.
#'
#' @section Errors and warnings:
#' Every file is tried, whatever happens to the others; then, for one file,
#' a failure raises an error of class `quillmere_<kind>_error` (with its
#' family and `quillmere_error`) whose fields tell what failed: `kind`,
#' `status` (the status the native `.C` routine gives for the same
#' outcome, `NA` where it has none), `input`, `output`, `path` and
#' `system`. [quillmere_conditions] lists the kinds, their families and
#' statuses. When the DBF is complete but the DBC holds unused bytes
#' beyond the compressed stream (status -8), or the DBF is not of the size
#' its header promises, a warning of class `quillmere_unused_bytes_warning`
#' or `quillmere_size_warning` (and `quillmere_warning`) is given instead
#' and the DBF is kept.
#'
#' For several files, failures raise one error of class
#' `quillmere_batch_error` (also a `quillmere_error`) whose message lists the
#' files that failed and why; when the only trouble was warnings, one
#' warning of class `quillmere_batch_warning` instead. Every one of these
#' conditions carries `results`, a data frame with one row per file: `input`,
#' `output`, `status` (0 when fine), `kind` (`"done"` when fine), `message`
#' (`NA` when fine), `path`, `system`, `input_bytes` and `output_bytes` (`NA`
#' when no output was written).
#'
#' Wrong arguments (paths that are not strings, a count of outputs that does
#' not match, two inputs with one output, a bad `threads`) raise an error of
#' class `quillmere_argument_error` (also a `quillmere_error`) before any
#' file is touched.
#'
#' @section Many machines:
#' When a future plan other than sequential is set (packages future and
#' future.apply), the files are split into one chunk per worker of the
#' plan, balanced by size, and each worker converts its chunk with its own
#' threads (`threads` when given, else the worker's own default). So
#' `future::plan("multisession")`, `future::plan("cluster", workers =
#' c("node1", "node2"))` or a scheduler's backend spread a batch with no
#' change to the call. The workers must see the files under the same paths
#' (a shared file system); each works in the caller's working directory, so
#' relative paths work and the results and conditions are those of one
#' machine. With progressr installed and `progress = TRUE`, the workers'
#' progress is shown through the handlers set with `progressr::handlers()`,
#' else through cli.
#'
#' @seealso [read_dbc()] to read a DBC file straight into a data frame,
#'   [dbc_info()] for what it holds without expanding it.
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' dbf <- tempfile(fileext = ".dbf")
#' dbc2dbf(dbc, dbf)
#' file.size(dbf)
#'
#' # Several files into one directory; the broken one is reported at the end.
#' dir <- tempfile()
#' dir.create(dir)
#' broken <- file.path(dir, "broken.dbc")
#' writeBin(readBin(dbc, "raw", 2000), broken)
#' outcome <- tryCatch(dbc2dbf(c(dbc, broken), dir, threads = 2),
#'                     quillmere_batch_error = function(e) e$results)
#' outcome[c("output", "status", "output_bytes")]
#' unlink(c(dbf, dir), recursive = TRUE)
#' @export
dbc2dbf <- function(input, output, progress = getOption("quillmere.progress", interactive()),
                    threads = NULL, workers = NULL,
                    max_size = getOption("quillmere.max_size", Inf), ...) {
  check_arguments("dbc2dbf")
  max_size <- check_size(max_size, "max_size")
  convert_batch("dbc2dbf", input, output, progress, threads, workers,
                options = list(max_size = max_size))
}

check_size <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0) {
    stop(argument_error(sprintf("`%s` must be a number of bytes of at least 0, or Inf, not %s.",
                                arg, if (is.numeric(x) && length(x) == 1L) format(x) else describe(x))))
  }
  as.numeric(x)
}
