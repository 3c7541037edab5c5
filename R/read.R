# read_dbc() and read_dbf(): tables straight from DBC and DBF files.
#
# The reading is native (src/convert/read_tables.cpp): worker threads expand
# and parse the records while R's thread makes the columns. This file plans
# a read from the files' headers (which columns, of which types, how many
# rows from each file), hands the plan over, and turns what comes back into
# a data frame and conditions.

#' Read DBC or DBF files into a data frame
#'
#' `read_dbc()` reads DBC files, `read_dbf()` plain DBF files. The records
#' are expanded and parsed in native code as the compressed data is read:
#' no temporary file, and reading stops as soon as `n_max` rows are in.
#' Several files give one data frame.
#'
#' The table is the one [foreign::read.dbf()] gives (see "Values"), with
#' text converted to UTF-8 and compact row names.
#'
#' @param file Paths of the files to read (`~` is expanded). Several files
#'   give one data frame: columns are matched by name, a column missing from
#'   a file is `NA` for its rows, integer and double columns combine to
#'   double, and any other mismatch is an error.
#' @param col_select Columns to read: names or positions, as in readr. `NULL`
#'   (the default) reads every column. A named vector renames, as
#'   `c(code = "CAUSE")`. Columns come in the order given. Unselected fields
#'   are not parsed at all, so reading a few columns of a wide table is
#'   quick.
#' @param n_max The most rows to read, in all (`Inf`, the default, reads
#'   every record). Reading stops there, without expanding the rest.
#' @param encoding The encoding of the files' text. Text and field names are
#'   converted from it to UTF-8: `"latin1"` (the default), `"CP1252"` and
#'   `"UTF-8"` (validated) natively, any other encoding that [iconv()] knows
#'   once per distinct value. Text that is not valid in it is an error that
#'   names the field and the record. `NULL` leaves the bytes as they are,
#'   marked as of unknown encoding.
#' @param as.is `TRUE` (the default) returns text as character vectors;
#'   `FALSE` turns text columns into factors, as [foreign::read.dbf()] does
#'   (levels sorted in the session's collation).
#' @param id The name of a column to add first, holding the path of the file
#'   each row comes from, as in readr; `NULL` (the default) adds none.
#' @param skip_deleted `TRUE` drops the records marked as deleted. By
#'   default they are kept, as [foreign::read.dbf()] keeps them: DBF files
#'   flag deleted records rather than remove them.
#' @param threads How many native threads expand and parse the records: a
#'   file's columns are parsed on several at once, and several files are
#'   read at once, while R's own thread makes the columns. With 1, the
#'   reading and the making of the columns take turns, so that the read
#'   uses one core. By default the option `quillmere.threads`, else the
#'   environment variable `QUILLMERE_THREADS`, else the cores available.
#' @param progress Whether to show a progress bar (through cli, on the
#'   standard error stream) for a read that takes more than a couple of
#'   seconds. By default in interactive sessions, unless the option
#'   `quillmere.progress` is `FALSE`.
#'
#' @return A data frame with compact row names and two attributes:
#'   `data_types`, the DBF type of each column (`"C"`, `"N"`, `"F"`, `"L"`,
#'   `"D"`, ...), as [foreign::read.dbf()] gives it; and `dbf_fields`, a data
#'   frame of each column's `name`, `type`, `length` and `decimals` as the
#'   file declares them (from the first file that has the column), which
#'   [write_dbc()] reuses so that a table read and written back keeps its
#'   fields.
#'
#' @section Values:
#' * C fields (and every type that is not N, F, L or D) become text: leading
#'   and trailing spaces are dropped, a field ends at a zero byte, and an
#'   empty field is `NA`.
#' * N and F fields become integer when they have no decimals and every
#'   value is a whole number from -2147483646 to 2147483647, otherwise
#'   double. Numbers are read by R's own parser, so every value is the double
#'   that [foreign::read.dbf()] gives. A blank field, or one filled with `*`
#'   (a writer's mark for a number too wide for its field), is `NA`.
#' * L fields: `T`, `t`, `Y`, `y` are `TRUE`; `F`, `f`, `N`, `n` are
#'   `FALSE`; `?` and blank are `NA`.
#' * D fields become `Date`; blank, `00000000` and dates that do not exist
#'   are `NA`.
#' * Field names are converted from `encoding` and made syntactic with
#'   [make.names()] (`unique = TRUE`), as [foreign::read.dbf()] makes them.
#' * Values that cannot be read (`abc` in a number field, a 30th of
#'   February) are `NA`, and a value followed by other bytes is read as the
#'   value it begins with (`12ab` as 12), as in [foreign::read.dbf()]; then
#'   one warning per file says which columns held how many of them.
#'
#' Where [foreign::read.dbf()] loses data, these functions do not: a
#' number with a fraction in a field without decimals is kept (the column
#' becomes double) rather than cut to an integer; a header that promises
#' more records than the file holds is an error rather than rows of `NA`;
#' text fields longer than 255 bytes are read whole; a table with no fields
#' gives a data frame with no columns and one row per record.
#'
#' @section Errors and warnings:
#' Errors are of class `quillmere_error`, with a subclass for the kind of
#' failure (`quillmere_unreadable_error`, `quillmere_header_error`,
#' `quillmere_truncated_error`, `quillmere_corrupt_error`,
#' `quillmere_encoding_error`, `quillmere_column_error`), and name the file
#' (field `input`); a missing file is also a `quillmere_missing_error`, and
#' one that is not a regular file (a directory, device, FIFO or socket) a
#' `quillmere_not_regular_error`, both under `quillmere_unreadable_error`.
#' A file whose data ends before the records its header
#' promises, or whose compressed data is damaged before them, is an error
#' that says how many complete records were read: never a partial table.
#' Warnings (class `quillmere_warning`) report unused bytes after the
#' compressed data, a header code page that contradicts `encoding`, and
#' values that could not be read.
#'
#' @seealso [dbc_info()] for the fields and the number of records without
#'   reading them; [write_dbc()] for the way back.
#' @examples
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' records <- read_dbc(dbc)
#' str(records)
#'
#' # A few columns of the first rows only.
#' read_dbc(dbc, col_select = c("DT_EVENT", "AGE", cause = "CAUSE"), n_max = 5)
#'
#' # Several files in one data frame, with the file of each row.
#' both <- read_dbc(c(dbc, dbc), col_select = "AGE", id = "file")
#' table(basename(both$file))
#' @export
read_dbc <- function(file, col_select = NULL, n_max = Inf, encoding = "latin1",
                     as.is = TRUE, id = NULL, skip_deleted = FALSE, threads = NULL,
                     progress = getOption("quillmere.progress", interactive())) {
  do.call(read_tables, c(as.list(environment()), compressed = TRUE))
}

