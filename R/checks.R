# Checks of the arguments that users give, before any file is touched:
# each returns the value as the rest of the package takes it, or raises a
# quillmere_argument_error that names the argument and says what it was.

# One non-NA string, with `~` expanded, as the bytes that fopen() expects.
check_path <- function(x, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x)) {
    stop(argument_error(sprintf("`%s` must be a single string (a file path), not %s.",
                                arg, describe(x))))
  }
  if (!nzchar(x)) {
    stop(argument_error(sprintf("`%s` must not be an empty string.", arg)))
  }
  native_path(path.expand(x))
}

# Paths as the bytes R holds, which are what the file system has: only a
# string marked as being in an encoding (UTF-8, Latin-1) is converted to
# the native one. enc2native() of an unmarked string that is not valid in
# the session's encoding would rewrite its bytes as text ("<e9>"), and name
# a file that is not there.
native_path <- function(x) {
  marked <- Encoding(x) %in% c("UTF-8", "latin1")
  x[marked] <- enc2native(x[marked])
  x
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
  native_path(path.expand(x))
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
    stop(argument_error(sprintf("`encoding` must be NULL or the name of an encoding, not %s.",
                                describe(x))))
  }
  known <- tryCatch({
    iconv("", from = x, to = "UTF-8")
    TRUE
  }, error = function(e) FALSE)
  if (!known) {
    stop(argument_error(sprintf("`encoding` \"%s\" is not an encoding that iconv() knows.", x)))
  }
  x
}

check_name <- function(x, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    stop(argument_error(sprintf("`%s` must be a single non-empty string, not %s.", arg, describe(x))))
  }
  x
}

# One of `choices`; the whole vector (the default in a function's
# signature) stands for its first.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[[1L]])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop(argument_error(sprintf("`%s` must be one of %s, not %s.", arg,
                                paste0("\"", choices, "\"", collapse = " or "), describe(x))))
  }
  x
}

# One number of at least `min`: whole unless `bytes` (then "a number of
# bytes"), Inf allowed where `inf`, within R's integers (and returned as
# one) where `int`. `what` names it in the message: "`n_max`", "The option
# `quillmere.threads`".
check_number <- function(x, what, min = 0, inf = FALSE, int = FALSE, bytes = FALSE) {
  ok <- is.numeric(x) && length(x) == 1L && !is.na(x) && x >= min &&
    (inf || is.finite(x)) && (bytes || !is.finite(x) || x == trunc(x)) &&
    (!int || x <= .Machine$integer.max)
  if (!ok) {
    stop(argument_error(sprintf("%s must be %s of at least %d%s, not %s.", what,
                                if (bytes) "a number of bytes" else "a whole number", min,
                                if (inf) ", or Inf" else "",
                                if (is.numeric(x) && length(x) == 1L) format(x) else describe(x))))
  }
  if (int) as.integer(x) else as.numeric(x)
}

check_n_max <- function(x) check_number(x, "`n_max`", inf = TRUE)

check_chunk_size <- function(x) check_number(x, "`chunk_size`", min = 1)

check_size <- function(x, arg) check_number(x, sprintf("`%s`", arg), inf = TRUE, bytes = TRUE)

check_count <- function(x, what) check_number(x, what, min = 1, int = TRUE)

# The package's argument error for a check that raises a plain one.
as_argument_error <- function(expr) {
  tryCatch(expr, error = function(e) stop(argument_error(conditionMessage(e))))
}

# What an argument was, for messages: the value itself when it is a single
# string or NA, else its type and length.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) == 1L && is.atomic(x) && is.na(x)) return("NA")
  if (is.character(x) && length(x) == 1L) {
    return(if (nzchar(x)) sprintf("\"%s\"", x) else "an empty string")
  }
  sprintf("a %s vector of length %d", typeof(x), length(x))
}
