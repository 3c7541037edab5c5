# Many conversions in one call: output names, checks made before anything
# runs, serial or forked runs, and one condition for everything that failed.
#
# Analysts convert hundreds of files at a time, so one bad download must not
# stop the rest: every file is tried, each outcome is kept in a data frame,
# and only then is one error (or one warning) raised that lists the failures.

# Checks the arguments, converts every file and reports; the outputs,
# invisibly, when nothing failed.
convert_batch <- function(kind, input, output, progress, workers) {
  input <- check_paths(input, "input")
  output <- output_paths(kind, input, check_paths(output, "output"))
  check_distinct(input, output)
  progress <- check_flag(progress, "progress")
  workers <- check_workers(workers)

  input_bytes <- file.size(input)
  bar <- if (progress) progress_bar(length(input), sum(input_bytes, na.rm = TRUE))
  # Closed before the report, so that its message starts on a line of its
  # own, and on any other way out.
  if (progress) on.exit(bar$close())
  tick <- function(i) if (!is.null(bar)) bar$tick(input_bytes[[i]])
  plans <- lapply(output, plan_output)
  task <- function(i) convert_file(kind, input[[i]], output[[i]], plans[[i]])
  outcomes <- if (workers > 1L && length(input) > 1L &&
                  .Platform$OS.type == "unix") {
    run_forked(length(input), task, workers, tick, plans)
  } else {
    run_serial(length(input), task, tick)
  }
  if (!is.null(bar)) bar$close()

  results <- data.frame(
    input = input, output = output,
    status = vapply(outcomes, `[[`, integer(1), "status"),
    message = vapply(outcomes, `[[`, character(1), "message"),
    input_bytes = input_bytes,
    output_bytes = vapply(outcomes, `[[`, double(1), "output_bytes"),
    stringsAsFactors = FALSE
  )
  report(results)
  invisible(output)
}

# One output per input, or every output inside one existing directory, named
# after its input with the other extension.
output_paths <- function(kind, input, output) {
  if (length(output) == 1L && dir.exists(output)) {
    return(file.path(sub("/+$", "", output), swap_extension(basename(input), kind)))
  }
  if (length(output) == length(input)) return(output)
  if (length(output) == 1L) {
    stop(sprintf(paste0("`output` must be one path per input or a single existing ",
                        "directory, and '%s' is not a directory."), output),
         call. = FALSE)
  }
  stop(sprintf(paste0("`output` must be one path per input or a single existing ",
                      "directory, not %d paths for %d inputs."),
               length(output), length(input)), call. = FALSE)
}

# "a.dbc" gives "a.dbf" and "A.DBC" gives "A.DBF"; a name without the
# expected extension keeps it and gets the new one added, so that "a.x" and
# "a.y" cannot both become "a.dbf".
swap_extension <- function(name, kind) {
  from <- if (kind == "dbc2dbf") "dbc" else "dbf"
  to <- if (kind == "dbc2dbf") "dbf" else "dbc"
  ext <- sub("^.*\\.", "", name)
  has <- grepl("\\.", name) & tolower(ext) == from
  upper <- has & ext == toupper(ext)
  stem <- ifelse(has, substr(name, 1L, nchar(name) - nchar(ext) - 1L), name)
  paste0(stem, ".", ifelse(upper, toupper(to), to))
}

# Paths compared after resolving their directories (and links, for files
# that exist), so that "./a.dbf" and "a.dbf" are one file.
path_key <- function(path) {
  key <- file.path(normalizePath(dirname(path), mustWork = FALSE), basename(path))
  exists <- file.exists(path)
  key[exists] <- normalizePath(path[exists])
  key
}

# Refused before anything runs: two conversions writing one file, or one
# writing the file that another reads. (An output naming its own input is
# refused by the conversion itself, with the routines' message.)
check_distinct <- function(input, output) {
  out_key <- path_key(output)
  twice <- which(duplicated(out_key))
  if (length(twice)) {
    first <- match(out_key[[twice[[1L]]]], out_key)
    stop(sprintf("`output` names one file twice, '%s' (elements %d and %d).",
                 output[[twice[[1L]]]], first, twice[[1L]]), call. = FALSE)
  }
  in_key <- path_key(input)
  hit <- match(out_key, in_key)
  clash <- which(!is.na(hit) & hit != seq_along(output))
  if (length(clash)) {
    i <- clash[[1L]]
    stop(sprintf("`output` element %d, '%s', is the input of element %d.",
                 i, output[[i]], hit[[i]]), call. = FALSE)
  }
}

