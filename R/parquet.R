# dbc2parquet(): DBC files to Parquet files, the column format that DuckDB,
# Arrow, Spark and polars read. Each file goes through the chunked reader,
# one row group per chunk, so memory stays flat whatever its size; the
# output is written to a temporary file and moved into place only when
# complete, as the other conversions' outputs are.

# The Parquet type of each kind of column (R/native.R); every column may
# hold missing values, whatever the first chunk holds.
parquet_schema_for <- function(names, kinds) {
  types <- lapply(facts_of(kinds)$parquet, function(type) {
    extra <- if (type == "TIMESTAMP") list(is_adjusted_utc = TRUE, unit = "MILLIS")
    c(list(type), extra, repetition_type = "OPTIONAL")
  })
  do.call(nanoparquet::parquet_schema, stats::setNames(types, names))
}

# Rows of about 16 MB of R columns (8 bytes a value), within 10 thousand
# and nanoparquet's own row group of 122,880 rows. Measured, chunks of
# about two million values convert fastest (smaller ones cost more per
# chunk), and nanoparquet writes larger row groups more slowly.
default_row_group <- function(columns) {
  min(122880, max(1e4, floor(2e6 / max(1L, columns))))
}

need_nanoparquet <- function() {
  if (!requireNamespace("nanoparquet", quietly = TRUE)) {
    stop(errorCondition(
      "Writing Parquet files needs the package nanoparquet: install it with install.packages(\"nanoparquet\").",
      class = c("quillmere_missing_package_error", "quillmere_error"), call = NULL))
  }
}

# Writes the table of the DBC `input` to the Parquet file `output`. Each
# chunk is written by nanoparquet as a Parquet file of its own (a part, in
# the directory `parts`), which the native side appends to the output by
# its bytes, keeping its row groups with their offsets moved; the last
# call writes the footer of them all. So each chunk costs the same however
# much is already written. An integer column that turns out to need
# doubles part way restarts the file with that column double from the
# start, so that every row group has the same types as read_dbc() gives
# the whole table.
write_parquet_file <- function(input, output, parts, col_select, col_types, encoding,
                               chunk_size, compression, threads, records = "data") {
  read <- prepare_read(input, compressed = TRUE, col_select = col_select, n_max = Inf,
                       encoding = encoding, skip_deleted = FALSE, id = NULL, threads = threads,
                       records = records, col_types = col_types)
  code_page_warnings(read)
  field_warnings(read)
  if (is.null(chunk_size)) chunk_size <- default_row_group(length(read$plan$names))
  # One row group per part: a chunk is never split.
  options <- nanoparquet::parquet_options(num_rows_per_row_group = as.integer(chunk_size))
  part <- if (is.na(parts)) tempfile("part", fileext = ".parquet") else file.path(parts, "part")
  merger <- NULL
  # The output stays for the caller to remove; it is closed first.
  on.exit({
    .Call(C_quillmere_parquet_finish, merger, FALSE)
    unlink(part)
  })
  append_part <- function(table) {
    nanoparquet::write_parquet(table, part, schema = schema, compression = compression,
                               options = options)
    .Call(C_quillmere_parquet_append, merger, part)
    unlink(part)
  }
  repeat {
    kinds <- read$plan$kinds
    schema <- parquet_schema_for(read$plan$names, kinds)
    if (!is.null(merger)) .Call(C_quillmere_parquet_finish, merger, FALSE)
    merger <- .Call(C_quillmere_parquet_start, output)
    started <- FALSE
    widened <- integer()
    each_chunk(read, chunk_size, function(table, pos) {
      widened <<- which(kinds == kind_code("integer") & vapply(table, is.double, NA))
      if (length(widened)) return(FALSE)
      append_part(table)
      started <<- TRUE
      TRUE
    })
    if (!length(widened)) break
    read$plan$kinds[widened] <- kind_code("double")
    read$native$kinds[widened] <- kind_code("double")
  }
  if (!started) {
    append_part(finish_table(lapply(kinds, empty_column), kinds, read, numeric(0), as.is = TRUE))
  }
  .Call(C_quillmere_parquet_finish, merger, TRUE)
  invisible(output)
}

