# What a read tells about its files: the failures of the files that could
# not be read, one condition for all of them once every file has been tried,
# and the warnings about what was read (sizes, unused bytes, values, code
# pages, field names and types).

# The condition for a failure the native side reported about `file`.
read_failure <- function(failure, file) {
  quillmere_error(failure$message, failure$failure, input = file,
                  record = failure$record %||% NA_real_)
}

# The failures of the files of a read: a kind and a message per file, NA
# for a file that did not fail.
no_failures <- function(n) {
  list(kind = rep(NA_character_, n), message = rep(NA_character_, n), record = rep(NA_real_, n))
}

# Keeps the failures in `found` (a list, an element per file at `at`:
# NULL, a header, or a failure of the native side) that are the first of
# their file.
keep_failures <- function(failures, found, at) {
  for (j in seq_along(found)) {
    f <- found[[j]]
    i <- at[[j]]
    if (is.null(f$failure) || !is.na(failures$kind[[i]])) next
    failures$kind[[i]] <- f$failure
    failures$message[[i]] <- f$message
    failures$record[[i]] <- f$record %||% NA_real_
  }
  failures
}

# What a read of several files did with each, as the conversions' results
# data frame gives it (`output` NA), with the rows each file gave: read
# (status 0, kind "done") or not (status NA, the failure's kind and
# message). `rows` are those in the table, or handed to the callback.
read_results <- function(files, failures, rows) {
  failed <- !is.na(failures$kind)
  outcomes <- no_outcomes(length(files))
  outcomes$status <- ifelse(failed, NA_integer_, 0L)
  outcomes$kind <- ifelse(failed, failures$kind, "done")
  outcomes$message <- failures$message
  outcomes$path <- ifelse(failed, files, NA_character_)
  results <- results_frame(files, rep(NA_character_, length(files)),
                           suppressWarnings(file.size(files)), outcomes)
  if (!is.null(rows)) results$rows <- as.numeric(rows)
  results
}

# Once every file of a read has been tried: nothing when none failed; the
# file's own error when it is the only file; else one
# quillmere_batch_error listing every failure, or with `on_error = "skip"`
# one quillmere_batch_warning listing them, the table then holding the
# other files' rows. No file read at all is an error whatever `on_error`
# says. Each condition carries `results`. `handed`, for a chunked read:
# the rows of each file handed to the callback, which a file that fails
# part way cannot take back.
report_failures <- function(read, failures, rows, handed = NULL) {
  failed <- !is.na(failures$kind)
  if (!any(failed)) return(invisible())
  files <- read$all_files
  results <- read_results(files, failures, if (is.null(handed)) rows else handed)
  if (length(files) == 1L) {
    stop(quillmere_error(failures$message, failures$kind, input = files, results = results,
                         record = failures$record))
  }
  messages <- failures$message[failed]
  if (!is.null(handed)) {
    early <- handed[failed] > 0
    messages[early] <- sprintf("%s (its first %s rows had been handed to `callback` already)",
                               messages[early], big(handed[failed][early]))
  }
  counted <- sprintf("%d of %d files could not be read", sum(failed), length(files))
  if (read$on_error == "error" || all(failed)) {
    batch_condition(c(paste0(counted, ":"), list_messages(messages),
                      if (!all(failed)) {
                        "Use `on_error = \"skip\"` to read the other files without them."
                      }), results)
  }
  batch_condition(c(paste0(counted, if (is.null(handed)) " and were left out:" else
                                      " and their rows were left out of the chunks:"),
                    list_messages(messages)), results, error = FALSE)
}

# Warnings about what was read: unused bytes, data after the records, and
# values that were not values.
report_reading <- function(read, reports) {
  file <- read$files
  fields <- read$plan$fields_read[read$reading]
  for (i in seq_along(file)) {
    r <- reports[[i]]
    if (is.null(r)) next
    # The size first: of a file's warnings, the first names its kind where
    # one kind is kept (a batch's results).
    size <- size_report(read, i, r)
    if (!is.null(size)) warning(quillmere_warning(size, "size", input = file[[i]]))
    if (r$unused_bytes > 0) {
      warning(quillmere_warning(sprintf(
        "%s unused bytes of input found after the compressed data in '%s'",
        format(r$unused_bytes, scientific = FALSE, big.mark = ","), file[[i]]),
        "unused_bytes", input = file[[i]]))
    }
    unparsed <- r$unparsed > 0
    partial <- r$partial > 0
    if (any(unparsed | partial)) {
      parts <- character()
      if (any(unparsed)) {
        parts <- c(parts, sprintf("values that could not be read were read as NA in %s",
                                  count_list(fields[[i]][unparsed], r$unparsed[unparsed])))
      }
      if (any(partial)) {
        parts <- c(parts, sprintf(
          "values followed by other characters were read as the value they begin with in %s",
          count_list(fields[[i]][partial], r$partial[partial])))
      }
      warning(quillmere_warning(sprintf("In '%s', %s.", file[[i]], paste(parts, collapse = "; and ")),
                                "values", input = file[[i]]))
    }
  }
}

