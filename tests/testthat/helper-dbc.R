# Scratch directories and direct calls of the native routine.

# A fresh directory, removed when the calling test (or function) ends.
scratch_dir <- function(env = parent.frame()) {
  dir <- tempfile("quillmere-")
  dir.create(dir)
  do.call(on.exit, list(bquote(unlink(.(dir), recursive = TRUE)), add = TRUE),
          envir = env)
  normalizePath(dir)
}

# The message buffer as the R wrapper passes it: 255 characters.
blank_message <- strrep(" ", 255L)

# Calls the .C routine itself and returns its status and message.
native_dbc2dbf <- function(input, output, message = blank_message) {
  result <- .C("dbc2dbf", input, output, status = 0L, message = message,
               PACKAGE = "quillmere")
  list(status = result$status, message = result$message)
}

read_bytes <- function(path) readBin(path, "raw", file.size(path))

decoder_text <- c(
  "1" = "Output error before completing decompression",
  "2" = "Ran out of input before completing decompression",
  "-1" = "Literal flag not zero or one (invalid format)",
  "-2" = "Dictionary size not in 4..6 (invalid format)",
  "-3" = "Distance is too far back (invalid format)"
)

decoder_failure <- function(status) {
  paste0("Decompression failed: ", decoder_text[[as.character(status)]])
}

# Runs the .C routine in a child R under `ulimit -f blocks` with SIGXFSZ
# ignored, so that writing past the limit fails with EFBIG instead of
# killing the process. Returns the child's exit code and its output lines
# (status, then message).
dbc2dbf_in_limited_child <- function(input, output, blocks) {
  lib <- dirname(system.file(package = "quillmere"))
  code <- sprintf(paste(
    "library(quillmere, lib.loc = %s);",
    "r <- .C(\"dbc2dbf\", %s, %s, status = 0L, message = strrep(\" \", 255L),",
    "PACKAGE = \"quillmere\");",
    "cat(r$status, r$message, sep = \"\\n\")"),
    deparse(lib), deparse(input), deparse(output))
  rscript <- file.path(R.home("bin"), "Rscript")
  script <- sprintf("ulimit -f %d; trap '' XFSZ; exec %s -e %s",
                    blocks, shQuote(rscript), shQuote(code))
  lines <- suppressWarnings(
    system2("sh", c("-c", shQuote(script)), stdout = TRUE, stderr = TRUE))
  list(exit = attr(lines, "status") %||% 0L, lines = lines)
}

`%||%` <- function(x, y) if (is.null(x)) y else x