#' @rdname read_dbc
#' @export
read_dbf <- function(file, col_select = NULL, n_max = Inf, encoding = "latin1",
                     as.is = TRUE, id = NULL, skip_deleted = FALSE, threads = NULL,
                     progress = getOption("quillmere.progress", interactive())) {
  do.call(read_tables, c(as.list(environment()), compressed = FALSE))
}

read_tables <- function(file, compressed, col_select, n_max, encoding, as.is, id,
                        skip_deleted, threads, progress) {
  as.is <- check_flag(as.is, "as.is")
  progress <- check_flag(progress, "progress")
  read <- prepare_read(file, compressed, col_select, n_max, encoding, skip_deleted, id,
                       threads)
  result <- if (!is.null(read$native)) {
    bar <- if (progress) progress_start(sum(file.size(read$files)), label = "Reading")
    if (!is.null(bar)) {
      total <- bar$total
      read$native$progress <- function(share) progress_update(bar, bytes = share * total)
    }
    on.exit(progress_done(bar), add = TRUE)
    if (length(read$files) > 1L && future_plan_set()) {
      read_on_futures(read$native, threads)
    } else {
      .Call(C_quillmere_read_tables, read$native)
    }
  }
  if (!is.null(result$failure)) stop(read_failure(result, read$files[[result$file]]))
  code_page_warnings(read)
  if (is.null(result)) {
    return(finish_table(lapply(read$plan$kinds, empty_column), read$plan$kinds, read,
                        numeric(0), as.is))
  }
  report_reading(read, result$reports)
  finish_table(result$table$columns, result$table$kinds, read, result$table$rows, as.is)
}

