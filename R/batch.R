# Many conversions in one call: output names, checks made before anything
# runs, the run itself (native threads here, or chunks on a future plan),
# and one condition for everything that failed.
#
# Analysts convert thousands of files at a time, so one bad download must
# not stop the rest: every file is tried, each outcome is kept in a data
# frame, and only then is one error (or one warning) raised that lists the
# failures. The conversions run on the native job pool inside one call;
# each stages its own output and puts it in place when complete, and R
# turns the outcomes into results and conditions (R/outcomes.R). How many
# threads run is R/threads.R's; other machines, R/futures.R's.

# Checks the arguments, converts every file and reports; the outputs,
# invisibly, when nothing failed.
convert_batch <- function(kind, input, output, progress, threads, workers,
                          options = NULL) {
  input <- check_paths(input, "input")
  output <- output_paths(kind, input, check_paths(output, "output"))
  check_distinct(input, output)
  progress <- check_flag(progress, "progress")
  threads <- batch_threads(threads, workers)

  results <- if (future_plan_set()) {
    run_on_futures(kind, input, output, threads, progress, options)
  } else {
    bar <- if (progress) {
      progress_start(sum(file.size(input), na.rm = TRUE), length(input),
                     label = batch_label(kind))
    }
    results <- run_here(kind, input, output, resolve_threads(threads), bar,
                        options = options)
    progress_done(bar)
    results
  }
  report(results)
  invisible(output)
}

batch_label <- function(kind) {
  switch(kind, dbc2dbf = "Expanding", dbf2dbc = "Compressing", dbc2parquet = "Writing Parquet")
}

# Converts the files on this machine with `threads` native threads and
# returns the results data frame. `bar` (or NULL) is told of the files and
# bytes done as they finish; `on_file(bytes)` too, when given, with the
# bytes of each file as it finishes (how a future worker reports). Each
# conversion stages its own output and puts it in place when complete.
run_here <- function(kind, input, output, threads, bar = NULL, on_file = NULL,
                     options = NULL) {
  if (kind == "dbc2parquet") {
    return(run_parquet_here(input, output, threads, bar, on_file, options))
  }
  n <- length(input)
  input_bytes <- file.size(input)
  outcomes <- no_outcomes(n)
  terminated <- FALSE
  # A termination signal was held back while the pool stopped: now it may act.
  on.exit(if (terminated) tools::pskill(Sys.getpid(), tools::SIGTERM))
  done_bytes <- 0
  files_done <- 0L
  max_bytes <- options$max_size %||% Inf
  run_pool(kind, input, output, threads, max_bytes = max_bytes, function(finished) {
    if (finished$terminated) terminated <<- TRUE
    for (j in seq_along(finished$index)) {
      i <- finished$index[[j]]
      outcomes <<- keep_outcome(outcomes, i, finished, j)
      if (!is.na(input_bytes[[i]])) done_bytes <<- done_bytes + input_bytes[[i]]
      if (!is.null(on_file)) on_file(input_bytes[[i]])
    }
    files_done <<- files_done + length(finished$index)
    progress_update(bar, bytes = done_bytes + finished$bytes_in_flight, files = files_done)
  })
  # Only where a termination signal did not end the process.
  left <- is.na(outcomes$kind)
  outcomes$kind[left] <- "stopped"
  outcomes$message[left] <- sprintf("The conversion of '%s' was stopped by a termination signal",
                                    input[left])
  outcomes$path[left] <- input[left]
  results_frame(input, output, input_bytes, outcomes)
}

