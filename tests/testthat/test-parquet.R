# dbc2parquet(): the table read_dbc() gives, written as Parquet a chunk at a
# time, one row group per chunk, with the batches' outputs and conditions.

read_back <- function(path) {
  as.data.frame(nanoparquet::read_parquet(path))
}

# read_dbc()'s table as Parquet gives it back: Dates stored as whole days.
as_parquet_gives <- function(x) {
  for (i in seq_along(x)) if (inherits(x[[i]], "Date")) x[[i]] <- structure(as.integer(x[[i]]), class = "Date")
  attributes(x)[c("data_types", "dbf_fields")] <- NULL
  x
}

test_that("the Parquet file holds read_dbc()'s table, a row group per chunk", {
  skip_if_not_installed("nanoparquet")
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  dbc <- file.path(dir, "t.dbc")
  x <- fake_health_records(2500, seed = 3L)
  # An integer field whose values need a double only in the last chunk.
  x$COUNT <- c(seq_len(2499), 3e9)
  foreign::write.dbf(x, dbf)
  dbf2dbc(dbf, dbc)
  out <- file.path(dir, "t.parquet")
  expect_identical(dbc2parquet(dbc, out, chunk_size = 1000), out)
  expected <- read_dbc(dbc)
  expect_type(expected$COUNT, "double")
  expect_identical(read_back(out), as_parquet_gives(expected))
  expect_identical(nrow(nanoparquet::read_parquet_metadata(out)$row_groups), 3L)
  schema <- nanoparquet::read_parquet_schema(out)
  expect_true(all(schema$repetition_type[-1] == "OPTIONAL"))
  expect_identical(schema$type[schema$name == "COUNT"], "DOUBLE")
  # Selected columns, and a table without rows.
  dbc2parquet(dbc, out, col_select = c("AGE", "DT_EVENT"))
  expect_identical(read_back(out), as_parquet_gives(read_dbc(dbc, col_select = c("AGE", "DT_EVENT"))))
  write_dbc(x[0, ], dbc)
  dbc2parquet(dbc, out)
  expect_identical(names(read_back(out)), names(x))
  expect_identical(nrow(read_back(out)), 0L)
})

# A DBC of `rows` fake records, made through foreign's DBF writer.
records_dbc <- function(dir, rows, seed) {
  dbf <- file.path(dir, "t.dbf")
  dbc <- file.path(dir, "t.dbc")
  foreign::write.dbf(fake_health_records(rows, seed = seed), dbf)
  dbf2dbc(dbf, dbc)
  unlink(dbf)
  dbc
}

test_that("chunks appended by their bytes make one file that readers agree on", {
  skip_if_not_installed("nanoparquet")
  dir <- scratch_dir()
  dbc <- records_dbc(dir, 2500, 5L)
  x <- read_dbc(dbc)
  expected <- as_parquet_gives(x)
  out <- file.path(dir, "t.parquet")
  # More than 15 row groups takes the long form of the footer's list header.
  cases <- list(list("snappy", 1000, "SNAPPY"), list("uncompressed", 100, "UNCOMPRESSED"),
                list("gzip", 2500, "GZIP"))
  for (case in cases) {
    dbc2parquet(dbc, out, chunk_size = case[[2]], compression = case[[1]])
    expect_identical(read_back(out), expected)
    meta <- nanoparquet::read_parquet_metadata(out)
    groups <- ceiling(nrow(x) / case[[2]])
    expect_identical(meta$file_meta_data$num_rows, as.double(nrow(x)))
    expect_identical(meta$row_groups$num_rows,
                     as.double(diff(pmin(nrow(x), c(0, seq_len(groups) * case[[2]])))))
    chunks <- meta$column_chunks
    expect_identical(nrow(chunks), as.integer(groups * ncol(x)))
    expect_true(all(chunks$codec == case[[3]]))
    # Each column chunk (its dictionary first, if any) starts where the one
    # before it ends.
    starts <- ifelse(is.na(chunks$dictionary_page_offset), chunks$data_page_offset,
                     chunks$dictionary_page_offset)
    ends <- starts + chunks$total_compressed_size
    expect_identical(starts, c(4, ends[-length(ends)]))
    expect_lte(ends[[length(ends)]], file.size(out))
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), c("t.dbc", "t.parquet"))
})

test_that("a file that fails after some chunks leaves nothing behind", {
  skip_if_not_installed("nanoparquet")
  dir <- scratch_dir()
  dbc <- records_dbc(dir, 5000, 7L)
  size <- file.size(dbc)
  writeBin(readBin(dbc, "raw", size)[seq_len(floor(size * 0.8))], dbc)
  out <- file.path(dir, "t.parquet")
  expect_error(dbc2parquet(dbc, out, chunk_size = 500), class = "quillmere_error")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "t.dbc")
})

test_that("a batch to Parquet names its outputs, keeps old files on failure and reports", {
  skip_if_not_installed("nanoparquet")
  dir <- scratch_dir()
  sample <- system.file("extdata", "sample.dbc", package = "quillmere")
  good <- file.path(dir, c("a.dbc", "B.DBC"))
  file.copy(sample, good)
  cut <- file.path(dir, "cut.dbc")
  writeBin(readBin(sample, "raw", 20000), cut)
  out <- file.path(dir, "out")
  dir.create(out)
  writeBin(as.raw(1:5), file.path(out, "cut.parquet"))
  e <- tryCatch(dbc2parquet(c(good, cut), out), quillmere_batch_error = function(e) e)
  expect_s3_class(e, "quillmere_batch_error")
  expect_identical(basename(e$results$output), c("a.parquet", "B.PARQUET", "cut.parquet"))
  expect_identical(e$results$status, c(0L, 0L, NA))
  expect_match(e$results$message[[3]], "is cut short: it ends after")
  expect_identical(read_bytes(file.path(out, "cut.parquet")), as.raw(1:5))
  expect_setequal(list.files(out, all.files = TRUE, no.. = TRUE),
                   c("a.parquet", "B.PARQUET", "cut.parquet"))
  expect_identical(read_back(file.path(out, "a.parquet")), as_parquet_gives(read_dbc(sample)))
  expect_error(dbc2parquet(sample, out, compression = "lzma"), "should be one of")
})
