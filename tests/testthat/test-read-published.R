# Files as they are published, beside what other readers make of them: a
# header whose descriptors end with a zero or a space rather than 0x0D,
# records longer than their fields, fields that share a name, the binary
# types (as most writers and as level 7 tables lay them out), memo fields
# and types the readers do not know. Each through read_dbf(), read_dbc()
# (a DBC keeps the header as it is), the chunked readers, dbc_info() and
# dbc2parquet(), and back through write_dbc().

# Every way of reading one DBF (and its DBC), with the warnings each gave.
read_every_way <- function(dbf, ...) {
  dbc <- dbc_of(dbf)
  chunked <- function(path, reader) {
    pieces <- list()
    reader(path, function(x, pos) pieces[[length(pieces) + 1L]] <<- x, chunk_size = 2, ...)
    out <- do.call(rbind, pieces)
    attr(out, "row.names") <- .set_row_names(nrow(out))
    out
  }
  ways <- list(
    read_dbf = function() read_dbf(dbf, ...),
    read_dbc = function() read_dbc(dbc, ...),
    read_dbc_chunked = function() chunked(dbc, read_dbc_chunked)
  )
  lapply(ways, function(read) {
    warnings <- list()
    value <- withCallingHandlers(read(), warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = warnings)
  })
}

without_attributes <- function(x) {
  attr(x, "dbf_fields") <- NULL
  attr(x, "data_types") <- NULL
  x
}

test_that("descriptors ended by a zero, a space or nothing, and records longer than their fields, read as foreign and GDAL read them", {
  dir <- scratch_dir()
  fields <- dbf_fields(c("CODE", "AMOUNT", "WHEN"), c("C", "N", "D"), c(4, 7, 8), c(0, 2, 0))
  cells <- list(c("A1", "", "C3"), c("1.50", "-12.00", ""), c("20240101", "", "19991231"))
  cases <- list(
    zero = list(terminator = as.raw(0)),
    space = list(terminator = as.raw(0x20)),
    slack = list(slack = charToRaw("xyz\x01")),
    both = list(terminator = as.raw(0), slack = as.raw(c(0, 0)))
  )
  has_gdal <- nzchar(Sys.which("ogr2ogr"))
  for (name in names(cases)) {
    dbf <- file.path(dir, paste0(name, ".dbf"))
    do.call(make_dbf, c(list(dbf, fields, cells), cases[[name]]))
    expected <- foreign_expected(dbf)
    expect_identical(expected$CODE, c("A1", NA, "C3"), label = name)
    for (way in read_every_way(dbf)) {
      expect_identical(way$value, expected, ignore_attr = "dbf_fields", label = name)
      expect_length(way$warnings, 0L)
    }
    info <- dbc_info(dbc_of(dbf))
    expect_identical(info$fields, fields, label = name)
    expect_identical(info$record_length, 20 + length(cases[[name]]$slack))
    if (has_gdal) {
      gdal <- gdal_table(dbf)
      expect_identical(as.numeric(gdal$AMOUNT), expected$AMOUNT, label = paste("GDAL,", name))
      expect_identical(gdal$CODE, c("A1", "", "C3"), label = paste("GDAL,", name))
    }
  }
  if (!has_gdal) skip("ogr2ogr (gdal-bin) is not installed: GDAL not compared")
})

