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
#' @param progress Whether to show a progress bar (the files and the bytes of
#'   input done) on the standard error stream. By default, in interactive
#'   sessions when there is more than one file.
#' @param workers How many files to convert at once, each in a forked process
#'   (on Unix; elsewhere files are converted one after another). Results and
#'   conditions are the same for any number of workers.
#'
#' @return The output paths (with `~` expanded), invisibly.
#'
#' @section Safe outputs:
#' Each DBF is written to a hidden temporary file in the output's directory
#' (`.<name>.<pid>-<random>.part`) and renamed into place only when it is
#' complete, so a failed or interrupted conversion never leaves a partial file
#' at the output path and never destroys the file that was there. (The native
#' conversion cannot be stopped part way: an interrupt takes effect when it
#' returns, before the rename.) The replaced file's
#' permissions are kept; through a symbolic link the file behind the link is
#' replaced and the link stays. An output that names the input itself,
#' through any spelling, symbolic link or hard link, is refused. An existing
#' output that is not a regular file (a device such as `/dev/null`, a FIFO),
#' or a writable file in a directory where no new file can be made, is
#' written to directly; after a failure it may have taken part of the result.
#'
#' @section Errors and warnings:
#' Every file is tried, whatever happens to the others; then, for one file,
#' a failure raises an error of class `quillmere_error`, whose fields
#' `status` (the native status code, `NA` for failures found by R itself),
#' `input` and `output` tell what failed. When the DBF is complete but the DBC
#' holds unused bytes beyond the compressed stream, a warning of class
#' `quillmere_warning` is given instead (status -8) and the DBF is kept.
#'
#' For several files, failures raise one error of class
#' `quillmere_batch_error` (also a `quillmere_error`) whose message lists the
#' files that failed and why; when the only trouble was unused bytes, one
#' warning of class `quillmere_batch_warning` instead. Every one of these
#' conditions carries `results`, a data frame with one row per file: `input`,
#' `output`, `status` (0 when fine), `message` (`NA` when fine), `input_bytes`
#' and `output_bytes` (`NA` when no output was written).
#'
#' Wrong arguments (paths that are not strings, a count of outputs that does
#' not match, two inputs with one output) are plain errors raised before any
#' file is touched.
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
#' outcome <- tryCatch(dbc2dbf(c(dbc, broken), dir),
#'                     quillmere_batch_error = function(e) e$results)
#' outcome[c("output", "status", "output_bytes")]
#' unlink(c(dbf, dir), recursive = TRUE)
#' @export
dbc2dbf <- function(input, output, progress = interactive() && length(input) > 1L,
                    workers = 1L) {
  convert_batch("dbc2dbf", input, output, progress, workers)
}
