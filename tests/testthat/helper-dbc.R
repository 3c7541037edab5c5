# Scratch directories, direct calls of the native routines, and child R processes.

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

# dbf2dbc then dbc2dbf through the native routines, into `dir`: both must
# succeed and give back the DBF byte for byte. Returns the DBC's path.
round_trip <- function(dbf, dir) {
  dbc <- file.path(dir, "t.dbc")
  back <- file.path(dir, "back.dbf")
  expect_identical(native_dbf2dbc(dbf, dbc), TRUE)
  expect_identical(native_dbc2dbf(dbc, back)$status, 0L)
  expect_true(identical(read_bytes(back), read_bytes(dbf)))
  invisible(dbc)
}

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

# Runs R code in a child R whose files may not grow beyond `limit_bytes` (a
# multiple of 512: POSIX sh counts `ulimit -f` in 512-byte blocks), with
# SIGXFSZ ignored, so that writing past the limit fails with EFBIG instead of
# killing the process. Returns the child's exit code and its output lines.
run_in_limited_child <- function(code, limit_bytes) {
  stopifnot(limit_bytes %% 512 == 0)
  lib <- dirname(system.file(package = "quillmere"))
  code <- sprintf("library(quillmere, lib.loc = %s); %s", deparse(lib), code)
  rscript <- file.path(R.home("bin"), "Rscript")
  script <- sprintf("ulimit -f %d; trap '' XFSZ; exec %s -e %s",
                    limit_bytes %/% 512, shQuote(rscript), shQuote(code))
  lines <- suppressWarnings(
    system2("sh", c("-c", shQuote(script)), stdout = TRUE, stderr = TRUE))
  list(exit = attr(lines, "status") %||% 0L, lines = lines)
}

# Starts R code in a child R, in the background, with the package loaded.
# Returns its process id and the file in `dir` that holds its exit status
# once it has ended (its output goes to a log there).
start_child <- function(code, dir) {
  lib <- dirname(system.file(package = "quillmere"))
  code <- sprintf("library(quillmere, lib.loc = %s); %s", deparse(lib), code)
  rscript <- file.path(R.home("bin"), "Rscript")
  pid <- tempfile("pid-", tmpdir = dir)
  status <- tempfile("status-", tmpdir = dir)
  script <- sprintf("%s -e %s > %s 2>&1 & echo $! > %s; wait $!; echo $? > %s",
                    shQuote(rscript), shQuote(code), shQuote(tempfile("log-", tmpdir = dir)),
                    shQuote(pid), shQuote(status))
  system2("sh", c("-c", shQuote(script)), wait = FALSE)
  wait_for(function() file.exists(pid) && length(readLines(pid, warn = FALSE)) == 1L)
  list(pid = as.integer(readLines(pid)), status = status)
}

# Whether `condition()` became true within `seconds`, polling.
wait_for <- function(condition, seconds = 30, interval = 0.01) {
  until <- Sys.time() + seconds
  while (Sys.time() < until) {
    if (condition()) return(TRUE)
    Sys.sleep(interval)
  }
  condition()
}

# The .C routine in a limited child: the lines are its status and message.
dbc2dbf_in_limited_child <- function(input, output, limit_bytes) {
  run_in_limited_child(sprintf(paste(
    "r <- .C(\"dbc2dbf\", %s, %s, status = 0L, message = strrep(\" \", 255L),",
    "PACKAGE = \"quillmere\");",
    "cat(r$status, r$message, sep = \"\\n\")"),
    deparse(input), deparse(output)), limit_bytes)
}

# The .Call routine in a limited child: the line is "TRUE" or the error.
dbf2dbc_in_limited_child <- function(input, output, limit_bytes) {
  run_in_limited_child(sprintf(paste(
    "r <- tryCatch(.Call(\"dbf2dbc\", %s, %s, PACKAGE = \"quillmere\"),",
    "error = conditionMessage);",
    "cat(r, sep = \"\\n\")"),
    deparse(input), deparse(output)), limit_bytes)
}

# Calls the .Call routine itself: TRUE, or the message of its R error.
native_dbf2dbc <- function(input, output) {
  tryCatch(.Call("dbf2dbc", input, output, PACKAGE = "quillmere"),
           error = conditionMessage)
}

`%||%` <- function(x, y) if (is.null(x)) y else x

# A full device to write to: a private node of the same device as /dev/full
# in `dir` where one can be made (as root), so that a fault that removes its
# output cannot take the system's /dev/full with it; else /dev/full itself,
# but only for an ordinary user, who cannot remove it. NULL when neither.
full_device <- function(dir) {
  node <- file.path(dir, "full")
  made <- Sys.which("mknod") != "" &&
    suppressWarnings(system2("mknod", c(shQuote(node), "c", "1", "7"),
                             stdout = FALSE, stderr = FALSE)) == 0L
  if (made && writable_and_full(node)) return(node)
  root <- identical(Sys.info()[["effective_user"]], "root")
  if (!root && file.exists("/dev/full")) "/dev/full" else NULL
}

# Whether writing to the device `path` fails, as the shell sees it
# (R's connections do not report every failed write).
writable_and_full <- function(path) {
  out <- suppressWarnings(system2(
    "sh", c("-c", shQuote(sprintf("printf x > %s", shQuote(path)))),
    stdout = TRUE, stderr = TRUE))
  !is.null(attr(out, "status")) && is_char_device(path)
}

is_char_device <- function(path) {
  identical(system2("sh", c("-c", shQuote(sprintf("test -c %s", shQuote(path))))), 0L)
}
