# Record counts that the header gets wrong: every function reads the records
# the data holds, says so with one size warning, and takes the header's
# count only when asked; memory is reserved for what a file can hold,
# never for what its header claims; and the columns of several files must
# agree only where they are read.

le32 <- function(x) as.raw((x %/% 256^(0:3)) %% 256)
big <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# A copy of `path` whose header claims `count` records.
with_count <- function(path, count, name = basename(path)) {
  bytes <- read_bytes(path)
  bytes[5:8] <- le32(count)
  out <- file.path(dirname(path), name)
  writeBin(bytes, out)
  out
}

test_that("a header that counts fewer records than the data holds loses none of them", {
  skip_if_not_installed("foreign")
  dir <- scratch_dir()
  # More records than the first room a file is given grows to, twice over.
  true_dbf <- file.path(dir, "true.dbf")
  foreign::write.dbf(fake_health_records(150000, seed = 4L), true_dbf)
  whole <- read_dbf(true_dbf)
  n <- nrow(whole)
  for (count in c(0, 40000)) {
    dbf <- with_count(true_dbf, count, "t.dbf")
    dbc <- file.path(dir, "t.dbc")
    dbf2dbc(dbf, dbc)
    said <- sprintf("promises %s records, but its data holds 150,000", big(count))
    for (file in c(dbf, dbc)) {
      read <- if (endsWith(file, "dbc")) read_dbc else read_dbf
      chunked <- if (endsWith(file, "dbc")) read_dbc_chunked else read_dbf_chunked
      w <- tryCatch(read(file), warning = identity)
      expect_s3_class(w, "quillmere_size_warning")
      expect_identical(conditionMessage(w), sprintf("The header of '%s' %s: all 150,000 were read",
                                                    file, said))
      expect_identical(w$input, file)
      expect_identical(suppressWarnings(read(file)), whole)
      # The header's count, as foreign reads the file.
      w <- tryCatch(read(file, records = "header"), warning = identity)
      expect_match(conditionMessage(w), sprintf(paste0(
        "%s: the %s it promises were read, as `records = \"header\"` asks, and the other %s ",
        "left unread$"), said, big(count), big(n - count)), fixed = FALSE)
      expect_identical(suppressWarnings(read(file, records = "header")),
                       whole[seq_len(count), ], ignore_attr = "row.names")
      # Two files: the rows of the first, grown past its room, before the
      # second's; and chunks larger than the rows expected.
      both <- suppressWarnings(read(c(file, file), id = "from", col_select = c("AGE", "SEX")))
      expect_identical(both[c("AGE", "SEX")],
                       rbind(whole[c("AGE", "SEX")], whole[c("AGE", "SEX")]),
                       ignore_attr = c("row.names", "data_types", "dbf_fields"))
      pieces <- list()
      expect_warning(chunked(file, function(x, pos) pieces[[length(pieces) + 1L]] <<- x,
                             chunk_size = 1e6), class = "quillmere_size_warning")
      expect_identical(do.call(rbind, pieces), whole, ignore_attr = "row.names")
    }
    expect_identical(nrow(foreign::read.dbf(dbf)), as.integer(count))
    # The same verdict from the conversions and dbc_info().
    back <- file.path(dir, "back.dbf")
    w <- tryCatch(dbc2dbf(dbc, back), warning = identity)
    expect_s3_class(w, "quillmere_size_warning")
    expect_match(conditionMessage(w), ": its data holds 150000 records$")
    expect_identical(read_bytes(back), read_bytes(dbf))
    expect_warning(info <- dbc_info(dbc, count = TRUE), class = "quillmere_size_warning")
    expect_identical(info[c("records", "data_records")],
                     list(records = count, data_records = as.numeric(n)))
    expect_output(print(info), sprintf("150,000 records of [0-9]+ bytes \\(its header says %s\\)",
                                       big(count)))
    if (requireNamespace("nanoparquet", quietly = TRUE)) {
      out <- file.path(dir, "t.parquet")
      expect_warning(dbc2parquet(dbc, out), class = "quillmere_size_warning")
      expect_identical(nrow(nanoparquet::read_parquet(out)), n)
    }
  }
  # A row limit past the header's count: the warning says only what is known.
  expect_warning(x <- read_dbc(dbc, n_max = 50000),
                 "promises 40,000 records, but its data holds more: the first 50,000 were read, as `n_max` asks",
                 class = "quillmere_size_warning")
  expect_identical(nrow(x), 50000L)
  expect_no_warning(read_dbc(dbc, n_max = 100))
  expect_error(read_dbc(dbc, records = "all"), "`records` must be one of \"data\" or \"header\"",
               class = "quillmere_argument_error")
})

