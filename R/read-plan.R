# The plan of a read, made from the files' headers before any record is
# read: which files, which of their fields go into which columns of which
# kinds, how many rows each file may give and how much room they need; and
# the list in which the native reader takes it (new_read_plan()).

# The checks, headers and plan that every read starts from; `native` is the
# plan handed to the native routines (NULL when no file has a row to read).
# Files whose headers fail are left out of the plan, their failures kept
# (`failures`, for every file of `all_files`) to be reported once every
# other file has been tried; `at` places the files read among `all_files`.
prepare_read <- function(file, compressed, col_select, n_max, encoding, skip_deleted, id,
                         threads, on_error = "error", records = "data", col_types = NULL) {
  file <- check_paths(file, "file")
  on_error <- check_choice(on_error, c("error", "skip"), "on_error")
  records <- check_choice(records, c("data", "header"), "records")
  # A file's columns are parsed on several threads at once, so even one
  # file uses every thread there is.
  threads <- resolve_threads(batch_threads(threads, NULL))
  n_max <- check_n_max(n_max)
  encoding <- check_encoding(encoding)
  skip_deleted <- check_flag(skip_deleted, "skip_deleted")
  if (!is.null(id)) id <- check_name(id, "id")
  all_headers <- read_headers(file, compressed, encoding, stop_on_failure = FALSE)
  failures <- keep_failures(no_failures(length(file)), all_headers, seq_along(file))
  planned <- which(is.na(failures$kind))
  if (!length(planned)) {
    report_failures(list(all_files = file, on_error = on_error), failures, numeric(length(file)))
  }
  headers <- all_headers[planned]
  # A file's rows may all be dropped (it fails part way), so with "skip"
  # each file reads up to `n_max` rows, as when deleted records are skipped.
  plan <- plan_read(file[planned], headers, col_select, n_max, encoding,
                    skip_deleted || (on_error == "skip" && length(file) > 1L), compressed,
                    records, col_types)
  if (!is.null(id) && id %in% plan$names) {
    stop(argument_error(sprintf(
      "`id` names a column that the files already have, \"%s\".", id)))
  }
  reading <- plan$files > 0
  native <- if (any(reading)) {
    reserved <- plan$rows_reserved[reading]
    new_read_plan(
      paths = file[planned][reading], compressed = rep(compressed, sum(reading)),
      records = plan$records[reading], record_lengths = plan$record_lengths[reading],
      fields = plan$fields[reading], asked = plan$asked[reading], targets = plan$targets[reading],
      rows_wanted = plan$rows_wanted[reading], rows_reserved = reserved,
      row_offsets = c(0, cumsum(reserved)[-length(reserved)]),
      kinds = plan$kinds, n_max = n_max, header_count = records == "header",
      row_bytes = row_bytes(plan$kinds, id), memory_available = available_memory(),
      encoding = encoding, skip_deleted = skip_deleted, threads = threads)
  }
  list(all_files = file, files = file[planned][reading], headers = headers, plan = plan,
       reading = reading, native = native, n_max = n_max, encoding = encoding,
       id = id, compressed = compressed, on_error = on_error, failures = failures,
       planned = planned, at = planned[reading], records = records)
}

# The headers of every file, or the error of the first that has none (with
# `stop_on_failure` FALSE, the failures of those that have none in their place).
read_headers <- function(file, compressed, encoding = NULL, stop_on_failure = TRUE) {
  headers <- .Call(C_quillmere_read_headers, file, rep(compressed, length(file)), encoding)
  if (!stop_on_failure) return(headers)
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
  utf8_unique(restored)
}

