# Argument checks and conditions shared by the conversions.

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

quillmere_condition <- function(message, status, input, output, class, base) {
  structure(
    class = c(class, base, "condition"),
    list(message = message, call = NULL, status = status,
         input = input, output = output)
  )
}
