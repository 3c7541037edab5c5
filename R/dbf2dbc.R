#' Compress a DBF file into a DBC file
#'
#' Reads the DBF file `input` and writes the DBC file `output`: the DBF
#' header unchanged, four bytes of padding, and the records compressed. The
#' same DBF always gives the same DBC, and [dbc2dbf()] gives back the DBF
#' byte for byte. An existing file at `output` is replaced.
#'
#' @param input Path of the DBF file to read: one string, `~` is expanded.
#' @param output Path of the DBC file to write: one string, `~` is expanded.
#'   It must not name the input file itself.
#'
#' @return `output` (with `~` expanded), invisibly.
#'
#' @section Errors:
#' A failure raises an error of class `quillmere_error`, whose fields
#' `input` and `output` name the two files (`status` is `NA`: the routine
#' reports failures by message alone). When compressing or reading the
#' records fails, the partial DBC file is removed; a failure before that
#' (for example a DBF too short to hold a header) may leave an empty or
#' partial DBC file. A DBF whose header length (bytes 8 and 9) is below 9
#' cannot be stored in a DBC file and is refused.
#'
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' dbf <- tempfile(fileext = ".dbf")
#' dbc2dbf(dbc, dbf)
#' again <- tempfile(fileext = ".dbc")
#' dbf2dbc(dbf, again)
#' identical(unname(tools::md5sum(again)), unname(tools::md5sum(dbc)))
#' unlink(c(dbf, again))
#' @export
dbf2dbc <- function(input, output) {
  input <- check_path(input, "input")
  output <- check_path(output, "output")
  tryCatch(
    .Call(C_dbf2dbc, input, output),
    error = function(e) {
      message <- conditionMessage(e)
      # Failed writes are about the DBC, every other failure about the DBF.
      about <- if (grepl("^(Failed to write DBC|Compression failed)", message)) {
        output
      } else {
        input
      }
      message <- name_file(message, input, output, about)
      stop(quillmere_condition(message, NA_integer_, input, output,
                               "quillmere_error", "error"))
    }
  )
  invisible(output)
}
