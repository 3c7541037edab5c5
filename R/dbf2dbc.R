# dbf2dbc(): DBF files to DBC files, one or many; the work is in batch.R.

#' Compress DBF files into DBC files
#'
#' Reads each DBF file in `input` and writes a DBC file: the DBF header
#' unchanged, four bytes of padding, and the records compressed. The same DBF
#' always gives the same DBC, and [dbc2dbf()] gives back the DBF byte for
#' byte.
#'
#' @param input Paths of the DBF files to read (`~` is expanded).
#' @param output Paths of the DBC files to write, one per input; or a single
#'   existing directory, into which each input's base name goes with its
#'   extension swapped (`a.dbf` gives `a.dbc`, `A.DBF` gives `A.DBC`). An
#'   existing file is replaced, but only once its replacement is complete. No
#'   output may name its own input, nor any other file of the batch.
#' @inheritParams dbc2dbf
#'
#' @return The output paths (with `~` expanded), invisibly.
#'
#' @section Safe outputs:
#' As for [dbc2dbf()]: each DBC is staged beside its output and appears
#' there only complete, so a failure, an interrupt or a killed process never
#' leaves a partial DBC at the output path, nor costs the file that was
#' there. An input that is not a regular file (`/dev/urandom`, a FIFO) is
#' refused before it is opened. Many files run on native threads, or on the
#' workers of a future plan, as described there.
#'
#' @section Errors:
#' Every file is tried; then a failure of one file raises an error of class
#' `quillmere_<kind>_error` (and `quillmere_error`), with the kinds and
#' fields described for [dbc2dbf()] (`status` is `NA` on failure: the
#' routine has no statuses). Failures of several files raise one error of
#' class `quillmere_batch_error` that lists them. Both carry `results`, a
#' data frame with one row per file, as described for [dbc2dbf()] (`status`
#' is 0 when fine, `NA` on failure). A DBF whose header length (bytes 8 and
#' 9) is below 9 cannot be stored in a DBC file and is refused
#' (`quillmere_header_error`).
#'
#' @seealso [write_dbc()] to write a data frame straight into a DBC file.
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' dbf <- tempfile(fileext = ".dbf")
#' dbc2dbf(dbc, dbf)
#' again <- tempfile(fileext = ".dbc")
#' dbf2dbc(dbf, again, threads = 1)
#' identical(unname(tools::md5sum(again)), unname(tools::md5sum(dbc)))
#' unlink(c(dbf, again))
#' @export
dbf2dbc <- function(input, output, progress = getOption("quillmere.progress", interactive()),
                    threads = NULL, workers = NULL, ...) {
  check_arguments("dbf2dbc")
  convert_batch("dbf2dbc", input, output, progress, threads, workers)
}
