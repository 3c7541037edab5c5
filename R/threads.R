# How many native threads a call uses: the argument, else the option
# quillmere.threads, else the environment variable QUILLMERE_THREADS, else
# the cores this process may use.

# How many threads a batch uses: `threads`, else the option
# quillmere.threads, else the environment variable QUILLMERE_THREADS, else
# the cores available (resolve_threads), never more than the files (run_pool).
# NULL stays NULL here, so that a future worker resolves it on its own machine.
batch_threads <- function(threads, workers) {
  if (!is.null(workers)) {
    warning(structure(class = c("quillmere_deprecated_warning", "deprecatedWarning",
                                "warning", "condition"),
                      list(message = paste(
                        "`workers` is deprecated: the files now run on native threads;",
                        "use `threads` instead."), call = NULL)))
    if (is.null(threads)) threads <- check_count(workers, "`workers`")
  }
  if (is.null(threads)) return(NULL)
  check_count(threads, "`threads`")
}

resolve_threads <- function(threads = NULL) {
  if (!is.null(threads)) return(threads)
  option <- getOption("quillmere.threads")
  if (!is.null(option)) return(check_count(option, "The option `quillmere.threads`"))
  variable <- Sys.getenv("QUILLMERE_THREADS")
  if (nzchar(variable)) {
    number <- suppressWarnings(as.numeric(variable))
    if (is.na(number)) number <- variable
    return(check_count(number, "The environment variable QUILLMERE_THREADS"))
  }
  available_cores()
}

# The cores this process may use: parallelly knows of cgroup limits, CPU
# affinity, schedulers' allocations and R CMD check's limit; without it,
# every core of the machine.
available_cores <- function() {
  cores <- if (requireNamespace("parallelly", quietly = TRUE)) {
    parallelly::availableCores()
  } else {
    parallel::detectCores()
  }
  max(1L, as.integer(cores), na.rm = TRUE)
}
