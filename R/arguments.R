# How the exported functions take their arguments: by position or by name,
# as readr's do, but a name only in full. R would match `skip = 10` to
# `skip_deleted` and `n = 5` to `n_max` by their first letters; the names
# typed in the call are checked here against the function's own, and any
# other name, or an argument beyond the last, is refused, naming it. Every
# export ends its arguments with `...` (which takes what no argument does)
# and calls check_arguments() first thing, with its own name.

check_arguments <- function(fun) {
  formal <- setdiff(names(formals(sys.function(-1L))), "...")
  typed <- typed_names(sys.call(-1L), parent.frame(2L))
  wrong <- typed[nzchar(typed) & !typed %in% formal]
  extra <- eval(quote(...length()), parent.frame())
  if (!length(wrong) && extra == 0L) return(invisible())
  all_named <- paste0("`", formal, "`", collapse = ", ")
  text <- if (length(wrong)) {
    name <- wrong[[1L]]
    guess <- argument_guess(name, formal)
    paste0(sprintf("%s() has no argument `%s`.", fun, name),
           if (!is.na(guess)) sprintf(" Did you mean `%s`?", guess),
           if (name == "skip" && "n_max" %in% formal) {
             " Rows are not skipped as they are read: drop them from the table."
           },
           sprintf(" Its arguments are matched by their full names: %s.", all_named))
  } else {
    cli::pluralize("{fun}() takes {length(formal)} argument{?s} ({all_named}), ",
                   "but {extra} more {?was/were} given by position.")
  }
  stop(argument_error(text))
}

# The names of a call's arguments as they were typed, "" for those given by
# position; the `...` of the frame `env` that made the call stand for the
# arguments it holds, named as they were typed there.
typed_names <- function(call, env) {
  args <- as.list(call)[-1L]
  given <- names(args) %||% rep("", length(args))
  dots <- vapply(args, identical, NA, quote(...)) & !nzchar(given)
  if (!any(dots)) return(given)
  passed <- eval(quote(...names()), env) %||% rep("", eval(quote(...length()), env))
  passed[is.na(passed)] <- ""
  unlist(lapply(seq_along(args), function(i) if (dots[[i]]) passed else given[[i]]))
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
