# The fields a write asks for: the caller's `fields`, checked; the fields
# the table was read from (the attribute dbf_fields), kept while the values
# fit them; which field types each kind of column can be written as.

# The field types each kind can be written as; the first is the default.
# Binary fields are written as most writers lay them out (see "Values" in
# ?read_dbc): I and + hold 32-bit integers, O and B doubles, Y currency,
# T and @ date-times.
binary_types <- c("I", "+", "O", "B", "Y", "T", "@")

kind_types <- list(text = "C", integer = c("N", "F", "I", "+", "O", "B", "Y"),
                   real = c("N", "F", "O", "B", "Y", "I", "+"),
                   logical = "L", real_date = "D", integer_date = "D",
                   coded_text = "C", real_datetime = c("T", "@"))

# Memo fields keep their text in a file of their own, which is not
# written: a column of their block numbers is written as an N field.
memo_types <- c("M", "G", "P")

is_memo_field <- function(type, length) {
  type %in% memo_types | (type == "B" & !is.na(length) & length == 10L)
}

# Where each field's type, width and decimals come from: `fields` (asked,
# binding), the attribute dbf_fields (kept while the values fit), or none.
field_requests <- function(x, columns, asked) {
  n <- length(columns)
  out <- list(type = rep(NA_character_, n), length = rep(NA_integer_, n),
              decimals = rep(NA_integer_, n), origin = integer(n), memo = integer())
  kinds <- vapply(columns, `[[`, "", "kind")
  numbers <- kinds %in% c("integer", "real")
  # A memo field of block numbers, kept or asked: an N field of them.
  as_memo_numbers <- function(j) {
    out$type[[j]] <<- "N"
    out$length[[j]] <<- NA_integer_
    out$decimals[[j]] <<- 0L
    out$origin[[j]] <<- 2L
    out$memo <<- union(out$memo, j)
  }
  kept <- attr(x, "dbf_fields")
  if (is.data.frame(kept) && all(c("name", "type", "length", "decimals") %in% names(kept))) {
    at <- match(names(x), as.character(kept$name))
    for (j in which(!is.na(at))) {
      type <- as.character(kept$type[[at[[j]]]])
      length <- suppressWarnings(as.integer(kept$length[[at[[j]]]]))
      decimals <- suppressWarnings(as.integer(kept$decimals[[at[[j]]]]))
      if (isTRUE(is_memo_field(type, length)) && numbers[[j]]) {
        as_memo_numbers(j)
        next
      }
      if (!isTRUE(type %in% kind_types[[kinds[[j]]]]) || !valid_field(type, length, decimals)) next
      out$type[[j]] <- type
      out$length[[j]] <- length
      out$decimals[[j]] <- decimals
      out$origin[[j]] <- 1L
    }
  }
  if (!is.null(asked)) {
    for (i in seq_len(nrow(asked))) {
      j <- match(asked$name[[i]], names(x))
      type <- asked$type[[i]]
      if (numbers[[j]] && isTRUE(is_memo_field(type, asked$length[[i]]))) {
        as_memo_numbers(j)
        next
      }
      out$memo <- setdiff(out$memo, j)
      if (is.na(type)) type <- kind_types[[kinds[[j]]]][[1L]]
      if (!type %in% kind_types[[kinds[[j]]]]) {
        stop(argument_error(sprintf(
          "`fields` asks for a %s field for column '%s', which holds %s: it takes %s.",
          type, names(x)[[j]], kind_words[[kinds[[j]]]], or_list(kind_types[[kinds[[j]]]]))))
      }
      if (!valid_field(type, asked$length[[i]], asked$decimals[[i]], asked = TRUE)) {
        stop(argument_error(sprintf(
          "`fields` asks for a field %s of length %s with %s decimals for column '%s': %s.",
          type, format(asked$length[[i]]), format(asked$decimals[[i]]), names(x)[[j]],
          field_rule[[type]])))
      }
      out$type[[j]] <- type
      out$length[[j]] <- asked$length[[i]]
      out$decimals[[j]] <- asked$decimals[[i]]
      out$origin[[j]] <- 2L
    }
  }
  out
}

kind_words <- c(text = "text", integer = "integers", real = "numbers",
                logical = "logical values", real_date = "dates", integer_date = "dates",
                coded_text = "text", real_datetime = "date-times")