test_that("fields that share a name keep foreign's names, with one warning naming the file and the names", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "shared.dbf")
  make_dbf(dbf, dbf_fields(c("FACILITY", "AGE", "FACILITY", "AGE", "FACILITY"), rep("C", 5), rep(3, 5)),
           list(c("a", "b"), c("1", "2"), c("x", "y"), c("3", "4"), c("p", "q")))
  told <- character()
  withCallingHandlers(foreign::read.dbf(dbf), message = function(m) {
    told <<- c(told, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_length(told, 3L)
  expected <- foreign_expected(dbf)
  expect_identical(names(expected), c("FACILITY", "AGE", "FACILITY.1", "AGE.1", "FACILITY.2"))
  for (way in read_every_way(dbf)) {
    expect_identical(way$value, expected, ignore_attr = "dbf_fields")
    expect_length(way$warnings, 1L)
    w <- way$warnings[[1L]]
    expect_s3_class(w, "quillmere_duplicate_names_warning")
    expect_match(conditionMessage(w), paste0("^Fields of '.*shared.db[fc]' share names, which were made unique: ",
                                             "'FACILITY' \\(fields 1, 3 and 5\\) as FACILITY, FACILITY.1, FACILITY.2; ",
                                             "'AGE' \\(fields 2 and 4\\) as AGE, AGE.1.$"))
  }
  # One warning per file.
  expect_warning(expect_warning(read_dbf(c(dbf, dbf)), "share names"), "share names")
})

# The binary fields of the table below, and the values in them.
binary_values <- function() {
  list(
    I = c(256L, 32L, 8224L, 0L, 1L, -2147483647L, NA),
    AUTO = c(1L, 2L, 3L, 4L, 5L, 6L, 7L),
    O = c(1.5, -2, 1e300, 0, -0.1, Inf, NA),
    B = c(0.1 + 0.2, NaN, 5e-324, -1e-300, 2^53 + 2, 1, NA),
    Y = c("12.3456", "-1", "0", "900719925474.0991", "-900719925474.0991", "0.0001", NA),
    T = .POSIXct(c(1704164645.625, 0, 946684799, NA, -62135596800, 253402300799.5, -1.5),
                 tz = "UTC"),
    STAMP = .POSIXct(c(1, 2.25, 1e9, NA, 86399.5, -86400, 0), tz = "UTC")
  )
}

binary_table <- function(path, version = 0x30) {
  v <- binary_values()
  types <- c(I = "I", AUTO = "+", O = "O", B = "B", Y = "Y", T = "T", STAMP = "@")
  make_dbf(path, dbf_fields(names(types), unname(types), c(4, 4, 8, 8, 8, 8, 8)),
           Map(binary_cells, v, types), version = version)
  # Currency is ten-thousandths: the doubles R's parser gives for them.
  v$Y <- as.numeric(v$Y)
  structure(v, class = "data.frame", row.names = .set_row_names(7L))
}

test_that("binary fields are read as their values, as dbfread reads them", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "binary.dbf")
  expected <- binary_table(dbf)
  for (way in read_every_way(dbf)) {
    expect_identical(without_attributes(way$value), expected)
    expect_length(way$warnings, 0L)
  }
  x <- read_dbf(dbf)
  expect_identical(attr(x, "data_types"), c("I", "+", "O", "B", "Y", "T", "@"))
  expect_identical(attr(x$T, "tzone"), "UTC")
  # foreign gives their bytes as text: NA where the first byte is a zero.
  expect_identical(suppressWarnings(foreign::read.dbf(dbf, as.is = TRUE))$I,
                   c(NA, NA, NA, NA, "\001", "\001", NA))

  rows <- dbfread_rows(dbf)
  if (is.null(rows)) skip("dbfread (python3-dbfread) is not installed: not compared")
  # dbfread knows no blank binary field: it reads the spaces as the value
  # their bytes make, where the readers read NA.
  known <- seq_len(6L)
  expect_identical(as.integer(rows[known, 1L]), expected$I[known])
  expect_identical(as.integer(rows[, 2L]), expected$AUTO)
  expect_identical(as.numeric(rows[known, 3L]), expected$O[known])
  expect_identical(as.numeric(rows[known, 4L]), expected$B[known])
  # dbfread gives currency as decimals, exactly.
  expect_identical(as.numeric(rows[known, 5L]), expected$Y[known])
  seconds <- function(column) {
    text <- rows[, column]
    text[text == "None"] <- NA
    round(as.numeric(as.POSIXct(text, tz = "UTC", format = "%Y-%m-%d %H:%M:%OS")), 3)
  }
  expect_identical(seconds(6L), unclass(expected$T), ignore_attr = TRUE)
  expect_identical(seconds(7L), unclass(expected$STAMP), ignore_attr = TRUE)
})

test_that("level 7 tables are read with their own header and layouts", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "level7.dbf")
  v <- list(COUNT_OF_THINGS_WITH_A_LONG_NAME = c(0L, -1L, 2147483647L, -2147483647L, NA),
            NEXT = 1:5,
            RATIO = c(0, -0.5, 1e300, -Inf, NA),
            WHEN = .POSIXct(c(0, -62135596800, 1704164645.625, 1.5, NA), tz = "UTC"),
            NAME = c("a", "b", "c", "d", ""))
  types <- c("I", "+", "O", "@", "C")
  cells <- c(Map(level7_cells, v[1:4], types[1:4]), list(v$NAME))
  make_dbf(dbf, dbf_fields(names(v), types, c(4, 4, 8, 8, 2)), cells, version = 4L,
           level7 = TRUE)
  expected <- structure(v, class = "data.frame", row.names = .set_row_names(5L))
  expected$NAME[[5L]] <- NA
  for (way in read_every_way(dbf)) {
    expect_identical(without_attributes(way$value), expected)
    expect_length(way$warnings, 0L)
  }
  info <- dbc_info(dbc_of(dbf))
  expect_identical(info$fields$name[[1L]], "COUNT_OF_THINGS_WITH_A_LONG_NAME")
  expect_identical(info$header_length, 68 + 5 * 48 + 1)
})