# The checks, headers and plan that every read starts from; `native` is the
# plan handed to the native routines (NULL when no file has a row to read).
prepare_read <- function(file, compressed, col_select, n_max, encoding, skip_deleted, id,
                         threads) {
  file <- check_paths(file, "file")
  # A file's columns are parsed on several threads at once, so even one
  # file uses every thread there is.
  threads <- resolve_threads(batch_threads(threads, NULL))
  n_max <- check_n_max(n_max)
  encoding <- check_encoding(encoding)
  skip_deleted <- check_flag(skip_deleted, "skip_deleted")
  if (!is.null(id)) id <- check_name(id, "id")
  headers <- read_headers(file, compressed, encoding)
  plan <- plan_read(file, headers, col_select, n_max, encoding, skip_deleted)
  if (!is.null(id) && id %in% plan$names) {
    stop(argument_error(sprintf(
      "`id` names a column that the files already have, \"%s\".", id)))
  }
  reading <- plan$files > 0
  native <- if (any(reading)) {
    list(paths = file[reading], compressed = rep(compressed, sum(reading)),
         records = plan$records[reading], record_lengths = plan$record_lengths[reading],
         fields = plan$fields[reading], targets = plan$targets[reading],
         rows_wanted = plan$rows_wanted[reading], row_offsets = plan$row_offsets[reading],
         kinds = plan$kinds, total_rows = sum(plan$rows_wanted), n_max = n_max,
         encoding = encoding, skip_deleted = skip_deleted, threads = threads)
  }
  list(all_files = file, files = file[reading], headers = headers, plan = plan,
       reading = reading, native = native, n_max = n_max, encoding = encoding,
       id = id, compressed = compressed)
}

# A data frame from the native columns: dates and factors, names, the id
# column, attributes. `rows` are the rows from each file read.
finish_table <- function(columns, kinds, read, rows, as.is) {
  plan <- read$plan
  # The native side makes Date columns; an empty table's come from here.
  for (i in which(kinds == 4L & !vapply(columns, inherits, NA, "Date"))) {
    class(columns[[i]]) <- "Date"
  }
  if (!as.is) {
    for (i in which(kinds == 0L)) columns[[i]] <- factor(columns[[i]])
  }
  names(columns) <- plan$names
  # Deleted records skipped, a file may give fewer rows than reserved for
  # it, and the row limit then applies to all the files' rows together.
  total <- min(sum(rows), read$n_max)
  if (!is.null(read$id)) {
    ids <- rep(read$files, rows)[seq_len(total)]
    columns <- c(stats::setNames(list(ids), read$id), columns)
  }
  table <- new_table(columns, total)
  attr(table, "data_types") <- plan$data_types
  attr(table, "dbf_fields") <- data.frame(
    name = plan$names, type = plan$data_types, length = plan$lengths,
    decimals = plan$decimals, stringsAsFactors = FALSE)
  table
}