field_rule <- c(
  C = "C fields are 1 to 254 bytes wide and have no decimals",
  N = "N fields are 1 to 255 characters wide, with decimals leaving room for a digit and the point",
  F = "F fields are 1 to 255 characters wide, with decimals leaving room for a digit and the point",
  L = "L fields are 1 character wide and have no decimals",
  D = "D fields are 8 characters wide and have no decimals",
  I = "I fields are 4 bytes wide and have no decimals",
  "+" = "+ fields are 4 bytes wide and have no decimals",
  O = "O fields are 8 bytes wide, with up to 18 decimals shown",
  B = "B fields of doubles are 8 bytes wide, with up to 18 decimals shown",
  Y = "Y fields are 8 bytes wide, with up to 18 decimals shown",
  T = "T fields are 8 bytes wide and have no decimals",
  "@" = "@ fields are 8 bytes wide and have no decimals")

# Whether a type, width and decimals make a field this writer can write;
# NA width or decimals (asked only) are chosen from the values.
valid_field <- function(type, length, decimals, asked = FALSE) {
  if (is.na(length) || is.na(decimals)) {
    if (!asked) return(FALSE)
  }
  ok_length <- function(low, high) is.na(length) || (length >= low && length <= high)
  switch(type,
    C = ok_length(1L, 254L) && (is.na(decimals) || decimals == 0L),
    N = , F = ok_length(1L, 255L) && (is.na(decimals) || decimals == 0L ||
      (decimals > 0L && (is.na(length) || decimals + 2L <= length))),
    L = ok_length(1L, 1L) && (is.na(decimals) || decimals == 0L),
    D = ok_length(8L, 8L) && (is.na(decimals) || decimals == 0L),
    I = , "+" = ok_length(4L, 4L) && (is.na(decimals) || decimals == 0L),
    T = , "@" = ok_length(8L, 8L) && (is.na(decimals) || decimals == 0L),
    O = , B = , Y = ok_length(8L, 8L) && (is.na(decimals) || decimals <= 18L),
    FALSE)
}

# `fields` as a data frame of name, type, length and decimals, every name
# a column of `x`.
check_fields <- function(fields, names) {
  if (!is.data.frame(fields) && !(is.list(fields) && !is.null(fields$name))) {
    stop(argument_error(sprintf(
      "`fields` must be NULL or a data frame with a column `name`, not %s.", describe(fields))))
  }
  fields <- as.data.frame(fields, stringsAsFactors = FALSE)
  if (!"name" %in% names(fields)) {
    stop(argument_error("`fields` must have a column `name`, naming columns of `x`."))
  }
  # The fields of a whole table serve a subset of its columns: those of
  # columns `x` lacks are left out. A list none of whose names is a column
  # is a mistake, not a subset.
  fields_names <- as.character(fields$name)
  if (length(fields_names) && !any(fields_names %in% names)) {
    unknown <- unique(fields_names)
    stop(argument_error(sprintf("`fields` names %s that `x` does not have: %s.",
                                if (length(unknown) > 1L) "columns" else "a column",
                                paste0("\"", unknown, "\"", collapse = ", "))))
  }
  fields <- fields[fields_names %in% names, , drop = FALSE]
  n <- nrow(fields)
  whole <- function(column, label) {
    if (is.null(fields[[column]])) return(rep(NA_integer_, n))
    v <- fields[[column]]
    if (!(is.numeric(v) || all(is.na(v))) || any(!is.na(v) & (v < 0 | v != trunc(v)))) {
      stop(argument_error(sprintf("`fields$%s` must hold whole numbers of at least 0, or NA.", label)))
    }
    as.integer(v)
  }
  out <- data.frame(
    name = as.character(fields$name),
    type = if (is.null(fields$type)) rep(NA_character_, n) else toupper(as.character(fields$type)),
    length = whole("length", "length"),
    decimals = whole("decimals", "decimals"),
    stringsAsFactors = FALSE)
  if (anyDuplicated(out$name)) {
    stop(argument_error("`fields` names a column twice."))
  }
  bad <- !is.na(out$type) & !out$type %in% c("C", "N", "F", "L", "D", binary_types, memo_types)
  if (any(bad)) {
    stop(argument_error(sprintf(
      "`fields$type` must be C, N, F, L, D, I, +, O, B, Y, T, @ (or a memo type, M, G, P) or NA, not \"%s\".",
      out$type[bad][[1L]])))
  }
  out
}
