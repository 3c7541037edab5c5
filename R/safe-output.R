# One conversion, done so that a failure never costs the user a file.
#
# The native routines write straight to the path they are given, and after a
# failure that file holds a partial result. So each conversion writes to a
# hidden temporary file beside its output (same directory, hence the same file
# system and an atomic rename) and renames it into place only when it is
# complete; a failure or an interrupt removes the temporary file and leaves
# whatever was at the output before. An existing output that is not a regular
# file (a device, a FIFO) is written directly, as a rename would replace the
# node itself. Nothing here raises an R error: results are plain lists, so
# that a batch can go on and a future worker can hand them back.
#
# In a batch, plan_output() and refused() run before the native pool starts
# (R/batch.R); the pool writes each temporary file, and settled() moves it
# into place as soon as its conversion has finished, on R's thread.

# Calls a routine on one pair of paths: its status and message (NA when
# fine). dbf2dbc reports by message alone: status 0, or NA on failure.
native_convert <- function(kind, input, output) {
  if (kind == "dbc2dbf") {
    # .C may shorten a string in place but never lengthen it: the message
    # buffer is a string of 255 characters, 256 bytes with its terminator.
    r <- .C(C_dbc2dbf, input, output, status = 0L, message = strrep(" ", 255L))
    list(status = r$status,
         message = if (r$status == 0L) NA_character_ else r$message)
  } else {
    message <- tryCatch({
      .Call(C_dbf2dbc, input, output)
      NA_character_
    }, error = conditionMessage)
    list(status = if (is.na(message)) 0L else NA_integer_, message = message)
  }
}

# Whether the output is complete: dbc2dbf's -8 (unused input bytes) is only
# a warning.
completed <- function(status) !is.na(status) && status %in% c(0L, -8L)

# The message naming the file it is about: failed writes of a DBC are about
# the output, every other message without a path about the input.
named_message <- function(kind, message, input, output) {
  if (is.na(message)) return(message)
  about <- if (kind == "dbf2dbc" &&
               grepl("^(Failed to write DBC|Compression failed)", message)) {
    output
  } else {
    input
  }
  name_file(message, input, output, about)
}

# Where and how to write `output`: `part` is the temporary file (NULL to
# write directly), `target` the path it is renamed to, `mode` the
# permissions of the file it replaces (NA for none).
plan_output <- function(output) {
  info <- file.info(output, extra_cols = FALSE)
  if (is.na(info$size)) {
    return(list(target = output, part = part_path(output), mode = NA,
                writable = TRUE))
  }
  if (!is_regular_file(output, info)) {
    return(list(target = output, part = NULL))
  }
  # Through a symbolic link the link is the user's: replace the file behind.
  target <- normalizePath(output)
  # A writable file in a directory that takes no new file can only be
  # written in place, as the routines do.
  if (file.access(dirname(target), 2L) != 0L && file.access(target, 2L) == 0L) {
    return(list(target = output, part = NULL))
  }
  list(target = target, part = part_path(target), mode = info$mode,
       writable = file.access(target, 2L) == 0L)
}

# A hidden name beside `path`; the process id keeps the processes of a
# future plan apart, tempfile()'s random part the files of one process.
part_path <- function(path) {
  tempfile(pattern = sprintf(".%s.%d-", basename(path), Sys.getpid()),
           tmpdir = dirname(path), fileext = ".part")
}

# stat() gives devices, FIFOs and sockets a size of 0, so only an empty path
# needs asking; R itself cannot tell an empty file from a device.
is_regular_file <- function(path, info = file.info(path, extra_cols = FALSE)) {
  if (is.na(info$size) || isTRUE(info$isdir)) return(FALSE)
  if (info$size > 0 || .Platform$OS.type != "unix") return(TRUE)
  identical(suppressWarnings(system2("test", c("-f", shQuote(path)))), 0L)
}

# Both exist and are one file: through any spelling or symbolic link, and
# also under two names that no spelling tells apart (a hard link, a bind
# mount), where the rename would put the output in the input's place. R
# shows no inode numbers, but two names of one file share every status
# field, the change time to the fraction of a second included, which two
# distinct files practically never do; a false alarm only refuses.
same_file <- function(input, output) {
  if (!file.exists(input) || !file.exists(output)) return(FALSE)
  if (identical(normalizePath(input), normalizePath(output))) return(TRUE)
  info <- file.info(c(input, output), extra_cols = TRUE)
  fields <- intersect(c("size", "mode", "mtime", "ctime", "uid", "gid"), names(info))
  all(vapply(fields, function(f) identical(info[[f]][1], info[[f]][2]), TRUE))
}

# The messages the routines give for the same refusals.
refusal <- function(kind, output, reason) {
  if (kind == "dbc2dbf") {
    list(status = -2L,
         message = sprintf("Error creating output file '%s': %s", output, reason))
  } else if (reason == "the output is the input file itself") {
    list(status = NA_integer_, message = sprintf(
      "Refusing to overwrite the input file with the output file %s", output))
  } else {
    list(status = NA_integer_,
         message = sprintf("Could not open output file %s", output))
  }
}

discard_part <- function(part) {
  if (file.exists(part) && !dir.exists(part)) unlink(part)
}

# Converts one file on one native thread (interruptible at any block): a
# list of status, message (NA when fine) and the size of the output written
# (NA when none was).
convert_file <- function(kind, input, output, plan = plan_output(output)) {
  r <- run_here(kind, input, output, threads = 1L, plans = list(plan))
  list(status = r$status, message = r$message, output_bytes = r$output_bytes)
}

# The outcome of a conversion that R refuses before it runs, as the routines
# would have reported it; NULL for one that may run.
refused <- function(kind, input, output, plan) {
  result <- if (same_file(input, output)) {
    refusal(kind, output, "the output is the input file itself")
  } else if (!is.null(plan$part) && !plan$writable) {
    refusal(kind, output, "Permission denied")
  }
  if (is.null(result)) return(NULL)
  result$message <- named_message(kind, result$message, input, output)
  result$output_bytes <- NA_real_
  result
}

# The outcome of a conversion the pool has finished (its native status and
# message): a complete temporary file is moved into place with the old
# file's permissions, any other is removed; messages name the output, never
# the temporary file.
settled <- function(kind, input, output, plan, status, message) {
  result <- list(status = status, message = message)
  part <- plan$part
  if (!is.null(part)) {
    if (!is.na(message)) result$message <- gsub(part, output, message, fixed = TRUE)
    if (completed(status)) {
      if (!is.na(plan$mode)) Sys.chmod(part, plan$mode, use_umask = FALSE)
      failure <- tryCatch({
        if (file.rename(part, plan$target)) NULL else "the rename failed"
      }, warning = function(w) {
        sub("^.*reason '(.*)'$", "\\1", conditionMessage(w))
      })
      if (!is.null(failure)) {
        result <- list(status = NA_integer_, message = sprintf(
          "Could not move the converted file into place at '%s': %s", output, failure))
      }
    }
    discard_part(part)
  }
  result$message <- named_message(kind, result$message, input, output)
  result$output_bytes <- if (completed(result$status)) file.size(output) else NA_real_
  result
}
