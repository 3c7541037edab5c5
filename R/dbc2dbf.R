#' Expand a DBC file into a DBF file
#'
#' Reads the DBC file `input` and writes the DBF file that it holds to
#' `output`: the DBF header stored in the DBC, followed by the decompressed
#' records. An existing file at `output` is replaced.
#'
#' @param input Path of the DBC file to read: one string, `~` is expanded.
#' @param output Path of the DBF file to write: one string, `~` is expanded.
#'   It must not name the input file itself.
#'
#' @return `output` (with `~` expanded), invisibly.
#'
#' @section Errors and warnings:
#' A failure raises an error of class `quillmere_error`, whose fields
#' `status` (the native status code), `input` and `output` tell what failed.
#' When the DBF is complete but the DBC holds unused bytes beyond the
#' compressed stream, a warning of class `quillmere_warning` is given
#' instead (status -8) and the DBF is kept. After a failure the DBF file may
#' hold a partial result: it is never removed.
#'
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' dbf <- tempfile(fileext = ".dbf")
#' dbc2dbf(dbc, dbf)
#' file.size(dbf)
#' unlink(dbf)
#' @export
dbc2dbf <- function(input, output) {
  input <- check_path(input, "input")
  output <- check_path(output, "output")
  # .C may shorten a string in place but never lengthen it: the message
  # buffer is a string of 255 characters, 256 bytes with its terminator.
  result <- .C(C_dbc2dbf, input, output, status = 0L,
               message = strrep(" ", 255L))
  status <- result$status
  if (status == 0L) {
    return(invisible(output))
  }
  message <- name_file(result$message, input, output)
  if (status == -8L) {
    warning(quillmere_condition(message, status, input, output,
                                "quillmere_warning", "warning"))
    return(invisible(output))
  }
  stop(quillmere_condition(message, status, input, output,
                           "quillmere_error", "error"))
}
