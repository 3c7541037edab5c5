# What a conversion's outcome means to R: which outcomes left a complete
# output, and the condition each one raises.
#
# The native side decides everything about the files: it refuses an input
# that is not a regular file, tells one file from another by device and
# file number, stages each output so that it appears only complete (an
# unnamed file linked into place on Linux, a hidden temporary file with a
# short name elsewhere), and reports every outcome as a kind of its
# vocabulary (R/native.R), the path concerned, the system's text and a
# message it composed once. R raises that message as it stands.

# Whether outcomes left a complete output: one of the kinds that the native
# side counts complete (a complete output's warnings among them), or, for
# a file written from R (Parquet), status 0 whatever its warnings. A read's
# failures share some kinds' names but have no status.
completed <- function(status, kind) {
  outcomes <- vocabulary()$outcomes
  !is.na(status) & (status == 0L | kind %in% outcomes$kind[outcomes$complete])
}

# The kind of an outcome of batch_wait or of an output routine: the
# warning a complete output comes with, or the failure.
outcome_kind <- function(kind, complete, unused_warning, size_warning) {
  ifelse(!complete, kind, ifelse(size_warning, "size", ifelse(unused_warning, "unused_bytes",
                                                                "done")))
}

# The condition for one row of a results data frame that did not go well:
# an error for a failure, a warning for a complete output with unused
# bytes or a size other than its header's. An expansion of the wrong size
# that also left unused bytes (status -8) is both kinds of warning.
outcome_condition <- function(row, results) {
  kind <- row$kind
  fields <- list(status = row$status, output = row$output, path = row$path,
                 system = row$system, results = results)
  if (completed(row$status, kind)) {
    if (kind == "size" && identical(row$status, -8L)) kind <- c("size", "unused_bytes")
    return(do.call(quillmere_warning, c(list(row$message, kind, input = row$input), fields)))
  }
  do.call(quillmere_error, c(list(row$message, kind, input = row$input), fields))
}

# A results data frame from per-file outcomes: `outcomes` has the fields
# of the native outcome lists, one element per file.
results_frame <- function(input, output, input_bytes, outcomes) {
  data.frame(
    input = input, output = output,
    status = as.integer(outcomes$status),
    kind = as.character(outcomes$kind),
    message = as.character(outcomes$message),
    path = as.character(outcomes$path),
    system = as.character(outcomes$system),
    input_bytes = input_bytes,
    output_bytes = as.numeric(outcomes$output_bytes),
    stringsAsFactors = FALSE
  )
}

# Per-file outcome vectors for `n` files, none known yet.
no_outcomes <- function(n) {
  list(status = rep(NA_integer_, n), kind = rep(NA_character_, n),
       message = rep(NA_character_, n), path = rep(NA_character_, n),
       system = rep(NA_character_, n), output_bytes = rep(NA_real_, n))
}

# Keeps outcome `o` (a native outcome list, or vectors of batch_wait at
# `at`) as file `i`'s.
keep_outcome <- function(outcomes, i, o, at = 1L) {
  outcomes$status[i] <- o$status[at]
  outcomes$kind[i] <- outcome_kind(o$kind[at], o$complete[at], o$unused_warning[at],
                                   o$size_warning[at])
  outcomes$message[i] <- o$message[at]
  outcomes$path[i] <- o$path[at]
  outcomes$system[i] <- o$system[at]
  outcomes$output_bytes[i] <- o$output_bytes[at]
  outcomes
}

# Native keys of paths (device and file number of what each names, or of
# its directory and its name): equal keys are one file however spelt,
# through links, hard links and bind mounts; NA where even the directory
# is missing.
path_keys <- function(paths) .Call(C_quillmere_path_keys, paths)