# make.unique() of UTF-8 names in any session: make.unique() works in the
# native encoding, where a letter that it cannot hold becomes the text
# "<U+00D3>". Letters beyond ASCII (and control bytes, so that the marks
# cannot be mistaken) go through as ASCII marks and come back after.
utf8_unique <- function(names) {
  if (!anyDuplicated(names)) return(names)
  marked <- vapply(names, function(name) {
    points <- utf8ToInt(name)
    chars <- intToUtf8(points, multiple = TRUE)
    wide <- points >= 0x7f | points < 0x20
    chars[wide] <- sprintf("\001%x\002", points[wide])
    paste(chars, collapse = "")
  }, "", USE.NAMES = FALSE)
  marked <- make.unique(marked)
  pieces <- regmatches(marked, gregexpr("\001[0-9a-f]+\002", marked), invert = NA)
  vapply(pieces, function(parts) {
    if (length(parts) == 1L) return(parts)
    at <- seq(2L, length(parts), by = 2L)
    parts[at] <- intToUtf8(strtoi(substr(parts[at], 2L, nchar(parts[at]) - 1L), 16L),
                           multiple = TRUE)
    enc2utf8(paste(parts, collapse = ""))
  }, "")
}

# The columns, types and rows of a read, from the headers.
plan_read <- function(file, headers, col_select, n_max, encoding, skip_deleted,
                      compressed = TRUE, count = "data", col_types = NULL) {
  per_file <- lapply(seq_along(file), function(i) {
    h <- headers[[i]]
    given <- field_names(h, encoding, file[[i]])
    list(names = syntactic_names(given), given = given, kinds = h$kinds, types = h$types)
  })

  # The union of the columns, in the order they first appear.
  all_names <- unique(unlist(lapply(per_file, `[[`, "names")))
  asked <- resolve_col_types(col_types, all_names, length(file))
  chosen <- select_columns(col_select, all_names, length(file))
  out_names <- names(chosen)
  kinds <- integer(length(all_names))
  data_types <- character(length(all_names))
  lengths <- integer(length(all_names))
  decimals <- integer(length(all_names))
  seen_in <- integer(length(all_names))
  # Only the selected columns must agree: the first clash of each column is
  # kept, and raised below if the column is read.
  clashes <- character(length(all_names))
  clash_file <- character(length(all_names))
  for (i in seq_along(per_file)) {
    p <- per_file[[i]]
    at <- match(p$names, all_names)
    for (j in seq_along(at)) {
      k <- at[[j]]
      if (!is.na(asked[[k]])) {
        if (k %in% chosen) check_readable(headers[[i]], j, asked[[k]], all_names[[k]], file[[i]])
        kinds[[k]] <- asked[[k]]
      }
      if (seen_in[[k]] == 0L) {
        if (is.na(asked[[k]])) kinds[[k]] <- p$kinds[[j]]
        data_types[[k]] <- p$types[[j]]
        lengths[[k]] <- headers[[i]]$lengths[[j]]
        decimals[[k]] <- headers[[i]]$decimals[[j]]
        seen_in[[k]] <- i
      } else if (is.na(asked[[k]]) && kinds[[k]] != p$kinds[[j]]) {
        numbers <- c(kinds[[k]], p$kinds[[j]])
        if (all(numbers %in% kind_code(c("integer", "double")))) {
          kinds[[k]] <- kind_code("double")
        } else if (!nzchar(clashes[[k]])) {
          clashes[[k]] <- sprintf(
            "Column '%s' is %s in '%s' but %s in '%s': files can be read together only when their columns agree; `col_types` can settle the type.",
            all_names[[k]], facts_of(kinds[[k]])$label, file[[seen_in[[k]]]],
            facts_of(p$kinds[[j]])$label, file[[i]])
          clash_file[[k]] <- file[[i]]
        }
      }
    }
  }

  clash <- chosen[nzchar(clashes[chosen])]
  if (length(clash)) {
    k <- clash[[1L]]
    stop(quillmere_error(clashes[[k]], "column", input = clash_file[[k]]))
  }

  # A file gives at least its header's count of rows (else it fails), so
  # the files before it leave it the row limit less theirs; it may give
  # more, up to what it can hold. Each is given room for the rows it is
  # expected to give: a DBF's records, a DBC's header count within what its
  # stream can hold, and the room grows should it give more.
  records <- vapply(headers, `[[`, 0, "records")
  most <- vapply(headers, `[[`, 0, "most_records")
  expected <- if (compressed || count == "header") pmin(records, most) else most
  rows_wanted <- if (skip_deleted) {
    rep(n_max, length(records))
  } else {
    before <- c(0, cumsum(records)[-length(records)])
    pmax(0, n_max - before)
  }
  if (count == "header") rows_wanted <- pmin(rows_wanted, records)
  fields <- vector("list", length(file))
  targets <- vector("list", length(file))
  asked_kinds <- vector("list", length(file))
  for (i in seq_along(file)) {
    at <- match(all_names[chosen], per_file[[i]]$names)
    present <- !is.na(at)
    fields[[i]] <- as.integer(at[present] - 1L)
    targets[[i]] <- as.integer(which(present) - 1L)
    wanted <- asked[chosen][present]
    asked_kinds[[i]] <- ifelse(is.na(wanted), -1L, wanted)
  }
  list(
    names = out_names, kinds = kinds[chosen], data_types = data_types[chosen],
    lengths = lengths[chosen], decimals = decimals[chosen],
    fields = fields, targets = targets, asked = asked_kinds,
    fields_read = lapply(seq_along(file), function(i) {
      per_file[[i]]$names[fields[[i]] + 1L]
    }),
    given_names = lapply(per_file, `[[`, "given"),
    records = records, record_lengths = vapply(headers, `[[`, 0L, "record_length"),
    rows_wanted = rows_wanted, rows_reserved = pmin(expected, rows_wanted),
    files = ifelse(rows_wanted > 0 | records == 0, 1L, 0L)
  )
}

