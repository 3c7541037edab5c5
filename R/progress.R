# Progress bars through cli, behind three small functions that any long
# job of the package can use, a batch of files or one long read:
#
#   bar <- progress_start(bytes, files, label)   # NULL files: bytes alone
#   progress_update(bar, bytes = , files = )      # totals done so far
#   progress_done(bar)
#
# Each takes bar = NULL and does nothing, so callers need no tests of
# their own. cli does the rest as users know it: the bar appears only once
# the job has run for `cli.progress_show_after` seconds (2 by default;
# Inf hides every bar), is redrawn at most every few hundred milliseconds
# whatever the rate of updates, shows the rate and the time left, goes to
# stderr, and off a terminal writes plain lines instead of redrawing one.
# Input bytes measure the work better than files when sizes range from KB
# to hundreds of MB. The bar ends when the function that started it
# returns, an error or interrupt included.

progress_start <- function(bytes, files = NULL, label = "Converting",
                           .envir = parent.frame()) {
  by_bytes <- is.finite(bytes) && bytes > 0
  if (!by_bytes && is.null(files)) return(NULL)
  # Under 80 columns: cli cuts what does not fit the console.
  counts <- if (!is.null(files)) " {cli::pb_extra$files_done}/{cli::pb_extra$files} files"
  amounts <- if (by_bytes) "{cli::pb_current_bytes} | {cli::pb_rate_bytes} | " else "{cli::pb_percent} | "
  format <- paste0(label, counts, " {cli::pb_bar}", amounts, "ETA {cli::pb_eta}")
  bar <- new.env(parent = emptyenv())
  bar$by_bytes <- by_bytes
  bar$total <- if (by_bytes) bytes else files
  bar$envir <- .envir
  bar$id <- cli::cli_progress_bar(
    total = bar$total, format = format, auto_terminate = FALSE,
    extra = list(files_done = 0L, files = files), .envir = .envir)
  bar
}

progress_update <- function(bar, bytes = NULL, files = NULL) {
  if (is.null(bar)) return(invisible())
  done <- if (bar$by_bytes) bytes else files
  cli::cli_progress_update(set = min(done %||% 0, bar$total),
                           extra = if (!is.null(files)) list(files_done = files),
                           id = bar$id, .envir = bar$envir)
  invisible()
}

progress_done <- function(bar) {
  if (is.null(bar)) return(invisible())
  cli::cli_progress_done(id = bar$id, .envir = bar$envir)
  invisible()
}
