# What a write tells: the error for a value the native side found it
# cannot write, shown as the caller knows it, and the warnings about what
# writing changed.

# The error for a value the native side found it cannot write.
value_fault <- function(fault, x, columns, names, target, file) {
  j <- fault$column
  row <- fault$row
  name <- names[[j]]
  value <- original_value(x[[j]], columns[[j]], row)
  where <- sprintf("Column '%s'", name)
  at <- sprintf("in row %s", format(row, scientific = FALSE))
  message <- switch(fault$kind,
    infinite = sprintf("%s holds %s %s, which a DBF file cannot hold.", where, value, at),
    not_integer = sprintf("%s holds %s %s, which a field of type %s (a 32-bit integer) cannot hold.",
                          where, value, at, fault$type),
    out_of_range = sprintf("%s holds %s %s, beyond what a Y field (64 bits of ten-thousandths) holds.",
                           where, value, at),
    blank_bits = sprintf("%s holds %s %s, which a field of type %s would store as the bytes of a blank field, read back as NA; write it to another type of field.",
                         where, value, at, fault$type),
    too_wide = sprintf("%s holds a number too large for its field %s: %s needs %d characters, and the field holds %d.",
                       where, at, value, as.integer(fault$length), as.integer(fault$limit)),
    date_range = sprintf("%s holds a date outside the years 1 to 9999 %s: %s.", where, at, value),
    too_long = sprintf("%s holds text of %s bytes %s, longer than the %d its field holds; long_text = \"cut\" cuts such values with a warning.",
                       where, format(fault$length, scientific = FALSE), at, as.integer(fault$limit)),
    bad_code = sprintf("%s holds a factor code that names none of its levels %s.", where, at),
    invalid_text = sprintf("%s holds text that is not valid UTF-8 %s.", where, at),
    unknown_bytes = sprintf("%s holds a string marked as bytes %s, which cannot be converted to %s; use encoding = NULL to write bytes as they are.",
                            where, at, target$label),
    unrepresentable = sprintf("%s holds text that cannot be written in %s, %s: \"%s\" (U+%04X is not in %s)",
                              where, target$label, at, value, as.integer(fault$code_point), target$label),
    sprintf("%s cannot be written %s.", where, at))
  kind <- if (fault$kind %in% c("invalid_text", "unknown_bytes", "unrepresentable")) "encoding" else "value"
  quillmere_error(message, kind, output = file, column = name, row = row)
}

# A value as the caller knows it, for messages.
original_value <- function(column, prepared, row) {
  if (inherits(column, "AsIs")) class(column) <- setdiff(class(column), "AsIs")
  value <- column[[row]]
  if (inherits(column, "POSIXt")) {
    if (prepared$kind == "real_datetime") return(format(column[[row]], "%Y-%m-%d %H:%M:%OS3 %Z"))
    value <- as.Date(prepared$values[[row]], origin = "1970-01-01")
  }
  if (inherits(value, "Date")) return(format(value))
  if (is.factor(column)) return(as.character(value))
  if (is.numeric(value)) return(format(unclass(value), digits = 15))
  if (is.character(value)) {
    if (!validUTF8(value)) return(iconv(value, "UTF-8", "UTF-8", sub = "byte"))
    return(substr(value, 1L, 60L))
  }
  format(value)
}

# The warnings of a write: one per column for rounded numbers, one per kind
# for the rest, naming the columns.
report_writing <- function(names, profile, file) {
  # Currency is held to four decimals, whatever its field shows.
  profile$decimals[profile$types == "Y"] <- 4L
  for (j in which(profile$rounded > 0)) {
    n <- profile$rounded[[j]]
    warning(quillmere_warning(sprintf(
      "Column '%s': %s %s more digits than its field (%s %d,%d) holds and %s rounded to %d %s; the largest change is %s (relative: %s).",
      names[[j]], big(n), if (n == 1) "value needs" else "values need",
      profile$types[[j]], profile$widths[[j]], profile$decimals[[j]],
      if (n == 1) "was" else "were", profile$decimals[[j]],
      if (profile$decimals[[j]] == 1L) "decimal" else "decimals",
      format(profile$largest_change[[j]], digits = 3),
      format(profile$largest_relative_change[[j]], digits = 3)),
      "rounded", output = file, column = names[[j]], count = n,
      largest_change = profile$largest_change[[j]],
      largest_relative_change = profile$largest_relative_change[[j]]))
  }
  which_count <- function(counts) {
    at <- which(counts > 0)
    paste(sprintf("%s (%s)", names[at], big(counts[at])), collapse = ", ")
  }
  notices <- list(
    list("not_numbers", "nan", "A DBF file cannot hold NaN: it was written as a blank field, which reads back as NA, in %s."),
    list("blank", "empty_text", "A DBF file cannot tell an empty string from NA: empty strings (and strings of spaces only) were written as blank fields, which read back as NA, in %s."),
    list("padded", "spaces", "Readers drop leading and trailing spaces: text with them reads back without them, in %s."),
    list("cut", "cut", "Text longer than its field was cut to the field's width (long_text = \"cut\") in %s."),
    list("fractional", "date", "A DBF date has no time of day: dates with a fraction of a day were written as the day they fall on, in %s."),
    list("milliseconds", "datetime", "T and @ fields hold date-times to the millisecond: finer ones were rounded to it, in %s.")
  )
  for (notice in notices) {
    counts <- profile[[notice[[1L]]]]
    if (any(counts > 0)) {
      warning(quillmere_warning(sprintf(notice[[3L]], which_count(counts)), notice[[2L]], output = file))
    }
  }
}