test_that("memory is reserved for what a file can hold, not for what its header claims", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  make_dbf(dbf, dbf_fields(c("CODE", "N"), c("C", "N"), c(4, 3)),
           list(c("A1", "B2", "C3"), c("1", "2", "3")))
  # Counts that once reserved gigabytes, or passed R's integers.
  for (count in c(4e8, 2^31, 3e9)) {
    claimed <- with_count(dbf, count, "claims.dbf")
    expect_error(read_dbf(claimed), sprintf("^'.*claims.dbf' ends after 3 of the %s records its header promises$",
                                            format(count, scientific = FALSE)),
                 class = "quillmere_truncated_error")
    dbc <- file.path(dir, "claims.dbc")
    dbf2dbc(claimed, dbc)
    expect_error(read_dbc(dbc), sprintf(": its data holds 3 of the %s records$",
                                        format(count, scientific = FALSE)),
                 class = "quillmere_size_error")
  }
})

test_that("a table too large for a data frame or for memory is refused before it is read", {
  skip_on_os("windows")
  dir <- scratch_dir()
  # DBC files whose streams could hold that many records: a small stream,
  # then a sparse run of unused bytes to a size of 4 GiB.
  sparse_dbc <- function(name, fields, count) {
    path <- file.path(dir, name)
    dbf <- file.path(dir, "small.dbf")
    cells <- rep(list("1"), nrow(fields))
    make_dbf(dbf, fields, cells, records = count)
    dbf2dbc(dbf, path)
    con <- file(path, "r+b")
    seek(con, 2^32 - 1, rw = "write")
    writeBin(as.raw(0), con)
    close(con)
    path
  }
  narrow <- sparse_dbc("narrow.dbc", dbf_fields("A", "C", 1), 3e9)
  skip_if(file.size(narrow) != 2^32, "no large sparse files here")
  e <- tryCatch(read_dbc(narrow), quillmere_error = identity)
  expect_s3_class(e, "quillmere_memory_error")
  expect_identical(conditionMessage(e), sprintf(paste(
    "Reading '%s' whole gives 3,000,000,000 rows, more than the 2,147,483,647 a data frame can",
    "hold: read fewer columns (`col_select`), fewer rows (`n_max`), or a chunk at a time",
    "(read_dbc_chunked())"), narrow))
  skip_if_not(is.finite(quillmere:::available_memory()), "no measure of the memory available")
  wide <- sparse_dbc("wide.dbc", dbf_fields(LETTERS[1:10], rep("C", 10), 1), 2e9)
  e <- tryCatch(read_dbc(wide), quillmere_error = identity)
  expect_s3_class(e, "quillmere_memory_error")
  expect_match(conditionMessage(e), sprintf(paste0(
    "^Reading '%s' whole needs about 160.0 GB of memory for 2,000,000,000 rows of 10 columns, ",
    "more than the [0-9.]+ [GM]B available: read fewer columns"), wide))
  # What fits is read, and the data's verdict given.
  expect_error(suppressWarnings(read_dbc(wide, col_select = 1, n_max = 10)),
               ": its data holds 1 of the 2000000000 records$", class = "quillmere_size_error")
})

test_that("only the selected columns of several files must agree", {
  dir <- scratch_dir()
  a <- file.path(dir, "a.dbf")
  b <- file.path(dir, "b.dbf")
  make_dbf(a, dbf_fields(c("AGE_YEARS", "DEATH_DT"), c("C", "D"), c(3, 8)),
           list(c("12", "4"), c("20190102", "20190305")))
  make_dbf(b, dbf_fields(c("AGE_YEARS", "DEATH_DT"), c("N", "D"), c(3, 8)),
           list(c("33", "5"), c("20200102", "20200305")))
  x <- read_dbf(c(a, b), col_select = "DEATH_DT")
  expect_identical(x$DEATH_DT, as.Date(c("2019-01-02", "2019-03-05", "2020-01-02", "2020-03-05")))
  for (select in list(NULL, "AGE_YEARS", 1:2)) {
    expect_error(read_dbf(c(a, b), col_select = select),
                 "^Column 'AGE_YEARS' is text in '.*a.dbf' but integer in '.*b.dbf'",
                 class = "quillmere_column_error")
  }
})