# A data frame of these columns with compact row names, made directly:
# data.frame() would copy and check every column.
new_table <- function(columns, rows) {
  structure(columns, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

empty_column <- function(kind) {
  switch(kind + 1L, character(), integer(), double(), logical(), double())
}

# Kinds of output columns, as the native side numbers them.
column_kind <- function(type, decimals) {
  ifelse(type %in% c("N", "F"), ifelse(decimals > 0L, 2L, 1L),
         ifelse(type == "L", 3L, ifelse(type == "D", 4L, 0L)))
}

kind_label <- c("text", "integer", "double", "logical", "date")

# The headers of every file, or the error of the first that has none.
read_headers <- function(file, compressed, encoding = NULL) {
  headers <- .Call(C_quillmere_read_headers, file, rep(compressed, length(file)), encoding)
  for (i in seq_along(headers)) {
    h <- headers[[i]]
    if (!is.null(h$failure)) stop(read_failure(h, file[[i]]))
  }
  headers
}

# Field names as text: converted from the encoding, then made syntactic.
field_names <- function(header, encoding, file) {
  raw_names <- header$names
  names <- if (is.null(encoding)) {
    vapply(raw_names, rawToChar, "")
  } else {
    iconv(raw_names, from = encoding, to = "UTF-8")
  }
  bad <- which(is.na(names))
  if (length(bad)) {
    shown <- iconv(list(raw_names[[bad[[1L]]]]), encoding, "UTF-8", sub = "byte")
    stop(quillmere_error(sprintf(
      "Field %d of '%s' has a name that is not valid %s: \"%s\"",
      bad[[1L]], file, encoding, shown), "encoding", input = file))
  }
  names
}

# make.names(unique = TRUE), as foreign makes names, but keeping letters
# beyond ASCII in any session: outside UTF-8 locales make.names() would
# mangle them.
syntactic_names <- function(names) {
  # Bytes kept as they are (`encoding = NULL`) may be no valid text at all:
  # those names are only made unique.
  valid <- validUTF8(names)
  if (!all(valid)) {
    names[valid] <- syntactic_names(names[valid])
    return(make.unique(names))
  }
  if (l10n_info()[["UTF-8"]] || all(!grepl("[^\x01-\x7f]", names))) {
    return(make.names(names, unique = TRUE))
  }
  masked <- gsub("[^\x01-\x7f]", "a", names)
  made <- make.names(masked, unique = FALSE)
  restored <- vapply(seq_along(names), function(i) {
    original <- strsplit(names[[i]], "")[[1L]]
    out <- strsplit(made[[i]], "")[[1L]]
    shift <- length(out) - length(original)
    wide <- which(grepl("[^\x01-\x7f]", original))
    out[wide + shift] <- original[wide]
    paste(out, collapse = "")
  }, "")
  make.unique(restored)
}

# The columns, types and rows of a read, from the headers.
plan_read <- function(file, headers, col_select, n_max, encoding, skip_deleted) {
  per_file <- lapply(seq_along(file), function(i) {
    h <- headers[[i]]
    names <- syntactic_names(field_names(h, encoding, file[[i]]))
    list(names = names, kinds = column_kind(h$types, h$decimals), types = h$types)
  })

  # The union of the columns, in the order they first appear.
  all_names <- unique(unlist(lapply(per_file, `[[`, "names")))
  kinds <- integer(length(all_names))
  data_types <- character(length(all_names))
  lengths <- integer(length(all_names))
  decimals <- integer(length(all_names))
  seen_in <- integer(length(all_names))
  for (i in seq_along(per_file)) {
    p <- per_file[[i]]
    at <- match(p$names, all_names)
    for (j in seq_along(at)) {
      k <- at[[j]]
      if (seen_in[[k]] == 0L) {
        kinds[[k]] <- p$kinds[[j]]
        data_types[[k]] <- p$types[[j]]
        lengths[[k]] <- headers[[i]]$lengths[[j]]
        decimals[[k]] <- headers[[i]]$decimals[[j]]
        seen_in[[k]] <- i
      } else if (kinds[[k]] != p$kinds[[j]]) {
        numbers <- c(kinds[[k]], p$kinds[[j]])
        if (all(numbers %in% 1:2)) {
          kinds[[k]] <- 2L
        } else {
          stop(quillmere_error(sprintf(
            "Column '%s' is %s in '%s' but %s in '%s': files can be read together only when their columns agree.",
            all_names[[k]], kind_label[[kinds[[k]] + 1L]], file[[seen_in[[k]]]],
            kind_label[[p$kinds[[j]] + 1L]], file[[i]]), "column", input = file[[i]]))
        }
      }
    }
  }

  chosen <- select_columns(col_select, all_names, length(file))
  out_names <- names(chosen)

  records <- vapply(headers, `[[`, 0, "records")
  rows_wanted <- if (skip_deleted) {
    pmin(records, n_max)
  } else {
    before <- c(0, cumsum(records)[-length(records)])
    pmax(0, pmin(records, n_max - before))
  }
  fields <- vector("list", length(file))
  targets <- vector("list", length(file))
  for (i in seq_along(file)) {
    at <- match(all_names[chosen], per_file[[i]]$names)
    present <- !is.na(at)
    fields[[i]] <- as.integer(at[present] - 1L)
    targets[[i]] <- as.integer(which(present) - 1L)
  }
  list(
    names = out_names, kinds = kinds[chosen], data_types = data_types[chosen],
    lengths = lengths[chosen], decimals = decimals[chosen],
    fields = fields, targets = targets, fields_read = lapply(seq_along(file), function(i) {
      per_file[[i]]$names[fields[[i]] + 1L]
    }),
    records = records, record_lengths = vapply(headers, `[[`, 0L, "record_length"),
    rows_wanted = rows_wanted, row_offsets = c(0, cumsum(rows_wanted)[-length(rows_wanted)]),
    files = ifelse(rows_wanted > 0 | records == 0, 1L, 0L)
  )
}

# col_select as positions into `names`, named with the output names:
# names or positive positions, in the order given; names of the vector
# rename.
select_columns <- function(col_select, names, files = 1L) {
  if (is.null(col_select)) return(stats::setNames(seq_along(names), names))
  if (is.character(col_select)) {
    at <- match(col_select, names)
    if (anyNA(at)) {
      missing <- col_select[is.na(at)]
      stop(argument_error(sprintf(
        "`col_select` names %s that %s: %s.",
        if (length(missing) > 1L) "columns" else "a column",
        if (files > 1L) "none of the files has" else "the file does not have",
        paste0("\"", missing, "\"", collapse = ", "))))
    }
  } else if (is.numeric(col_select) && !anyNA(col_select) &&
             all(col_select == trunc(col_select))) {
    at <- as.integer(col_select)
    outside <- at[at < 1L | at > length(names)]
    if (length(outside)) {
      stop(argument_error(sprintf(
        "`col_select` position%s %s %s not between 1 and %d, the number of columns.",
        if (length(outside) > 1L) "s" else "", paste(outside, collapse = ", "),
        if (length(outside) > 1L) "are" else "is", length(names))))
    }
  } else {
    stop(argument_error(sprintf(
      "`col_select` must be NULL, column names or column positions, not %s.",
      describe(col_select))))
  }
  if (anyDuplicated(at)) {
    stop(argument_error("`col_select` picks a column twice."))
  }
  out <- names[at]
  given <- names(col_select)
  if (!is.null(given)) out[nzchar(given)] <- given[nzchar(given)]
  stats::setNames(at, out)
}

# The condition for a failure the native side reported about `file`.
read_failure <- function(failure, file) {
  quillmere_error(failure$message, failure$failure, input = file)
}

# Warnings about what was read: unused bytes, data after the records, and
# values that were not values.
report_reading <- function(read, reports) {
  file <- read$files
  fields <- read$plan$fields_read[read$reading]
  for (i in seq_along(file)) {
    r <- reports[[i]]
    if (is.null(r)) next
    if (r$unused_bytes > 0) {
      warning(quillmere_warning(sprintf(
        "%s unused bytes of input found after the compressed data in '%s'",
        format(r$unused_bytes, scientific = FALSE, big.mark = ","), file[[i]]),
        "unused_bytes", input = file[[i]]))
    }
    if (isTRUE(r$stream_goes_on)) {
      warning(quillmere_warning(sprintf(
        "The compressed data of '%s' goes on past the records its header promises; every record was read and the rest left unread",
        file[[i]]), "oversized", input = file[[i]]))
    }
    if (r$trailing_status != 0L) {
      warning(quillmere_warning(sprintf(
        "The compressed data of '%s' is damaged after its last record (%s); every record was read",
        file[[i]], r$trailing_text), "corrupt", input = file[[i]]))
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

count_list <- function(names, counts) {
  paste(sprintf("%s (%s)", names, format(counts, scientific = FALSE, big.mark = ",", trim = TRUE)),
        collapse = ", ")
}

# One warning per file whose header names a code page that `encoding`
# contradicts.
code_page_warnings <- function(read) {
  file <- read$all_files
  headers <- read$headers
  encoding <- read$encoding
  if (is.null(encoding)) return(invisible())
  for (i in seq_along(file)) {
    page <- headers[[i]]$code_page_encoding
    if (isTRUE(headers[[i]]$code_page_agrees)) next
    warning(quillmere_warning(sprintf(
      "The header of '%s' says its text is in code page %s, but it was read as %s; set `encoding = \"%s\"` if the text looks wrong",
      file[[i]], page, encoding, page), "code_page", input = file[[i]]))
  }
}