# The bytes of R's columns for one row: a pointer for text, 4 bytes for
# integers and logicals, 8 for doubles and dates.
row_bytes <- function(kinds, id = NULL) {
  sum(facts_of(kinds)$bytes) + if (is.null(id)) 0 else 8
}

# A whole read that cannot fit is said so before anything is allocated:
# more rows than a data frame holds, or columns larger than the memory
# there is, counted from what the files can hold.
check_room <- function(read) {
  native <- read$native
  if (is.null(native)) return(invisible())
  rows <- min(sum(native$rows_reserved), read$n_max)
  files <- read$files
  which_files <- if (length(files) == 1L) sprintf("'%s'", files) else {
    sprintf("the %d files ('%s', ...)", length(files), files[[1L]])
  }
  ways <- paste0("read fewer columns (`col_select`), fewer rows (`n_max`), or a chunk at ",
                 "a time (", if (read$compressed) "read_dbc_chunked()" else "read_dbf_chunked()",
                 ")")
  if (rows > .Machine$integer.max) {
    stop(quillmere_error(sprintf(
      "Reading %s whole gives %s rows, more than the %s a data frame can hold: %s",
      which_files, big(rows), big(.Machine$integer.max), ways), "memory", input = files[[1L]],
      rows = rows))
  }
  needs <- rows * native$row_bytes
  if (needs > native$memory_available) {
    stop(quillmere_error(sprintf(
      "Reading %s whole needs about %s of memory for %s rows of %d columns, more than the %s available: %s",
      which_files, bytes_text(needs), big(rows), length(native$kinds) + !is.null(read$id),
      bytes_text(native$memory_available), ways), "memory", input = files[[1L]],
      rows = rows, bytes = needs))
  }
  invisible()
}

bytes_text <- function(x) {
  if (x >= 1e9) sprintf("%.1f GB", x / 1e9) else sprintf("%.0f MB", max(1, x / 1e6))
}

# The memory this process can still have, in bytes: what the kernel says
# is available, within a control group's limit; Inf where neither can be
# read, and no read is then refused for it.
available_memory <- function() {
  figures <- c(
    meminfo_available(),
    cgroup_room("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current")
  )
  if (all(is.na(figures))) Inf else min(figures, na.rm = TRUE)
}

