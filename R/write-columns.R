# The columns of a data frame as the native writer takes them: a kind, the
# vector itself (never a copy), and for text in an encoding that is not
# written natively, the distinct values converted here once; and the
# column names as DBF field names.

# How text goes into the file: natively for three encodings, otherwise
# converted here with iconv() and handed over as bytes.
write_target <- function(encoding) {
  if (is.null(encoding)) {
    return(list(name = NULL, label = "bytes", native = "bytes", converted_here = FALSE))
  }
  key <- toupper(gsub("[^A-Za-z0-9]", "", encoding))
  native <- if (key %in% c("LATIN1", "ISO88591", "L1", "CSISOLATIN1")) {
    "latin1"
  } else if (key %in% c("CP1252", "WINDOWS1252", "MS1252")) {
    "CP1252"
  } else if (key == "UTF8") {
    "UTF-8"
  } else {
    NA_character_
  }
  list(name = encoding, label = encoding, native = if (is.na(native)) "bytes" else native,
       converted_here = is.na(native))
}

# The field type each column is asked to have (`asked`, the checked
# `fields`) or was read from (the attribute dbf_fields), NA for none.
requested_types <- function(x, asked) {
  out <- rep(NA_character_, length(x))
  kept <- attr(x, "dbf_fields")
  if (is.data.frame(kept) && all(c("name", "type") %in% names(kept))) {
    at <- match(names(x), as.character(kept$name))
    out[!is.na(at)] <- as.character(kept$type[at[!is.na(at)]])
  }
  if (!is.null(asked)) {
    at <- match(asked$name, names(x))
    given <- !is.na(asked$type)
    out[at[given]] <- asked$type[given]
  }
  out
}

# Each column as the native side takes it: a kind, a vector of values, and
# for coded text its levels. Date-times go into T and @ fields where a
# field of those types is asked for or was read, else as dates.
prepare_columns <- function(x, rows, target, datetime, file, types) {
  datetimes <- character()
  out <- vector("list", length(x))
  for (j in seq_along(x)) {
    name <- names(x)[[j]]
    column <- x[[j]]
    if (inherits(column, "POSIXlt")) column <- as.POSIXct(column)
    if (inherits(column, "POSIXct") && isTRUE(types[[j]] %in% c("T", "@"))) {
      if (length(column) != rows) {
        stop(column_refusal(name, sprintf("has %d values for the %d rows of `x`", length(column), rows), file))
      }
      out[[j]] <- list(kind = "real_datetime", values = as.double(column))
      next
    }
    if (inherits(column, "POSIXct")) {
      if (datetime == "error") {
        stop(column_refusal(name, "holds date-times (POSIXct), which a DBF file cannot hold (datetime = \"error\"); convert them first, for example with as.Date()", file))
      }
      tz <- attr(column, "tzone")
      tz <- if (is.null(tz) || !nzchar(tz[[1L]])) "" else tz[[1L]]
      datetimes <- c(datetimes, sprintf("%s (time zone %s)", name,
                                        if (nzchar(tz)) tz else "of the session"))
      column <- as.Date(column, tz = tz)
    }
    out[[j]] <- prepare_column(column, name, rows, target, file)
  }
  if (length(datetimes)) {
    warning(quillmere_warning(sprintf(
      "A DBF date has no time of day: date-times were written as the dates they fall on in %s.",
      paste(datetimes, collapse = ", ")), "datetime", output = file))
  }
  out
}

