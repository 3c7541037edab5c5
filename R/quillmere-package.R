#' quillmere: DBC files to DBF and back
#'
#' A DBC file holds one DBF table: the DBF header unchanged, four bytes of
#' padding, and the records compressed in the implode stream format (LZ77 with
#' fixed Huffman codes and a 4 KB window). [dbc2dbf()] expands such a file into
#' the DBF file it holds, and [dbf2dbc()] compresses a DBF file into a DBC
#' file; the round trip gives back the DBF byte for byte. The codec streams in
#' small blocks, so memory use does not depend on the size of the file.
#'
#' @keywords internal
#' @useDynLib quillmere, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
