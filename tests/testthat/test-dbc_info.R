# dbc_info(): the header copy read alone, on real files and on broken ones.

le_bytes <- function(x, n) as.raw((x %/% 256^(seq_len(n) - 1)) %% 256)

# A dBase header for `fields` (name, type, length byte, decimals byte), with
# the record length that adds up unless one is given, and `extra` bytes after
# the end mark.
header_for <- function(fields, records = 0, record_length = NULL,
                       extra = raw(0), date = c(124, 3, 15)) {
  descriptors <- lapply(fields, function(f) {
    name <- charToRaw(f[[1]])
    c(name, raw(11 - length(name)), charToRaw(f[[2]]), raw(4),
      as.raw(f[[3]]), as.raw(f[[4]]), raw(14))
  })
  header_length <- 32 + 32 * length(fields) + 1 + length(extra)
  if (is.null(record_length)) {
    record_length <- 1 + sum(vapply(fields, function(f) f[[3]], 0))
  }
  c(as.raw(3), as.raw(date), le_bytes(records, 4), le_bytes(header_length, 2),
    le_bytes(record_length, 2), raw(20), unlist(descriptors), as.raw(0x0D), extra)
}

test_that("dbc_info() agrees with the table read from the file", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  write_dbc(data.frame(CODE = c("A01", "B"), COUNT = 1:2, RATE = c(0.5, 2),
                       DAY = as.Date("2024-01-01") + 0:1, FLAG = c(TRUE, NA),
                       stringsAsFactors = FALSE), dbc)
  info <- dbc_info(dbc)
  expect_s3_class(info, "dbc_info")
  expect_identical(info$fields, data.frame(
    name = c("CODE", "COUNT", "RATE", "DAY", "FLAG"), type = c("C", "N", "N", "D", "L"),
    length = c(3L, 1L, 3L, 8L, 1L), decimals = c(0L, 0L, 1L, 0L, 0L)))
  expect_identical(info[c("file", "records", "header_length", "record_length", "file_size")],
                   list(file = dbc, records = 2, header_length = 193, record_length = 17,
                        file_size = file.size(dbc)))

  sample <- system.file("extdata", "sample.dbc", package = "quillmere")
  info <- dbc_info(sample)
  records <- read_dbc(sample, as.is = TRUE)
  expect_identical(info$records, as.numeric(nrow(records)))
  expect_identical(info$fields$name, names(records))
  expect_identical(info$fields$type, attr(records, "data_types"))
  dbf <- file.path(dir, "sample.dbf")
  dbc2dbf(sample, dbf)
  expect_identical(file.size(dbf), info$header_length + info$records * info$record_length)
  expect_output(print(info), "^DBC file .*sample.dbc \\(63,042 bytes\\)\n3,000 records of 97 bytes")
})

test_that("headers that add up in the less common ways are read", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  # Bytes after the end mark (as some writers leave), a text field of 300
  # bytes (its high byte in the decimals byte), 3 billion records, no date.
  fields <- list(list("NOTE", "C", 300 %% 256, 300 %/% 256), list("N", "N", 5, 2))
  make_dbc(dbc, make_stream(lit("abc")),
           header = header_for(fields, records = 3e9, record_length = 306,
                               extra = raw(263), date = c(124, 13, 1)))
  info <- dbc_info(dbc)
  expect_identical(info$fields, data.frame(name = c("NOTE", "N"), type = c("C", "N"),
                                           length = c(300L, 5L), decimals = c(0L, 2L)))
  expect_identical(info[c("version", "records", "header_length", "last_update")],
                   list(version = 3L, records = 3e9, header_length = 32 + 64 + 1 + 263,
                        last_update = as.Date(NA)))
  # No fields at all; a date that is one.
  make_dbc(dbc, make_stream(lit("abc")), header = header_for(list()))
  info <- dbc_info(dbc)
  expect_identical(nrow(info$fields), 0L)
  expect_identical(info$last_update, as.Date("2024-03-15"))
  expect_output(print(info), "\n0 fields:$")
})

test_that("short files and headers that do not add up are clear errors", {
  dir <- scratch_dir()
  path <- file.path(dir, "bad.dbc")
  field <- list(list("CODE", "C", 10, 0))
  good <- header_for(field)
  no_type <- good
  no_type[32 + 12] <- as.raw(0)
  with_length <- function(header, h) {
    header[9:10] <- le_bytes(h, 2)
    header
  }
  cases <- list(
    list(raw(0), "is not a DBC file: it is empty"),
    list(charToRaw("<!DOCTYPE html>\n<html><body>Bad gateway</body></html>\n"),
         "is not a DBC file: it begins with `<!DOCTYPE html>`"),
    list(good[1:31], "is too short to be a DBC file: 31 bytes, fewer than the 32 of a DBF header"),
    list(c(with_length(good, 300), raw(100)),
         "is too short to be a DBC file: 165 bytes, fewer than its header of 300 bytes and the 4 after it"),
    list(c(with_length(good, 32), raw(40)),
         "does not add up: its length, 32 bytes, leaves no room for fields"),
    list(c(no_type, raw(8)), "does not add up: field 1 has no type"),
    list(c(header_for(field, record_length = 10), raw(8)),
         "does not add up: records of 10 bytes, too short for 1 \\+ 10 bytes of fields")
  )
  for (case in cases) {
    writeBin(case[[1]], path)
    e <- tryCatch(dbc_info(path), quillmere_error = function(e) e)
    expect_match(conditionMessage(e), case[[2]], label = case[[2]])
    expect_match(conditionMessage(e), path, fixed = TRUE)
    expect_identical(e$input, path)
  }
  expect_error(dbc_info(file.path(dir, "none.dbc")), "there is no such file",
               class = "quillmere_error")
  expect_error(dbc_info(dir), "it is a directory", class = "quillmere_error")
})