#' Convert DBC files to Parquet files
#'
#' Reads each DBC file in `input` a chunk of rows at a time, as
#' [read_dbc_chunked()] does, and writes its table to a Parquet file, one
#' row group per chunk, with typed columns: integer, double, logical,
#' `Date`, date-times (timestamps in UTC, to the millisecond) and UTF-8
#' text, as [read_dbc()] gives them. Memory stays flat
#' whatever the size of the files. Parquet is the column format that DuckDB,
#' Arrow, Spark and polars read.
#'
#' Needs the package nanoparquet (`install.packages("nanoparquet")`).
#'
#' @inheritParams dbc2dbf
#' @inheritParams read_dbc
#' @param input Paths of the DBC files to read (`~` is expanded).
#' @param output Paths of the Parquet files to write, one per input; or a
#'   single existing directory, into which each input's base name goes with
#'   the extension `.parquet` (`a.dbc` gives `a.parquet`). An existing file
#'   is replaced, but only once its replacement is complete.
#' @param ... Not used: an argument of another name, or only the start of a
#'   name, is an error that names it (see `...` in [read_dbc()]).
#' @param chunk_size Rows per chunk, and so per row group. By default about
#'   16 MB of columns (two million values): 52,631 rows of a table of 38
#'   columns, at most 122,880 (nanoparquet's own row group) and at least
#'   10 thousand. Each chunk is written as a small Parquet file whose bytes
#'   are then appended to the output, so a chunk costs the same however
#'   much of the file is already written; memory holds a chunk and the next
#'   one being read, plus the footer's few bytes for each row group.
#' @param compression Passed to [nanoparquet::write_parquet()]: `"snappy"`
#'   (the default), `"gzip"`, `"zstd"` or `"uncompressed"`.
#' @param threads How many native threads read each file (its columns are
#'   parsed at once on several); files are written one after another, or
#'   on the workers of a `future` plan, as for [dbc2dbf()].
#'
#' @return The output paths (with `~` expanded), invisibly.
#'
#' @section Errors and warnings:
#' As for [dbc2dbf()]: every file is tried; a failure of one file raises an
#' error of class `quillmere_error` (of several, one `quillmere_batch_error`
#' listing them), and every condition carries `results`, a data frame with
#' one row per file (`status` 0 when the file was written, `NA` when not;
#' `message` the failure, or the warnings of a file that was written). An
#' integer column that needs doubles part way through a file (see "Values"
#' in [read_dbc()]) makes that file be written again from the start with
#' the column double, so that every row group has the same types.
#'
#' @examplesIf requireNamespace("nanoparquet", quietly = TRUE)
#' dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
#' parquet <- tempfile(fileext = ".parquet")
#' dbc2parquet(dbc, parquet, chunk_size = 1000)
#' str(nanoparquet::read_parquet(parquet))
#' unlink(parquet)
#' @export
dbc2parquet <- function(input, output, col_select = NULL, col_types = NULL,
                        encoding = "latin1",
                        chunk_size = NULL, compression = "snappy",
                        progress = getOption("quillmere.progress", interactive()),
                        threads = NULL, records = c("data", "header"), ...) {
  check_arguments("dbc2parquet")
  need_nanoparquet()
  if (!is.null(chunk_size)) chunk_size <- check_chunk_size(chunk_size)
  encoding <- check_encoding(encoding)
  compression <- match.arg(compression, c("snappy", "gzip", "zstd", "uncompressed"))
  records <- check_choice(records, c("data", "header"), "records")
  convert_batch("dbc2parquet", input, output, progress, threads, NULL,
                options = list(col_select = rlang::enquo(col_select), col_types = col_types, encoding = encoding,
                               chunk_size = chunk_size, compression = compression,
                               records = records))
}

# The files of a Parquet batch on this machine, one after another on R's
# thread (nanoparquet writes from R), each read on `threads` native
# threads; the results data frame of the other batches. nanoparquet opens
# its file by name, so each output and its parts are written in a private
# directory that the native side makes beside the output (mode 0700), then
# moved into place with the old file's permissions; the directory goes on
# every way out.
run_parquet_here <- function(input, output, threads, bar, on_file, options) {
  n <- length(input)
  input_bytes <- file.size(input)
  outcomes <- no_outcomes(n)
  staged <- NULL
  on.exit(if (is.null(staged$kind)) discard_staged(staged))
  done_bytes <- 0
  for (i in seq_len(n)) {
    staged <- .Call(C_quillmere_stage_output, input[[i]], output[[i]])
    if (!is.null(staged$kind)) {
      outcomes <- keep_outcome(outcomes, i, staged)
    } else {
      written <- parquet_outcome(input[[i]], staged$file, staged$directory, threads, options)
      if (written$complete) {
        placed <- .Call(C_quillmere_place_output, staged$file, staged$directory, output[[i]])
        outcomes <- keep_outcome(outcomes, i, placed)
        if (placed$complete && !is.na(written$message)) {
          outcomes$kind[i] <- written$kind
          outcomes$message[i] <- written$message
          outcomes$path[i] <- input[[i]]
        }
      } else {
        discard_staged(staged)
        outcomes <- keep_outcome(outcomes, i, written)
      }
    }
    staged <- NULL
    if (!is.na(input_bytes[[i]])) done_bytes <- done_bytes + input_bytes[[i]]
    if (!is.null(on_file)) on_file(input_bytes[[i]])
    progress_update(bar, bytes = done_bytes, files = i)
  }
  results_frame(input, output, input_bytes, outcomes)
}

discard_staged <- function(staged) {
  if (!is.null(staged)) .Call(C_quillmere_discard_output, staged$directory, staged$file)
}

# One file written to `path`, as an outcome: complete, with the warnings
# it gave joined (message NA for none; `kind` the first one's), or the
# failure: the package's error as it was raised (its kind, message and
# file), any other (from nanoparquet) as a failure to write the file.
parquet_outcome <- function(input, path, parts, threads, options) {
  outcome <- function(kind, complete, message, path = input, system = NA_character_) {
    list(kind = kind, status = if (complete) 0L else NA_integer_, path = path,
         system = system, message = message, complete = complete, unused_warning = FALSE,
         size_warning = FALSE, output_bytes = NA_real_)
  }
  warnings <- list()
  tryCatch(withCallingHandlers({
    write_parquet_file(input, path, parts, options$col_select, options$col_types,
                       options$encoding, options$chunk_size, options$compression, threads,
                       options$records)
    if (!length(warnings)) return(outcome("done", TRUE, NA_character_))
    outcome(warnings[[1L]]$kind %||% "parquet", TRUE,
            paste(vapply(warnings, conditionMessage, ""), collapse = "\n"))
  }, warning = function(w) {
    warnings[[length(warnings) + 1L]] <<- w
    invokeRestart("muffleWarning")
  }), quillmere_error = function(e) {
    outcome(e$kind %||% "parquet", FALSE, conditionMessage(e), e$input %||% input,
            e$system %||% NA_character_)
  }, error = function(e) {
    outcome("parquet", FALSE,
            sprintf("Could not write '%s' as Parquet: %s", input, conditionMessage(e)))
  })
}
