# write_dbc() and read_dbc(): what comes back, text encodings, and the
# temporary DBF that must never be left behind.

temp_dbfs <- function() list.files(tempdir(), "^quillmere-.*\\.dbf$")

# The bytes of the DBF that a DBC holds.
dbf_bytes <- function(dbc) {
  dbf <- tempfile(fileext = ".dbf")
  on.exit(unlink(dbf))
  dbc2dbf(dbc, dbf)
  read_bytes(dbf)
}

test_that("tables written by foreign::write.dbf come back as foreign::read.dbf reads them", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  dbc <- file.path(dir, "t.dbc")
  records <- fake_health_records(2000, seed = 5L)
  foreign::write.dbf(records, dbf)
  dbf2dbc(dbf, dbc)
  for (as.is in c(TRUE, FALSE)) {
    back <- read_dbc(dbc, as.is = as.is)
    expect_equal(back, foreign::read.dbf(dbf, as.is = as.is), ignore_attr = c("row.names", "dbf_fields"))
    expect_identical(attr(back, "row.names"), seq_len(2000))
  }
  # And as the original, but for the empty strings, which a DBF cannot tell
  # from missing values.
  records[records == ""] <- NA
  expect_equal(read_dbc(dbc, as.is = TRUE), records, ignore_attr = c("data_types", "dbf_fields"))
  expect_identical(temp_dbfs(), character(0))
})

test_that("write_dbc() then read_dbc() gives back what a DBF can hold", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  exact <- data.frame(
    CODE = c("A01", NA, "Z99", "S\u00e3o Jos\u00e9"),
    COUNT = c(1L, NA, -3L, 2147483647L),
    RATE = c(0.5, NA, -1e6, 3.14159),
    DAY = as.Date(c("2024-02-29", NA, "1900-01-01", "2099-12-31")),
    FLAG = c(TRUE, FALSE, NA, TRUE),
    stringsAsFactors = FALSE
  )
  expect_identical(write_dbc(exact, dbc), dbc)
  expect_equal(read_dbc(dbc, as.is = TRUE), exact, ignore_attr = c("data_types", "dbf_fields"))

  # What changes on the way, column by column: what goes in, what comes back.
  long <- strrep("x", 300)
  changed <- list(
    empty = list(c("a", ""), c("a", NA)),
    rounded = list(c(1 / 3, 123456789), c(round(1 / 3, 7), 123456789)),
    factor = list(factor(c("b", "a"), levels = c("c", "b", "a")), c("b", "a")),
    long_text = list(c(long, "y"), c(strrep("x", 254), "y"))
  )
  for (name in names(changed)) {
    x <- data.frame(X = changed[[name]][[1]], stringsAsFactors = FALSE)
    if (name == "long_text") {
      expect_warning(write_dbc(x, dbc), "truncated to 254 bytes")
    } else {
      write_dbc(x, dbc)
    }
    expect_equal(read_dbc(dbc, as.is = TRUE)$X, changed[[name]][[2]], label = name,
                 tolerance = 1e-12)
  }
  # Factors read back with the levels present, sorted.
  write_dbc(data.frame(X = factor(c("b", "a", "b"), levels = c("c", "b", "a"))), dbc)
  expect_identical(read_dbc(dbc, as.is = FALSE)$X, factor(c("b", "a", "b")))
  # Names: cut to 10 characters, dots to underscores.
  write_dbc(data.frame(very.long.name = 1L, b = 2L), dbc)
  expect_identical(names(read_dbc(dbc)), c("very_long_", "b"))
})

test_that("Latin-1 text in the file arrives as UTF-8, and goes back as Latin-1", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  text <- c("S\u00e3o Paulo", "Bel\u00e9m", "a\u00e7\u00e3o", "plain", NA)
  x <- data.frame(CIDADE = text, stringsAsFactors = FALSE)
  names(x) <- "MUNIC\u00cdPIO"
  write_dbc(x, dbc)
  bytes <- dbf_bytes(dbc)
  expect_length(grepRaw(as.raw(c(0x53, 0xE3, 0x6F)), bytes, all = TRUE), 1L)
  expect_length(grepRaw(charToRaw("\u00e3"), bytes, fixed = TRUE, all = TRUE), 0L)

  back <- read_dbc(dbc, as.is = TRUE)
  expect_identical(back[[1]], text)
  expect_identical(Encoding(back[[1]][1:3]), rep("UTF-8", 3))
  expect_identical(names(back), "MUNIC\u00cdPIO")
  factors <- read_dbc(dbc, as.is = FALSE)
  expect_identical(levels(factors[[1]]), sort(text[1:4]))
  expect_true(all(validUTF8(levels(factors[[1]]))))

  # encoding = NULL: the file's own bytes, names included.
  raw_text <- read_dbc(dbc, encoding = NULL, as.is = TRUE)
  expect_identical(charToRaw(raw_text[[1]][[1]]), as.raw(c(0x53, 0xE3, 0x6F, 0x20,
                                                            charToRaw("Paulo"))))
  expect_identical(charToRaw(names(raw_text)), c(charToRaw("MUNIC"), as.raw(0xCD),
                                                 charToRaw("PIO")))
  # Strings marked as Latin-1 are written as what they say.
  marked <- data.frame(X = iconv(text, "UTF-8", "latin1"), stringsAsFactors = FALSE)
  write_dbc(marked, dbc)
  expect_identical(read_dbc(dbc, as.is = TRUE)$X, text)
  # Another encoding, both ways.
  write_dbc(x, dbc, encoding = "CP850")
  expect_length(grepRaw(as.raw(c(0x53, 0xC6, 0x6F)), dbf_bytes(dbc), all = TRUE), 1L)
  expect_identical(read_dbc(dbc, encoding = "CP850", as.is = TRUE)[[1]], text)
})

test_that("write_dbc() refuses what a DBF cannot hold and keeps the old file", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  writeBin(as.raw(1:5), dbc)
  cases <- list(
    list(data.frame(T = as.POSIXct("2024-01-01", tz = "UTC")),
         "^Column 'T' is of class POSIXct, which a DBF file cannot hold"),
    list(data.frame(X = "\u65e5\u672c"),
         "^Column 'X' holds text that cannot be written in latin1: \"\u65e5\u672c\"$"),
    list(list(X = 1), "^`x` must be a data frame, not list")
  )
  for (case in cases) {
    expect_error(write_dbc(case[[1]], dbc), case[[2]])
  }
  # A failure after the DBF was written names the DBC.
  nowhere <- file.path(dir, "no", "t.dbc")
  expect_error(write_dbc(data.frame(X = 1), nowhere),
               sprintf("^Could not open output file %s$", nowhere), class = "quillmere_error")
  expect_identical(read_bytes(dbc), as.raw(1:5))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "t.dbc")
  expect_identical(temp_dbfs(), character(0))
})