# The size warning of file i of the read, or NULL: a header that counts
# fewer records than its data holds, and bytes after a DBC's end byte. The
# words say what was read.
size_report <- function(read, i, r) {
  file <- read$files[[i]]
  promised <- read$plan$records[read$reading][[i]]
  parts <- character()
  if (isTRUE(r$ended) && r$data_records > promised) {
    parts <- sprintf("The header of '%s' promises %s records, but its data holds %s", file,
                     big(promised), big(r$data_records))
    parts <- paste0(parts, if (read$records == "header") {
      sprintf(": the %s it promises were read, as `records = \"header\"` asks, and the other %s left unread",
              big(promised), big(r$data_records - promised))
    } else if (r$data_records == 1) {
      ": it was read"
    } else {
      sprintf(": all %s were read", big(r$data_records))
    })
  } else if (!isTRUE(r$ended) && r$records > promised) {
    parts <- sprintf(
      "The header of '%s' promises %s records, but its data holds more: the first %s were read, as `n_max` asks",
      file, big(promised), big(r$records))
  }
  if (isTRUE(r$ended) && read$compressed && r$after_end > 0) {
    parts <- c(parts, sprintf(
      "%s bytes follow the end byte after the records of '%s', and were left unread",
      big(r$after_end), file))
  }
  if (!length(parts)) return(NULL)
  paste(parts, collapse = "; ")
}

count_list <- function(names, counts) {
  paste(sprintf("%s (%s)", names, format(counts, scientific = FALSE, big.mark = ",", trim = TRUE)),
        collapse = ", ")
}

# One warning per file read whose header names a code page that `encoding`
# contradicts (`failures` leave out the files that failed).
code_page_warnings <- function(read, failures = read$failures) {
  file <- read$all_files[read$planned]
  headers <- read$headers
  encoding <- read$encoding
  if (is.null(encoding)) return(invisible())
  for (i in seq_along(file)) {
    if (!is.na(failures$kind[[read$planned[[i]]]])) next
    page <- headers[[i]]$code_page_encoding
    if (isTRUE(headers[[i]]$code_page_agrees)) next
    warning(quillmere_warning(sprintf(
      "The header of '%s' says its text is in code page %s, but it was read as %s; set `encoding = \"%s\"` if the text looks wrong",
      file[[i]], page, encoding, page), "code_page", input = file[[i]]))
  }
}

# Warnings about a read's fields, one of each kind per file: names that
# several fields share (made unique, as foreign makes them), and fields
# read as their type says that do not hold their values themselves (memo
# fields, whose text is in a file of its own) or whose type this reader
# does not know (read as text). Fields read as `col_types` asks are the
# caller's choice, and need no word.
field_warnings <- function(read, failures = read$failures) {
  file <- read$all_files[read$planned]
  plan <- read$plan
  for (i in seq_along(file)) {
    if (!is.na(failures$kind[[read$planned[[i]]]])) next
    given <- plan$given_names[[i]]
    shared <- unique(given[duplicated(given)])
    if (length(shared)) {
      made <- syntactic_names(given)
      groups <- vapply(shared, function(name) {
        at <- which(given == name)
        sprintf("'%s' (fields %s) as %s", name, and_list(at), paste(made[at], collapse = ", "))
      }, "")
      warning(quillmere_warning(sprintf(
        "Fields of '%s' share names, which were made unique: %s.", file[[i]],
        paste(groups, collapse = "; ")), "duplicate_names", input = file[[i]]))
    }
    header <- read$headers[[i]]
    index <- plan$fields[[i]] + 1L
    own <- plan$asked[[i]] < 0L
    described <- function(note) {
      at <- own & header$notes[index] == note
      sprintf("%s (%s, %d bytes)", plan$fields_read[[i]][at], header$types[index][at],
              header$lengths[index][at])
    }
    memo <- described(1L)
    if (length(memo)) {
      warning(quillmere_warning(sprintf(
        "In '%s', %s %s memo field%s, whose text is in a separate memo file, which is not read: %s the numbers of its blocks.",
        file[[i]], paste(memo, collapse = ", "), if (length(memo) > 1L) "are" else "is a",
        if (length(memo) > 1L) "s" else "", if (length(memo) > 1L) "they hold" else "it holds"),
        "memo", input = file[[i]]))
    }
    unknown <- described(2L)
    if (length(unknown)) {
      warning(quillmere_warning(sprintf(
        "In '%s', %s %s of a type or width this reader does not know, and %s read as text.",
        file[[i]], paste(unknown, collapse = ", "), if (length(unknown) > 1L) "are" else "is",
        if (length(unknown) > 1L) "were" else "was"), "field_type", input = file[[i]]))
    }
  }
}
