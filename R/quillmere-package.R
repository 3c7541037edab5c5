# The package help page, and the native library's registration.

#' quillmere: DBC files to DBF files, data frames, and back
#'
#' A DBC file holds one DBF table: the DBF header unchanged, four bytes of
#' padding, and the records compressed in the implode stream format (LZ77 with
#' fixed Huffman codes and a 4 KB window). The codec is native code that
#' streams in small blocks, so memory use does not grow with the size of the
#' file.
#'
#' * [read_dbc()] reads a DBC file into a data frame, text converted to
#'   UTF-8; [write_dbc()] writes a data frame to a DBC file.
#' * [dbc_info()] tells what a DBC file holds (records, fields) from its
#'   header alone.
#' * [dbc2dbf()] expands DBC files into DBF files and [dbf2dbc()] compresses
#'   DBF files into DBC files, byte for byte, one file or hundreds: each
#'   output appears only when complete, one bad file does not stop the rest,
#'   and many files are converted at once on native threads (`threads`),
#'   or across the workers of a future plan.
#'
#' Failures are conditions of class `quillmere_error` (warnings
#' `quillmere_warning`) that name the file; those of a batch list every file
#' that failed and carry a data frame of the results
#' ([quillmere_conditions]). The vignettes `vignette("reading-and-writing")`
#' and `vignette("many-files")` are the user guide.
#'
#' @useDynLib quillmere, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
