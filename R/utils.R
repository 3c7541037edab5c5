# Argument checks and conditions shared by every function of the package.

# One non-NA string, with `~` expanded, in the native encoding that fopen()
# expects.
check_path <- function(x, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single string (a file path), not %s.",
                 arg, describe(x)), call. = FALSE)
  }
  if (!nzchar(x)) {
    stop(sprintf("`%s` must not be an empty string.", arg), call. = FALSE)
  }
  enc2native(path.expand(x))
}

# One or more paths, none NA or empty, treated like check_path().
check_paths <- function(x, arg) {
  if (!is.character(x) || length(x) == 0L) {
    stop(argument_error(sprintf("`%s` must be a character vector of file paths, not %s.",
                                arg, describe(x))))
  }
  bad <- which(is.na(x) | !nzchar(x))
  if (length(bad)) {
    what <- if (is.na(x[[bad[[1L]]]])) "NA" else "an empty string"
    stop(argument_error(sprintf("`%s` must hold file paths, but element %d is %s.",
                                arg, bad[[1L]], what)))
  }
  enc2native(path.expand(x))
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(argument_error(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe(x))))
  }
  x
}

# NULL (bytes left alone) or an encoding that iconv() knows.
check_encoding <- function(x) {
  if (is.null(x)) return(NULL)
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    stop(sprintf("`encoding` must be NULL or the name of an encoding, not %s.",
                 describe(x)), call. = FALSE)
  }
  known <- tryCatch({
    iconv("", from = x, to = "UTF-8")
    TRUE
  }, error = function(e) FALSE)
  if (!known) {
    stop(sprintf("`encoding` \"%s\" is not an encoding that iconv() knows.", x),
         call. = FALSE)
  }
  x
}

# Little-endian unsigned number from raw bytes, as a double (32-bit counts
# may exceed R's integers).
le_number <- function(bytes) sum(as.numeric(bytes) * 256^(seq_along(bytes) - 1L))

describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.character(x) && length(x) == 1L) return("NA")
  sprintf("a %s vector of length %d", typeof(x), length(x))
}

# Native messages that name neither path get the name of the file they are
# about (`about`, the input unless told otherwise). The routines quote a path
# ('path') or end the message with it.
name_file <- function(message, input, output, about = input) {
  paths <- c(input, output)
  quoted <- vapply(sprintf("'%s'", paths), grepl, logical(1), x = message,
                   fixed = TRUE)
  if (any(quoted) || any(endsWith(message, paths))) {
    message
  } else {
    sprintf("%s in '%s'", message, about)
  }
}

quillmere_condition <- function(message, status, input, output, class, base,
                                results = NULL) {
  fields <- list(message = message, call = NULL, status = status,
                 input = input, output = output)
  if (!is.null(results)) fields$results <- results
  structure(class = c(class, base, "condition"), fields)
}

# A wrong argument, found before any file is touched: a quillmere_error, so
# that one handler takes every error of the package, and told apart from
# the failures of files by its class.
argument_error <- function(message) {
  structure(class = c("quillmere_argument_error", "quillmere_error", "error", "condition"),
            list(message = message, call = NULL))
}

# An error about one file whose conversion never reached the native code.
file_error <- function(message, input, output = NA_character_) {
  quillmere_condition(message, NA_integer_, input, output,
                      "quillmere_error", "error")
}

# A condition of the package: class `quillmere_<kind>_error` (or
# `_warning`) under `quillmere_error` (`quillmere_warning`), with the file
# it is about.
quillmere_error <- function(message, kind, input = NA_character_, ...) {
  errorCondition(message, class = c(paste0("quillmere_", kind, "_error"), "quillmere_error"),
                 call = NULL, kind = kind, input = input, ...)
}

quillmere_warning <- function(message, kind, input = NA_character_, ...) {
  warningCondition(message, class = c(paste0("quillmere_", kind, "_warning"), "quillmere_warning"),
                   call = NULL, kind = kind, input = input, ...)
}

check_n_max <- function(x) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || (is.finite(x) && x != trunc(x))) {
    stop(argument_error(sprintf("`n_max` must be a whole number of at least 0, or Inf, not %s.",
                                if (is.numeric(x) && length(x) == 1L) format(x) else describe(x))))
  }
  as.numeric(x)
}

check_name <- function(x, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    stop(argument_error(sprintf("`%s` must be a single non-empty string, not %s.", arg, describe(x))))
  }
  x
}