meminfo_available <- function() {
  if (!file.exists("/proc/meminfo")) return(NA_real_)
  lines <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  line <- grep("^MemAvailable:", lines, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line[[1L]])) * 1024
}

cgroup_room <- function(limit_file, usage_file) {
  if (!file.exists(limit_file) || !file.exists(usage_file)) return(NA_real_)
  read_number <- function(path) {
    text <- tryCatch(readLines(path, n = 1L, warn = FALSE), error = function(e) "")
    suppressWarnings(as.numeric(text))
  }
  limit <- read_number(limit_file)
  usage <- read_number(usage_file)
  if (length(limit) != 1L || is.na(limit) || length(usage) != 1L || is.na(usage)) {
    return(NA_real_)
  }
  max(0, limit - usage)
}

# The plan as the native reader takes it (quillmere_read_tables and the
# chunked reader): one list of these fields, each of one type, so that the
# native side reads one known shape. Per file: `paths`, `compressed`, the
# header's `records` and `record_lengths`, the fields read (`fields`, 0-based),
# the kinds asked of them (`asked`, -1 for a field's own) and the columns
# they go to (`targets`, 0-based), the rows wanted and reserved and where
# each file's rows start (`row_offsets`). For the read: the columns'
# `kinds`, `n_max`, `header_count` (records = "header"), `row_bytes` and
# `memory_available` (for the room check of a growing read), `encoding`
# (NULL for bytes as they are), `skip_deleted` and `threads`; `progress`
# (NULL, or a function of the share read) and `chunk_size` (for chunked
# reads) are set by the callers.
new_read_plan <- function(paths, compressed, records, record_lengths, fields, asked, targets,
                          rows_wanted, rows_reserved, row_offsets, kinds, n_max, header_count,
                          row_bytes, memory_available, encoding, skip_deleted, threads,
                          progress = NULL, chunk_size = NULL) {
  whole <- function(x) lapply(x, as.integer)
  plan <- list(
    paths = as.character(paths), compressed = as.logical(compressed),
    records = as.double(records), record_lengths = as.integer(record_lengths),
    fields = whole(fields), asked = whole(asked), targets = whole(targets),
    rows_wanted = as.double(rows_wanted), rows_reserved = as.double(rows_reserved),
    row_offsets = as.double(row_offsets), kinds = as.integer(kinds), n_max = as.double(n_max),
    header_count = isTRUE(header_count), row_bytes = as.double(row_bytes),
    memory_available = as.double(memory_available),
    encoding = if (!is.null(encoding)) as.character(encoding),
    skip_deleted = isTRUE(skip_deleted), threads = as.integer(threads))
  stopifnot(is.null(progress) || is.function(progress),
            lengths(plan[read_plan_per_file]) == length(plan$paths))
  plan$progress <- progress
  plan$chunk_size <- if (!is.null(chunk_size)) as.double(chunk_size)
  plan
}

# The fields of a read plan that hold one element per file.
read_plan_per_file <- c("paths", "compressed", "records", "record_lengths", "fields", "asked",
                        "targets", "rows_wanted", "rows_reserved", "row_offsets")

# The plan of some of its files alone (a chunk of a read on a future
# worker): their rows placed one after another, no row limit.
read_plan_files <- function(plan, files, threads) {
  per_file <- lapply(plan[read_plan_per_file], `[`, files)
  per_file$row_offsets <- cumsum(c(0, per_file$rows_reserved))[seq_along(files)]
  do.call(new_read_plan, c(per_file, list(
    kinds = plan$kinds, n_max = Inf, header_count = plan$header_count,
    row_bytes = plan$row_bytes, memory_available = plan$memory_available,
    encoding = plan$encoding, skip_deleted = plan$skip_deleted, threads = threads)))
}
