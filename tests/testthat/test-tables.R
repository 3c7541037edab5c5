# read_dbc() on tables foreign wrote, and text encodings both ways; what
# the writer itself promises is in test-write.R.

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

test_that("large tables read alike on one thread and two, and their columns outlive the read", {
  # 300,000 rows: the text, date and number columns are large enough to be
  # mapped on their own, and a second file gives the second thread work.
  dir <- scratch_dir()
  records <- fake_health_records(300000, seed = 9L)
  records$ID <- sprintf("%013.0f", 2024e9 + seq_len(nrow(records)))
  records[records == ""] <- NA
  files <- file.path(dir, c("a.dbc", "b.dbc"))
  write_dbc(records, files[[1]])
  write_dbc(records[nrow(records):1, ], files[[2]])
  one <- read_dbc(files, threads = 1)
  two <- read_dbc(files, threads = 2)
  expect_identical(one, two)
  expect_equal(one[seq_len(nrow(records)), ], records, ignore_attr = c("data_types", "dbf_fields"))
  rm(two)
  invisible(gc())
  expect_identical(one$ID[c(1, 300000, 300001)], records$ID[c(1, 300000, 300000)])
  expect_identical(read_dbc(files[[2]], col_select = "ID")$ID, rev(records$ID))
})
