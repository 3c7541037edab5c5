# Batches beyond one machine: when the caller has set a future plan other
# than sequential (multisession, a cluster of machines, a scheduler's
# backend), the files are split into one chunk per worker, balanced by
# size, and each worker converts its chunk with its own native threads
# (run_here() of R/batch.R, as on one machine). The caller's code does not
# change: the plan decides where the work goes.
#
# The workers must see the files under the same paths as the caller: on a
# cluster, a file system shared by every node and mounted at the same
# place. Each worker works in the caller's working directory, so relative
# paths and the messages that name them are the same as on one machine,
# and results and conditions are those of one thread. Progress comes back
# from the workers through progressr, when it is installed.

# Whether the caller's plan sends work elsewhere. future's plan can only
# have been set once its namespace is loaded, so nothing is loaded here.
future_plan_set <- function() {
  isNamespaceLoaded("future") && !inherits(future::plan(), "sequential")
}

# future.apply spreads the work; without it a plan cannot be followed.
need_future_apply <- function(doing, verb) {
  if (requireNamespace("future.apply", quietly = TRUE)) return(invisible())
  stop(structure(class = c("quillmere_setup_error", "quillmere_error", "error", "condition"),
                 list(message = sprintf(paste(
                   "A future plan is set, and %s on it needs the package",
                   "future.apply: install.packages(\"future.apply\"), or",
                   "future::plan(\"sequential\") to %s on this machine alone."), doing, verb),
                   call = NULL)))
}

run_on_futures <- function(kind, input, output, threads, progress, options = NULL) {
  need_future_apply("running a batch", "convert")
  sizes <- file.size(input)
  groups <- balanced_chunks(sizes, min(length(input), future::nbrOfWorkers()))
  chunks <- lapply(groups, function(g) list(input = input[g], output = output[g]))
  total <- sum(sizes, na.rm = TRUE)
  run <- function(tick) {
    future.apply::future_lapply(
      chunks, run_chunk, kind = kind, threads = threads, wd = getwd(),
      tick = tick, by_bytes = total > 0, options = options,
      future.packages = "quillmere", future.seed = NULL, future.scheduling = 1)
  }
  parts <- if (progress && requireNamespace("progressr", quietly = TRUE)) {
    with_progressr(if (total > 0) total else length(input), run)
  } else {
    run(NULL)
  }
  results <- do.call(rbind, parts)
  results <- results[order(unlist(groups)), , drop = FALSE]
  row.names(results) <- NULL
  results
}

# One chunk on one worker: the results of its files.
run_chunk <- function(chunk, kind, threads, wd, tick, by_bytes, options = NULL) {
  if (!dir.exists(wd)) {
    stop(structure(class = c("quillmere_setup_error", "quillmere_error", "error", "condition"),
                   list(message = sprintf(paste(
                     "The working directory of the calling session, '%s', is not on the",
                     "worker %s: a batch on a cluster needs a file system that every node",
                     "shares under the same paths."), wd, Sys.info()[["nodename"]]),
                     call = NULL)))
  }
  old <- setwd(wd)
  on.exit(setwd(old))
  on_file <- if (!is.null(tick)) {
    function(bytes) tick(amount = if (!by_bytes) 1 else if (is.na(bytes)) 0 else bytes)
  }
  run_here(kind, chunk$input, chunk$output, resolve_threads(threads), on_file = on_file,
           options = options)
}

# Indices of the files in `k` groups of about equal work, the largest files
# placed first, each on the group with the least so far. Every file also
# costs about as much as 64 kB of data to open, create and rename, so that
# many small files spread by number too.
balanced_chunks <- function(sizes, k) {
  work <- ifelse(is.na(sizes), 0, sizes) + 65536
  load <- numeric(k)
  groups <- vector("list", k)
  for (i in order(work, decreasing = TRUE)) {
    j <- which.min(load)
    groups[[j]] <- c(groups[[j]], i)
    load[[j]] <- load[[j]] + work[[i]]
  }
  lapply(groups, sort)
}

# Runs `run(tick)` with a progressr progressor of `steps`: shown through the
# handlers the caller chose (progressr::handlers()), else through cli's bar;
# under progressr's global handling, the caller's handler already listens.
with_progressr <- function(steps, run) {
  if (isTRUE(progressr::handlers(global = NA))) {
    return(run(progressr::progressor(steps = steps)))
  }
  handlers <- getOption("progressr.handlers")
  if (!length(handlers)) handlers <- list(progressr::handler_cli())
  progressr::with_progress({
    tick <- progressr::progressor(steps = steps)
    run(tick)
  }, handlers = handlers)
}

# read_dbc() of many files on a future plan: the files in chunks balanced
# by size, each chunk read on a worker with its own threads as the same
# read would read those files here (the plan's columns and types, each
# file's rows), then the pieces put together in the files' order, so that
# the table, its types and its warnings are those of one machine.
read_on_futures <- function(native, threads) {
  need_future_apply("reading files", "read")
  n <- length(native$paths)
  groups <- balanced_chunks(file.size(native$paths), min(n, future::nbrOfWorkers()))
  groups <- groups[lengths(groups) > 0L]
  pieces <- future.apply::future_lapply(
    groups, read_piece, native = native, threads = threads, wd = getwd(),
    future.packages = "quillmere", future.seed = NULL, future.scheduling = 1)
  # Each piece went on past its failed files, and holds none of their rows.
  rows <- numeric(n)
  reports <- vector("list", n)
  failures <- vector("list", n)
  for (k in seq_along(groups)) {
    rows[groups[[k]]] <- pieces[[k]]$table$rows
    reports[groups[[k]]] <- pieces[[k]]$reports
    failures[groups[[k]]] <- pieces[[k]]$failures
  }
  kinds <- native$kinds
  double <- kind_code("double")
  for (p in pieces) kinds[p$table$kinds == double] <- double
  # Each piece holds its files' rows one after another; place them by file.
  starts <- cumsum(c(0, rows))[seq_len(n)]
  total <- sum(rows)
  columns <- lapply(seq_along(kinds), function(c) {
    out <- vector(facts_of(kinds[[c]])$storage, total)
    for (k in seq_along(groups)) {
      piece <- pieces[[k]]$table$columns[[c]]
      local <- cumsum(c(0, rows[groups[[k]]]))
      for (j in seq_along(groups[[k]])) {
        f <- groups[[k]][[j]]
        if (rows[[f]] == 0) next
        out[starts[[f]] + seq_len(rows[[f]])] <- piece[local[[j]] + seq_len(rows[[f]])]
      }
    }
    out <- dated(out, kinds[[c]])
    # Deleted records skipped, the row limit applies to the rows kept.
    if (total > native$n_max) out <- out[seq_len(native$n_max)]
    out
  })
  list(table = list(columns = columns, rows = rows, kinds = kinds), reports = reports,
       failures = failures)
}

# One chunk of a read on one worker: the native read of those files alone.
read_piece <- function(files, native, threads, wd) {
  old <- setwd(wd)
  on.exit(setwd(old))
  piece <- read_plan_files(native, files, resolve_threads(threads))
  .Call(C_quillmere_read_tables, piece)
}
