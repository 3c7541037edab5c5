# Argument checks and conditions shared by every function of the package.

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

# Little-endian unsigned number from raw bytes, as a double (32-bit counts
# may exceed R's integers).
le_number <- function(bytes) sum(as.numeric(bytes) * 256^(seq_along(bytes) - 1L))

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

# A wrong argument, found before any file is touched: a quillmere_error, so
# that one handler takes every error of the package, and told apart from
# the failures of files by its class.
argument_error <- function(message) {
  errorCondition(message, class = c("quillmere_argument_error", "quillmere_error"),
                 call = NULL, kind = "argument")
}

# Kinds that belong to a family, so that one handler takes them all: a
# missing input or one that is not a regular file cannot be read; a file
# that is no table has a header that is none; an output that is the
# input, cannot be made, or fills the disk is an output failure.
kind_family <- c(missing = "unreadable", not_regular = "unreadable", not_table = "header",
                 same_file = "output", unwritable = "output", disk_full = "output",
                 write_failed = "output")

# quillmere_<kind>_<what> for each kind, then the kinds' families, then
# quillmere_<what>.
condition_classes <- function(kinds, what) {
  families <- unname(kind_family[kinds])
  kinds <- unique(c(kinds, families[!is.na(families)]))
  c(paste0("quillmere_", kinds, "_", what), paste0("quillmere_", what))
}

# A condition of the package: class `quillmere_<kind>_error` (or
# `_warning`) under its family and `quillmere_error` (`quillmere_warning`),
# with the file it is about. `kind` may name several kinds, the first the
# one the condition is chiefly about.
quillmere_error <- function(message, kind, input = NA_character_, ...) {
  errorCondition(message, class = condition_classes(kind, "error"),
                 call = NULL, kind = kind[[1L]], input = input, ...)
}

quillmere_warning <- function(message, kind, input = NA_character_, ...) {
  warningCondition(message, class = condition_classes(kind, "warning"),
                   call = NULL, kind = kind[[1L]], input = input, ...)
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

# Arguments after `...` match only by their full names, so that `skip = 10`
# cannot land on `skip_deleted`, nor `n = 5` on `n_max`; whatever lands in
# `...` instead is refused here, naming it. Called first thing by every
# exported function that has dots, with its own name.
check_dots_empty <- function(fun, ...) {
  n <- ...length()
  if (n == 0L) return(invisible())
  given <- ...names() %||% rep("", n)
  formal <- names(formals(sys.function(-1L)))
  dots <- match("...", formal)
  positional <- paste0("`", formal[seq_len(dots - 1L)], "`", collapse = " and ")
  later <- paste0("`", formal[-seq_len(dots)], "`", collapse = ", ")
  named <- given[nzchar(given)]
  text <- if (length(named)) {
    guess <- argument_guess(named[[1L]], formal[-seq_len(dots)])
    paste0(sprintf("%s() has no argument `%s`.", fun, named[[1L]]),
           if (!is.na(guess)) sprintf(" Did you mean `%s`?", guess),
           if (named[[1L]] == "skip" && "n_max" %in% formal) {
             " Rows are not skipped as they are read: drop them from the table."
           },
           sprintf(" Its arguments after %s are matched by their full names: %s.", positional, later))
  } else {
    sprintf("%s() takes only %s by position: name the other arguments (%s).", fun, positional,
            later)
  }
  stop(argument_error(text))
}

# The argument a misspelt or readr-style name most likely meant, or NA:
# the one it abbreviates, or its readr or base R counterpart. `skip` abbreviates
# `skip_deleted` but means rows to skip, which no reader here does.
argument_guess <- function(name, args) {
  counterparts <- c(n = "n_max", nmax = "n_max", num_threads = "threads", nThread = "threads",
                    locale = "encoding", fileEncoding = "encoding", select = "col_select",
                    columns = "col_select", cols = "col_select")
  if (name %in% names(counterparts) && counterparts[[name]] %in% args) {
    return(counterparts[[name]])
  }
  if (name == "skip") return(NA_character_)
  starting <- args[startsWith(args, name)]
  if (length(starting) == 1L) starting else NA_character_
}