run_serial <- function(n, task, tick) {
  lapply(seq_len(n), function(i) {
    outcome <- task(i)
    tick(i)
    outcome
  })
}

# Keeps `workers` forked processes busy, starting the next file as each one
# finishes, so that a few large files do not hold up the rest. On any exit
# (an interrupt included) the workers still running are stopped and their
# temporary files removed.
run_forked <- function(n, task, workers, tick, plans) {
  outcomes <- vector("list", n)
  running <- list()
  on.exit(stop_workers(running, plans))
  upcoming <- 1L
  while (upcoming <= n || length(running)) {
    while (length(running) < workers && upcoming <= n) {
      i <- upcoming
      # The caller's random numbers are left alone: the workers draw none.
      job <- parallel::mcparallel(worker_outcome(task, i), mc.set.seed = FALSE)
      running[[as.character(job$pid)]] <- list(job = job, index = i)
      upcoming <- upcoming + 1L
    }
    done <- parallel::mccollect(lapply(running, `[[`, "job"), wait = FALSE,
                                timeout = 0.2)
    for (pid in names(done)) {
      i <- running[[pid]]$index
      outcomes[[i]] <- done[[pid]] %||% lost_worker(plans[[i]])
      running[[pid]] <- NULL
      tick(i)
    }
  }
  outcomes
}

# What a forked worker sends back: its outcome, or a failure that names the
# R error it met.
worker_outcome <- function(task, i) {
  tryCatch(task(i), error = function(e) list(
    status = NA_integer_, message = conditionMessage(e), output_bytes = NA_real_))
}

lost_worker <- function(plan) {
  if (!is.null(plan$part)) discard_part(plan$part)
  list(status = NA_integer_, output_bytes = NA_real_,
       message = sprintf("The worker converting '%s' ended without a result",
                         plan$target))
}

stop_workers <- function(running, plans) {
  if (!length(running)) return(invisible())
  jobs <- lapply(running, `[[`, "job")
  tools::pskill(vapply(jobs, `[[`, integer(1), "pid"), tools::SIGTERM)
  suppressWarnings(parallel::mccollect(jobs, wait = TRUE))
  for (r in running) {
    part <- plans[[r$index]]$part
    if (!is.null(part)) discard_part(part)
  }
}

`%||%` <- function(x, y) if (is.null(x)) y else x

# The condition for a batch: one file as the single-file functions always
# reported it, several in one error or warning that lists the failures.
report <- function(results) {
  failed <- !vapply(results$status, completed, logical(1))
  warned <- !failed & !is.na(results$message)
  if (!any(failed | warned)) return(invisible())
  if (nrow(results) == 1L) {
    r <- results[1L, ]
    cond <- quillmere_condition(
      r$message, r$status, r$input, r$output,
      if (failed) "quillmere_error" else "quillmere_warning",
      if (failed) "error" else "warning", results)
    if (failed) stop(cond) else return(warning(cond))
  }
  if (any(failed)) {
    text <- sprintf("%d of %d files could not be converted:",
                    sum(failed), nrow(results))
    text <- c(text, list_messages(results$message[failed]))
    if (any(warned)) {
      text <- c(text, sprintf(
        "%d more converted with a warning of unused bytes: see `results`.",
        sum(warned)))
    }
    stop(structure(class = c("quillmere_batch_error", "quillmere_error",
                             "error", "condition"),
                   list(message = paste(text, collapse = "\n"), call = NULL,
                        results = results)))
  }
  text <- c(sprintf(paste0("%d of %d files held unused bytes after their ",
                           "compressed data (their outputs are complete):"),
                    sum(warned), nrow(results)),
            list_messages(results$message[warned]))
  warning(structure(class = c("quillmere_batch_warning", "quillmere_warning",
                              "warning", "condition"),
                    list(message = paste(text, collapse = "\n"), call = NULL,
                         results = results)))
}

# Every message names its file; ten are enough to see what went wrong.
list_messages <- function(messages, most = 10L) {
  shown <- paste("*", utils::head(messages, most))
  if (length(messages) > most) {
    shown <- c(shown, sprintf("... and %d more", length(messages) - most))
  }
  shown
}