test_that("memo fields are their block numbers, and unknown types text, each with a warning", {
  dir <- scratch_dir()
  # dBase keeps block numbers as 10 digits, FoxPro as 4-byte integers.
  dbase <- file.path(dir, "dbase.dbf")
  make_dbf(dbase, dbf_fields(c("NAME", "NOTES", "PICTURE", "BLOB"), c("C", "M", "G", "B"), c(2, 10, 10, 10)),
           list(c("a", "b", "c"), c("         1", "", "        12"), c("3", "", ""),
                c("", "   7", "0")), version = 0x83)
  fox <- file.path(dir, "fox.dbf")
  make_dbf(fox, dbf_fields(c("NAME", "NOTES", "ODD", "SHORT"), c("C", "M", "V", "I"), c(2, 4, 5, 3)),
           list(c("a", "b", "c"), binary_cells(c(0L, 10L, NA), "I"), c("v1", "", "v3"),
                c("123", "", "x")), version = 0x30)
  cases <- list(
    list(dbase, list(NAME = c("a", "b", "c"), NOTES = c(1L, NA, 12L), PICTURE = c(3L, NA, NA),
                     BLOB = c(NA, 7L, 0L)),
         "^In '.*dbase.db[fc]', NOTES \\(M, 10 bytes\\), PICTURE \\(G, 10 bytes\\), BLOB \\(B, 10 bytes\\) are memo fields, whose text is in a separate memo file, which is not read: they hold the numbers of its blocks.$",
         NULL),
    list(fox, list(NAME = c("a", "b", "c"), NOTES = c(0L, 10L, NA), ODD = c("v1", NA, "v3"),
                   SHORT = c("123", NA, "x")),
         "^In '.*fox.db[fc]', NOTES \\(M, 4 bytes\\) is a memo field",
         "^In '.*fox.db[fc]', ODD \\(V, 5 bytes\\), SHORT \\(I, 3 bytes\\) are of a type or width this reader does not know, and were read as text.$")
  )
  for (case in cases) {
    expected <- structure(case[[2]], class = "data.frame", row.names = .set_row_names(3L))
    for (way in read_every_way(case[[1]])) {
      expect_identical(without_attributes(way$value), expected)
      classes <- vapply(way$warnings, function(w) class(w)[[1L]], "")
      expect_identical(classes, c("quillmere_memo_warning",
                                  if (!is.null(case[[4]])) "quillmere_field_type_warning"))
      expect_match(conditionMessage(way$warnings[[1L]]), case[[3]])
      if (!is.null(case[[4]])) expect_match(conditionMessage(way$warnings[[2L]]), case[[4]])
    }
  }
  # Unread fields, and fields read as asked, need no word.
  expect_no_warning(read_dbf(fox, col_select = "NAME"))
  expect_no_warning(read_dbf(fox, col_select = c("NAME", "ODD", "SHORT"),
                             col_types = c(ODD = "character", SHORT = "character")))
})

test_that("dbc2parquet writes the binary and quirky tables with their types", {
  skip_if_not_installed("nanoparquet")
  dir <- scratch_dir()
  dbf <- file.path(dir, "binary.dbf")
  expected <- binary_table(dbf)
  parquet <- file.path(dir, "binary.parquet")
  dbc2parquet(dbc_of(dbf), parquet, chunk_size = 3)
  back <- as.data.frame(nanoparquet::read_parquet(parquet))
  columns <- c("I", "AUTO", "O", "B", "Y")
  expect_identical(as.list(back[columns]), as.list(expected[columns]))
  # Timestamps of milliseconds.
  for (column in c("T", "STAMP")) {
    expect_s3_class(back[[column]], "POSIXct")
    expect_identical(as.numeric(back[[column]]), as.numeric(expected[[column]]))
  }

  slack <- file.path(dir, "slack.dbf")
  make_dbf(slack, dbf_fields(c("A", "B"), c("C", "C"), c(2, 2)), list(c("a", "b"), c("1", "2")),
           terminator = as.raw(0), slack = charToRaw("zz"))
  dbc2parquet(dbc_of(slack), file.path(dir, "slack.parquet"))
  expect_identical(nanoparquet::read_parquet(file.path(dir, "slack.parquet"))$B, c("1", "2"))
})