# The vectors go to the native side as they are, attributes and all: a
# copy without them would cost memory in proportion to the table.
prepare_column <- function(column, name, rows, target, file) {
  if (is.list(column)) {
    what <- if (is.data.frame(column)) "a data frame column" else "a list column"
    stop(column_refusal(name, sprintf("is %s, which a DBF file cannot hold", what), file))
  }
  if (!is.null(dim(column))) {
    stop(column_refusal(name, "is a matrix column, which a DBF file cannot hold; split it into columns first", file))
  }
  if (length(column) != rows) {
    stop(column_refusal(name, sprintf("has %d values for the %d rows of `x`", length(column), rows), file))
  }
  if (is.factor(column) && typeof(column) == "integer") {
    return(text_column(column, levels(column), name, target, file))
  }
  if (inherits(column, "Date")) {
    if (is.integer(column)) return(list(kind = "integer_date", values = column))
    if (is.double(column)) return(list(kind = "real_date", values = column))
  }
  classes <- setdiff(oldClass(column), "AsIs")
  known <- length(classes) == 0L || inherits(column, "difftime")
  if (is.character(column)) {
    return(text_column(NULL, column, name, target, file))
  }
  if (known && is.logical(column)) return(list(kind = "logical", values = column))
  if (known && is.integer(column)) return(list(kind = "integer", values = column))
  if (known && is.double(column)) return(list(kind = "real", values = column))
  what <- if (length(classes) == 0L) typeof(column) else paste(classes, collapse = "/")
  stop(column_refusal(name, sprintf(
    "is of class %s, which a DBF file cannot hold; convert it first (for example with as.numeric(), as.character() or as.Date())",
    what), file))
}

column_refusal <- function(name, what, file) {
  quillmere_error(sprintf("Column '%s' %s.", name, what), "column", output = file,
                  column = name, row = NA_real_)
}

# Text, or the levels of a factor (`codes` given). Natively written
# encodings take the strings as they are; for others each distinct value is
# converted here, once, and the column becomes codes into the converted
# values.
text_column <- function(codes, text, name, target, file) {
  # The native side reads unmarked strings as UTF-8, which they are in a
  # UTF-8 session; elsewhere they are converted first.
  if (!l10n_info()[["UTF-8"]]) text <- enc2utf8(text)
  if (!isTRUE(target$converted_here)) {
    if (is.null(codes)) return(list(kind = "text", values = text))
    return(list(kind = "coded_text", values = codes, levels = text))
  }
  if (is.null(codes)) {
    levels <- unique(text)
    levels <- levels[!is.na(levels)]
    codes <- match(text, levels)
  } else {
    levels <- text
    codes <- as.integer(codes)
  }
  converted <- iconv(as_utf8(levels), from = "UTF-8", to = target$name, toRaw = TRUE)
  bad <- which(vapply(converted, is.null, TRUE) & !is.na(levels))
  if (length(bad)) {
    row <- match(bad[[1L]], codes)
    stop(quillmere_error(sprintf(
      "Column '%s' holds text that cannot be written in %s, in row %s: \"%s\"",
      name, target$label, format(row, scientific = FALSE), levels[[bad[[1L]]]]),
      "encoding", output = file, column = name, row = row))
  }
  zero <- which(vapply(converted, function(b) any(b == as.raw(0L)), TRUE))
  if (length(zero)) {
    stop(quillmere_error(sprintf(
      "Encoding %s writes zero bytes, which end a DBF field: column '%s' cannot be written in it.",
      target$label, name), "encoding", output = file, column = name, row = NA_real_))
  }
  list(kind = "coded_text", values = as.integer(codes), levels = converted,
       text = as_utf8(levels), encoding = target$name)
}

# Strings as UTF-8 bytes, each read in the encoding it is marked with (the
# session's for unmarked ones). Unlike enc2utf8(), invalid bytes stay
# invalid, so that they are reported rather than written as escapes.
as_utf8 <- function(text) {
  marked <- Encoding(text)
  latin1 <- marked == "latin1"
  text[latin1] <- iconv(text[latin1], "latin1", "UTF-8")
  native <- marked == "unknown"
  if (!l10n_info()[["UTF-8"]] && any(native)) {
    text[native] <- iconv(text[native], "", "UTF-8")
  }
  text
}