# Runs the native pool over `input` to `output` and hands `on_wait` what
# finished at each turn (the outcomes of the files, at 1-based `index`;
# `bytes_in_flight`, the input read by the files still running; and
# `terminated`, TRUE when a termination signal stopped the pool). The
# pool is stopped and its threads joined on every way out; an interrupt
# during a wait reaches R within about 10 ms, and the running conversions
# stop at their next block of 4 to 16 KB, leaving nothing of their outputs.
run_pool <- function(kind, input, output, threads, on_wait, max_bytes = Inf) {
  if (!length(input)) return(invisible())
  pool <- .Call(C_batch_start, kind, input, output, min(threads, length(input)),
                as.numeric(max_bytes))
  on.exit(.Call(C_batch_stop, pool))
  repeat {
    finished <- .Call(C_batch_wait, pool, 0.2)
    on_wait(finished)
    if (finished$done) break
  }
  invisible()
}

# One output per input, or every output inside one existing directory, named
# after its input with the other extension.
output_paths <- function(kind, input, output) {
  if (length(output) == 1L && dir.exists(output)) {
    return(file.path(sub("/+$", "", output), swap_extension(basename(input), kind)))
  }
  if (length(output) == length(input)) return(output)
  if (length(output) == 1L) {
    stop(argument_error(sprintf(paste0(
      "`output` must be one path per input or a single existing ",
      "directory, and '%s' is not a directory."), output)))
  }
  stop(argument_error(sprintf(paste0(
    "`output` must be one path per input or a single existing ",
    "directory, not %d paths for %d inputs."), length(output), length(input))))
}

# "a.dbc" gives "a.dbf" (or "a.parquet") and "A.DBC" gives "A.DBF"; a name without the
# expected extension keeps it and gets the new one added, so that "a.x" and
# "a.y" cannot both become "a.dbf".
swap_extension <- function(name, kind) {
  from <- if (kind == "dbf2dbc") "dbf" else "dbc"
  to <- switch(kind, dbc2dbf = "dbf", dbf2dbc = "dbc", dbc2parquet = "parquet")
  ext <- sub("^.*\\.", "", name)
  has <- grepl("\\.", name) & tolower(ext) == from
  upper <- has & ext == toupper(ext)
  stem <- ifelse(has, substr(name, 1L, nchar(name) - nchar(ext) - 1L), name)
  paste0(stem, ".", ifelse(upper, toupper(to), to))
}

# Refused before anything runs: two conversions writing one file, or one
# writing the file that another reads, as the native side tells files
# apart (any spelling, link, hard link or bind mount). (An output naming
# its own input is refused by the conversion itself.)
check_distinct <- function(input, output) {
  out_key <- path_keys(output)
  twice <- which(duplicated(out_key, incomparables = NA))
  if (length(twice)) {
    first <- match(out_key[[twice[[1L]]]], out_key)
    stop(argument_error(sprintf(
      "`output` names one file twice, '%s' (elements %d and %d).",
      output[[twice[[1L]]]], first, twice[[1L]])))
  }
  in_key <- path_keys(input)
  hit <- match(out_key, in_key, incomparables = NA)
  clash <- which(!is.na(hit) & hit != seq_along(output))
  if (length(clash)) {
    i <- clash[[1L]]
    stop(argument_error(sprintf(
      "`output` element %d, '%s', is the input of element %d.", i, output[[i]], hit[[i]])))
  }
}

# The condition for a batch: one file as the single-file functions always
# reported it, several in one error or warning that lists the failures.
report <- function(results) {
  failed <- !completed(results$status, results$kind)
  warned <- !failed & results$kind != "done"
  if (!any(failed | warned)) return(invisible())
  if (nrow(results) == 1L) {
    cond <- outcome_condition(results[1L, ], results)
    if (failed) stop(cond) else return(warning(cond))
  }
  if (any(failed)) {
    batch_condition(c(sprintf("%d of %d files could not be converted:", sum(failed), nrow(results)),
                      list_messages(results$message[failed]),
                      if (any(warned)) {
                        sprintf("%d more converted with a warning: see `results`.", sum(warned))
                      }), results)
  }
  batch_condition(c(sprintf("%d of %d files were converted with a warning (their outputs are complete):",
                            sum(warned), nrow(results)),
                    list_messages(results$message[warned])), results, error = FALSE)
}