test_that("tables read from binary and memo fields write back with their fields and values", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "binary.dbf")
  binary_table(dbf)
  x <- read_dbf(dbf)
  for (write in list(write_dbc, write_dbf)) {
    out <- file.path(dir, if (identical(write, write_dbc)) "back.dbc" else "back.dbf")
    read <- if (identical(write, write_dbc)) read_dbc else read_dbf
    # Reusing the fields read, and asking for them.
    expect_no_warning(write(x, out))
    expect_identical(read(out), x)
    expect_no_warning(write(x, out, fields = attr(x, "dbf_fields")))
    expect_identical(read(out), x)
    expect_identical(attr(read(out), "dbf_fields"), attr(x, "dbf_fields"))
  }
  # The descriptors and records are the file's, byte for byte.
  back <- file.path(dir, "back.dbf")
  expect_identical(read_bytes(back)[-(1:32)], read_bytes(dbf)[-(1:32)])

  # A level 7 table is written as most writers write: the same values.
  l7 <- file.path(dir, "l7.dbf")
  make_dbf(l7, dbf_fields(c("N", "R"), c("I", "O"), c(4, 8)),
           list(level7_cells(c(-5L, NA), "I"), level7_cells(c(2.5, -1), "O")), version = 4L,
           level7 = TRUE)
  y <- read_dbf(l7)
  write_dbf(y, back, fields = attr(y, "dbf_fields"))
  expect_identical(read_dbf(back), y)

  # Memo fields: their block numbers, as N fields, with a warning.
  memo <- file.path(dir, "memo.dbf")
  make_dbf(memo, dbf_fields(c("NAME", "NOTES"), c("C", "M"), c(2, 10)),
           list(c("a", "b"), c("        41", "")), version = 0x83)
  m <- suppressWarnings(read_dbf(memo))
  expect_warning(write_dbf(m, back, fields = attr(m, "dbf_fields")),
                 "^A memo field's text is in a separate file, which is not written: 'NOTES' was written as an N field of the block numbers it holds.$",
                 class = "quillmere_memo_warning")
  expect_identical(read_dbf(back)$NOTES, c(41L, NA))
  expect_identical(attr(read_dbf(back), "dbf_fields")$type, c("C", "N"))
})

test_that("values a binary field cannot hold are errors naming column and row; finer ones are rounded with a warning", {
  dir <- scratch_dir()
  out <- file.path(dir, "t.dbf")
  asked <- function(type) data.frame(name = "V", type = type)
  # Values, the field asked for, the error.
  cases <- list(
    list(c(1, 1.5), "I", "^Column 'V' holds 1.5 in row 2, which a field of type I \\(a 32-bit integer\\) cannot hold.$"),
    list(c(1, 2^31), "+", "holds 2147483648 in row 2, which a field of type \\+"),
    list(c(0, 538976288), "I", "holds 538976288 in row 2, which a field of type I would store as the bytes of a blank field"),
    list(538976288L, "I", "holds 538976288 in row 1"),
    list(c(1, Inf), "Y", "holds Inf in row 2, which a DBF file cannot hold"),
    list(1e300, "Y", "holds 1e\\+300 in row 1, beyond what a Y field"),
    list(.POSIXct(c(0, 253402300800), tz = "UTC"), "T", "holds a date outside the years 1 to 9999 in row 2")
  )
  for (case in cases) {
    e <- tryCatch(write_dbf(data.frame(V = case[[1]]), out, fields = asked(case[[2]])),
                  quillmere_error = function(e) e)
    expect_s3_class(e, "quillmere_value_error")
    expect_match(conditionMessage(e), case[[3]], label = case[[3]])
    expect_false(file.exists(out))
  }
  # Finer than the field: rounded, counted.
  x <- data.frame(V = .POSIXct(c(0.0004, 1.5, 2.0006), tz = "UTC"), C = c(1.23456, 2, 0.00005))
  w <- character()
  withCallingHandlers(write_dbf(x, out, fields = data.frame(name = c("V", "C"), type = c("@", "Y"))),
                      warning = function(w2) {
                        w <<- c(w, conditionMessage(w2))
                        invokeRestart("muffleWarning")
                      })
  expect_identical(w, c(
    "Column 'C': 2 values need more digits than its field (Y 8,4) holds and were rounded to 4 decimals; the largest change is 5e-05 (relative: 1).",
    "T and @ fields hold date-times to the millisecond: finer ones were rounded to it, in V (2)."))
  back <- read_dbf(out)
  expect_identical(unclass(back$V), c(0, 1.5, 2.001), ignore_attr = TRUE)
  expect_identical(back$C, c(1.2346, 2, 0.0001))
})