# Text converted here (encodings not written natively) is cut here too,
# between characters, when that is allowed: to the width asked for, else
# the widest text field. Returns the new levels and the rows cut, per
# column.
cut_converted_text <- function(columns, requests, allowed) {
  count <- numeric(length(columns))
  levels <- vector("list", length(columns))
  if (!allowed) return(list(count = count, levels = levels))
  for (j in seq_along(columns)) {
    column <- columns[[j]]
    if (is.null(column$text)) next
    limit <- if (requests$origin[[j]] == 2L && !is.na(requests$length[[j]])) requests$length[[j]] else 254L
    long <- which(lengths(column$levels) > limit)
    if (!length(long)) next
    cut <- column$levels
    for (i in long) {
      text <- column$text[[i]]
      for (n in rev(seq_len(nchar(text)))) {
        b <- iconv(substr(text, 1L, n), from = "UTF-8", to = column$encoding, toRaw = TRUE)[[1L]]
        if (length(b) <= limit) break
      }
      cut[[i]] <- b
    }
    levels[[j]] <- cut
    count[[j]] <- sum(column$values %in% long)
  }
  list(count = count, levels = levels)
}

# Column names as DBF field names: in the file's encoding, at most 10
# bytes, unique. One warning lists the names that changed.
field_names_for <- function(names, target, file) {
  if (is.null(names)) names <- character()
  names[is.na(names)] <- ""
  names <- enc2utf8(names)
  original <- names
  encode <- function(text) {
    if (is.null(target$name)) return(charToRaw(text))
    iconv(as_utf8(text), from = "UTF-8", to = target$name, toRaw = TRUE)[[1L]]
  }
  key <- function(bytes) paste(as.character(bytes), collapse = " ")
  bytes <- vector("list", length(names))
  for (i in seq_along(names)) {
    if (!nzchar(names[[i]])) names[[i]] <- sprintf("V%d", i)
    b <- encode(names[[i]])
    if (is.null(b)) {
      stop(quillmere_error(sprintf(
        "The name of column %d, \"%s\", cannot be written in %s.", i, names[[i]], target$label),
        "encoding", output = file, column = names[[i]], row = NA_real_))
    }
    bytes[[i]] <- cut_name(b, names[[i]], encode)
  }
  # Later duplicates take a suffix, cutting the name to make room for it;
  # no suffixed name takes a name that another column has.
  keys <- vapply(bytes, key, "")
  taken <- keys[!duplicated(keys)]
  for (i in which(duplicated(keys))) {
    for (k in seq_len(9999L)) {
      suffix <- charToRaw(sprintf("_%d", k))
      base <- cut_name(bytes[[i]], NULL, NULL, 10L - length(suffix))
      candidate <- c(base, suffix)
      if (!key(candidate) %in% taken) break
    }
    bytes[[i]] <- candidate
    taken <- c(taken, key(candidate))
  }
  shown <- vapply(bytes, function(b) {
    text <- rawToChar(b)
    if (is.null(target$name)) return(text)
    out <- iconv(text, from = target$name, to = "UTF-8")
    if (is.na(out)) text else out
  }, "")
  changed <- which(shown != original)
  if (length(changed)) {
    warning(quillmere_warning(sprintf(
      "Field names hold at most 10 bytes and must differ: %s.",
      paste(sprintf("'%s' was written as '%s'", original[changed], shown[changed]), collapse = ", ")),
      "names", output = file))
  }
  bytes
}

# The longest prefix of a name that fits `room` bytes, cut between
# characters: through its text where the encoding needs it, else bytes,
# never inside a UTF-8 sequence.
cut_name <- function(bytes, text, encode, room = 10L) {
  if (length(bytes) <= room) return(bytes)
  if (!is.null(text) && !is.null(encode)) {
    for (n in rev(seq_len(nchar(text)))) {
      b <- encode(substr(text, 1L, n))
      if (!is.null(b) && length(b) <= room) return(b)
    }
  }
  cut <- bytes[seq_len(room)]
  if (bitwAnd(as.integer(bytes[[room + 1L]]), 0xC0) == 0x80 && validUTF8(rawToChar(bytes))) {
    while (length(cut) && bitwAnd(as.integer(cut[[length(cut)]]), 0xC0) == 0x80) cut <- cut[-length(cut)]
    if (length(cut)) cut <- cut[-length(cut)]
  }
  cut
}
