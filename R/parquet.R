# dbc2parquet(): DBC files to Parquet files, the column format that DuckDB,
# Arrow, Spark and polars read. Each file goes through the chunked reader,
# one row group per chunk, so memory stays flat whatever its size; the
# output is written to a temporary file and moved into place only when
# complete, as the other conversions' outputs are.

# The Parquet type of each kind of column; every column may hold missing
# values, whatever the first chunk holds.
parquet_types <- c("STRING", "INT32", "DOUBLE", "BOOLEAN", "DATE")

parquet_schema_for <- function(names, kinds) {
  types <- lapply(parquet_types[kinds + 1L], function(type) list(type, repetition_type = "OPTIONAL"))
  do.call(nanoparquet::parquet_schema, stats::setNames(types, names))
}

need_nanoparquet <- function() {
  if (!requireNamespace("nanoparquet", quietly = TRUE)) {
    stop(errorCondition(
      "Writing Parquet files needs the package nanoparquet: install it with install.packages(\"nanoparquet\").",
      class = c("quillmere_missing_package_error", "quillmere_error"), call = NULL))
  }
}

# Writes the table of the DBC `input` to the Parquet file `output`. An
# integer column that turns out to need doubles part way restarts the file
# with that column double from the start, so that every row group has the
# same types as read_dbc() gives the whole table.
write_parquet_file <- function(input, output, col_select, encoding, chunk_size, compression,
                               threads) {
  read <- prepare_read(input, compressed = TRUE, col_select = col_select, n_max = Inf,
                       encoding = encoding, skip_deleted = FALSE, id = NULL, threads = threads)
  code_page_warnings(read)
  options <- nanoparquet::parquet_options(keep_row_groups = TRUE,
                                          num_rows_per_row_group = as.integer(chunk_size))
  repeat {
    kinds <- read$plan$kinds
    schema <- parquet_schema_for(read$plan$names, kinds)
    if (file.exists(output)) unlink(output)
    started <- FALSE
    widened <- integer()
    each_chunk(read, chunk_size, function(table, pos) {
      widened <<- which(kinds == 1L & vapply(table, is.double, NA))
      if (length(widened)) return(FALSE)
      if (started) {
        nanoparquet::append_parquet(table, output, compression = compression, options = options)
      } else {
        nanoparquet::write_parquet(table, output, schema = schema, compression = compression,
                                   options = options)
        started <<- TRUE
      }
      TRUE
    })
    if (!length(widened)) break
    read$plan$kinds[widened] <- 2L
    read$native$kinds[widened] <- 2L
  }
  if (!started) {
    empty <- finish_table(lapply(kinds, empty_column), kinds, read, numeric(0), as.is = TRUE)
    nanoparquet::write_parquet(empty, output, schema = schema, compression = compression,
                               options = options)
  }
  invisible(output)
}
