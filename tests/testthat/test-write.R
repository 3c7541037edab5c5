# write_dbc() and write_dbf(): every value written reads back as it was,
# through this package's readers and foreign's; the DBC is what dbf2dbc()
# makes of the DBF; what cannot be written is refused before any file is
# touched, and what writing changes is said.

# Files in `dir`, hidden ones included.
files_in <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))

test_that("random tables of every type read back as written, by both readers and foreign", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  for (seed in 1:6) {
    table <- random_table(if (seed == 1) 40000 else 300, seed)
    label <- sprintf("seed %d", seed)
    expect_no_warning(expect_invisible(write_dbc(table$x, dbc)))
    expect_identical(write_dbf(table$x, dbf), table$x)
    expect_written_back(read_dbc(dbc), table$expected, label)
    expect_written_back(read_dbf(dbf), table$expected, label)
    expect_written_back(foreign_read(dbf), table$expected, paste(label, "(foreign)"))
    # The DBC holds exactly what dbf2dbc() makes of the DBF.
    again <- file.path(dir, "again.dbc")
    dbf2dbc(dbf, again)
    expect_identical(read_bytes(dbc), read_bytes(again), label = label)
  }
})

test_that("the DBC is dbf2dbc() of the DBF for every shape of table and encoding", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  again <- file.path(dir, "again.dbc")
  # Records without empty strings, which would be warned about.
  records <- fake_health_records(30000, seed = 2L)
  records[records == ""] <- NA
  tables <- list(
    records = list(records, "latin1"),
    no_rows = list(data.frame(X = integer(0), Y = character(0)), "latin1"),
    no_columns = list(data.frame(row.names = 1:5), "latin1"),
    nothing = list(data.frame(), "latin1"),
    one_row = list(data.frame(X = "\u20ac", Y = 1.5), "CP1252"),
    utf8 = list(data.frame(X = c("\u65e5\u672c", NA)), "UTF-8"),
    cp850 = list(data.frame(X = c("S\u00e3o", "b")), "CP850")
  )
  for (name in names(tables)) {
    x <- tables[[name]][[1]]
    encoding <- tables[[name]][[2]]
    write_dbc(x, dbc, encoding = encoding)
    write_dbf(x, dbf, encoding = encoding)
    dbf2dbc(dbf, again)
    expect_identical(read_bytes(dbc), read_bytes(again), label = name)
    back <- read_dbc(dbc, encoding = encoding)
    expect_identical(dim(back), dim(x), label = name)
  }
  # The header: version 3, today's date, counts and lengths that add up.
  write_dbf(tables$records[[1]], dbf)
  bytes <- read_bytes(dbf)
  expect_identical(bytes[[1]], as.raw(3))
  today <- as.POSIXlt(Sys.Date())
  expect_identical(as.integer(bytes[2:4]), c(today$year, today$mon + 1L, today$mday))
  header_length <- le_number(bytes[9:10])
  record_length <- le_number(bytes[11:12])
  expect_identical(le_number(bytes[5:8]), 30000)
  expect_identical(length(bytes), as.integer(header_length + 30000 * record_length + 1))
  expect_identical(bytes[[length(bytes)]], as.raw(0x1A))
})

test_that("numbers: the reported corruptions exact, rounding said per column, what cannot fit refused", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  x <- data.frame(V = c(1e16 + 2, 3.5, 1e15), W = c(1, 2, 3), Z = c(-0, 1e-15, 0.1),
                  # Values of 16 and 17 significant digits, each with all of them.
                  A = c(0.1 + 0.2, 1 / 3, 2 / 3), B = c(123456789.12345679, -2.5, 0.5))
  expect_no_warning(write_dbc(x, dbc))
  back <- read_dbc(dbc)
  expect_identical(back$V, x$V)
  expect_identical(back$W, 1:3)
  for (name in c("Z", "A", "B")) expect_identical(back[[name]], x[[name]], label = name)
  expect_identical(dbc_info(dbc)$fields$length, c(19L, 1L, 17L, 19L, 18L))
  expect_identical(dbc_info(dbc)$fields$decimals, c(1L, 0L, 15L, 17L, 8L))
  dbf <- file.path(dir, "t.dbf")
  write_dbf(x, dbf)
  for (name in c("A", "B")) expect_identical(foreign::read.dbf(dbf)[[name]], x[[name]], label = name)
  unlink(dbf)

  # Values that need more than 19 characters: rounded, one warning per
  # column that counts every value changed, with the largest change and the
  # largest relative change.
  cases <- list(
    list(c(1e17, 3.5, 0.25), "Column 'R': 2 values need more digits than its field \\(N 18,0\\) holds and were rounded to 0 decimals; the largest change is 0\\.5 \\(relative: 1\\)\\.",
         c(1e17, 4, 0)),
    list(c(1e15, 1e-15), "Column 'R': 1 value needs more digits than its field \\(N 19,2\\) holds and was rounded to 2 decimals; the largest change is 1e-15 \\(relative: 1\\)\\.",
         c(1e15, 0)),
    list(c(123456.5, 1 / 3), "rounded to 12 decimals; the largest change is 3\\.33e-13 \\(relative: 1e-12\\)\\.",
         c(123456.5, 0.333333333333)),
    # The sign takes the room of the 17th digit; 1/3 keeps its 16.
    list(c(-(0.1 + 0.2), 1 / 3), "Column 'R': 1 value needs more digits than its field \\(N 19,16\\) holds and was rounded to 16 decimals; the largest change is 5\\.55e-17 \\(relative: 1\\.85e-16\\)\\.",
         c(-0.3, 1 / 3))
  )
  for (case in cases) {
    warnings <- list()
    withCallingHandlers(write_dbc(data.frame(R = case[[1]], S = case[[1]]), dbc),
                        warning = function(w) {
                          warnings[[length(warnings) + 1L]] <<- w
                          invokeRestart("muffleWarning")
                        })
    expect_length(warnings, 2L)
    expect_s3_class(warnings[[1]], "quillmere_rounded_warning")
    expect_match(conditionMessage(warnings[[1]]), case[[2]])
    expect_identical(warnings[[2]]$column, "S")
    back <- read_dbc(dbc)$R
    expect_identical(back, case[[3]])
    expect_equal(warnings[[1]]$count, sum(back != case[[1]]))
    expect_identical(warnings[[1]]$largest_relative_change,
                     max(abs(back - case[[1]]) / abs(case[[1]])))
  }

  # Never a wrapped number: what does not fit is an error naming column and
  # row, and the old file stays.
  writeBin(as.raw(1:9), dbc)
  refused <- list(
    list(data.frame(A = 1, B = c(2, Inf)), "^Column 'B' holds Inf in row 2, which a DBF file cannot hold\\.$"),
    list(data.frame(A = c(1, -Inf)), "^Column 'A' holds -Inf in row 2"),
    list(data.frame(A = c(1, 2, 1e19)), "^Column 'A' holds a number too large for its field in row 3: 1e\\+19 needs 20 characters, and the field holds 19\\.$"),
    list(data.frame(A = -1234567890123456789), "^Column 'A' holds a number too large for its field in row 1: -1234567890123456768 needs 20")
  )
  for (case in refused) {
    err <- expect_error(write_dbc(case[[1]], dbc), case[[2]], class = "quillmere_value_error")
    expect_identical(err$output, dbc)
  }
  expect_identical(err$column, "A")
  expect_identical(err$row, 1)
  expect_identical(read_bytes(dbc), as.raw(1:9))
  expect_identical(files_in(dir), "t.dbc")

  # NaN is written blank, with a warning; -2147483647 reads back as double.
  expect_warning(write_dbc(data.frame(A = c(1, NaN, NA), B = c(-2147483647L, 1L, NA)), dbc),
                 "^A DBF file cannot hold NaN: it was written as a blank field, which reads back as NA, in A \\(1\\)\\.$",
                 class = "quillmere_nan_warning")
  back <- read_dbc(dbc)
  expect_identical(back$A, c(1L, NA, NA))
  expect_identical(back$B, c(-2147483647, 1, NA))
})

test_that("2,000 random frames of doubles: every value comes back as it was, or a warning counts it", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  dbc <- file.path(dir, "t.dbc")
  written <- function(write, x, file) {
    warnings <- list()
    withCallingHandlers(write(x, file), warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    warnings
  }
  problems <- character()
  exact <- 0
  rounded <- 0
  for (seed in seq_len(2000)) {
    x <- random_number_frame(seed)
    label <- sprintf("seed %d", seed)
    warnings <- written(write_dbf, x, dbf)
    problems <- c(problems,
                  silent_changes(x, read_dbf(dbf, threads = 1), warnings, label),
                  silent_changes(x, foreign::read.dbf(dbf), warnings, paste(label, "(foreign)")))
    counts <- vapply(warnings, function(w) if (is.null(w$count)) 0 else w$count, 0)
    rounded <- rounded + sum(counts)
    exact <- exact + sum(!is.na(unlist(x))) - sum(counts)
    # The DBC holds the same records; a sample of frames through it too.
    if (seed %% 10 == 0) {
      warnings <- written(write_dbc, x, dbc)
      problems <- c(problems, silent_changes(x, read_dbc(dbc, threads = 1), warnings,
                                             paste(label, "(DBC)")))
    }
  }
  expect_identical(head(problems, 10), character(0))
  # Both sides were met, and plenty of each.
  expect_gt(exact, 8000)
  expect_gt(rounded, 1000)
})

test_that("text, names and dates: what a DBF cannot tell apart is said, what it cannot hold refused", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  x <- data.frame(T = c("", "  ", " a", "b ", "c", NA), U = "ok")
  expect_warning(
    expect_warning(write_dbc(x, dbc),
                   "^A DBF file cannot tell an empty string from NA: .* in T \\(2\\)\\.$",
                   class = "quillmere_empty_text_warning"),
    "^Readers drop leading and trailing spaces: text with them reads back without them, in T \\(2\\)\\.$",
    class = "quillmere_spaces_warning")
  expect_identical(read_dbc(dbc)$T, c(NA, NA, "a", "b", "c", NA))

  # Text beyond 254 bytes: an error, or cut between characters.
  long <- data.frame(A = "x", L = c("y", strrep("\u00e9", 300)))
  expect_error(write_dbc(long, dbc),
               "^Column 'L' holds text of 300 bytes in row 2, longer than the 254 its field holds",
               class = "quillmere_value_error")
  expect_error(write_dbc(long, dbc, encoding = "UTF-8"), "holds text of 600 bytes in row 2")
  expect_warning(write_dbc(long, dbc, encoding = "UTF-8", long_text = "cut"),
                 "cut to the field's width \\(long_text = \"cut\"\\) in L \\(1\\)\\.$",
                 class = "quillmere_cut_warning")
  expect_identical(read_dbc(dbc, encoding = "UTF-8")$L, c("y", strrep("\u00e9", 127)))

  # Names: cut to 10 bytes between characters, then made unique.
  x <- data.frame(a = 1, b = 2, c = 3, d = 4, e = 5)
  names(x) <- c("very.long.name", "very.long.other", "very.long.", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "")
  expect_warning(write_dbc(x, dbc, encoding = "UTF-8"),
                 paste0("^Field names hold at most 10 bytes and must differ: 'very.long.name' was written as 'very.long.', ",
                        "'very.long.other' was written as 'very.lon_1', 'very.long.' was written as 'very.lon_2', ",
                        "'\u00e9{6}' was written as '\u00e9{5}', '' was written as 'V5'\\.$"),
                 class = "quillmere_names_warning")
  expect_identical(names(read_dbc(dbc, encoding = "UTF-8")),
                   c("very.long.", "very.lon_1", "very.lon_2", strrep("\u00e9", 5), "V5"))

  # Dates from year 1 to 9999; a date with a time of day is written as its
  # day; date-times as dates, with a warning, or refused.
  days <- as.Date(c("0001-01-01", "9999-12-31", NA, "2024-02-29"))
  write_dbc(data.frame(D = days), dbc)
  expect_identical(read_dbc(dbc)$D, days)
  expect_error(write_dbc(data.frame(D = as.Date("9999-12-31") + 0:1), dbc),
               "^Column 'D' holds a date outside the years 1 to 9999 in row 2: 10000-01-01\\.$",
               class = "quillmere_value_error")
  expect_error(write_dbc(data.frame(D = as.Date(-719163, origin = "1970-01-01")), dbc), "outside the years 1 to 9999 in row 1")
  expect_warning(write_dbc(data.frame(D = as.Date(19782.75, origin = "1970-01-01")), dbc),
                 "written as the day they fall on, in D \\(1\\)\\.$", class = "quillmere_date_warning")
  expect_identical(read_dbc(dbc)$D, as.Date("2024-02-29"))
  times <- data.frame(T = as.POSIXct(c("2024-01-01 23:30", NA), tz = "America/Sao_Paulo"))
  expect_warning(write_dbc(times, dbc),
                 "^A DBF date has no time of day: date-times were written as the dates they fall on in T \\(time zone America/Sao_Paulo\\)\\.$",
                 class = "quillmere_datetime_warning")
  expect_identical(read_dbc(dbc)$T, as.Date(c("2024-01-01", NA)))
  expect_error(write_dbc(times, dbc, datetime = "error"),
               "^Column 'T' holds date-times \\(POSIXct\\)", class = "quillmere_column_error")
})

test_that("text in each encoding, and what an encoding cannot hold named by column and row", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  text <- c("S\u00e3o", "\u20ac 5", NA)
  cases <- list(
    list("latin1", c(0x53, 0xE3, 0x6F), 0x03, text[c(1, 3)]),
    list("CP1252", c(0x80, 0x20, 0x35), 0x03, text),
    list("UTF-8", c(0xE2, 0x82, 0xAC), 0x00, text),
    list("CP850", c(0x53, 0xC6, 0x6F), 0x02, text[c(1, 3)]),
    list("ISO-8859-15", c(0xA4, 0x20, 0x35), 0x00, text)
  )
  for (case in cases) {
    x <- data.frame(X = case[[4]], F = factor(case[[4]]))
    write_dbf(x, dbf, encoding = case[[1]])
    bytes <- read_bytes(dbf)
    expect_length(grepRaw(as.raw(case[[2]]), bytes, fixed = TRUE, all = TRUE), 2L)
    expect_identical(bytes[[30]], as.raw(case[[3]]), label = case[[1]])
    back <- suppressWarnings(read_dbf(dbf, encoding = case[[1]]))
    expect_identical(back$X, case[[4]], label = case[[1]])
    expect_identical(back$F, case[[4]], label = case[[1]])
  }
  # Strings marked as Latin-1 are read as what they say.
  write_dbc(data.frame(X = iconv(text[1], "UTF-8", "latin1")), dbc)
  expect_identical(read_dbc(dbc)$X, text[1])
  # encoding = NULL: every string's bytes as they are, and no code page.
  write_dbf(data.frame(X = text), dbf, encoding = NULL)
  expect_identical(read_dbf(dbf, encoding = "UTF-8")$X, text)
  expect_identical(read_bytes(dbf)[[30]], as.raw(0))

  bytes_marked <- "b\u00e9"
  Encoding(bytes_marked) <- "bytes"
  refusals <- list(
    list(data.frame(A = "a", X = c("b", "\u65e5\u672c")), "latin1",
         "^Column 'X' holds text that cannot be written in latin1, in row 2: \"\u65e5\u672c\" \\(U\\+65E5 is not in latin1\\)$"),
    list(data.frame(X = factor(c("b", "\u20ac"))), "latin1", "in row 2: \"\u20ac\" \\(U\\+20AC"),
    list(data.frame(X = c("b", "\u00e9", "\u65e5")), "CP850",
         "^Column 'X' holds text that cannot be written in CP850, in row 3: \"\u65e5\"$"),
    list(data.frame(X = c("a", "b\xff")), "latin1", "^Column 'X' holds text that is not valid UTF-8 in row 2\\.$"),
    list(data.frame(X = c("a", bytes_marked)), "latin1",
         "^Column 'X' holds a string marked as bytes in row 2, which cannot be converted to latin1; use encoding = NULL"),
    list(structure(data.frame(X = 1), names = "\u65e5"), "latin1",
         "^The name of column 1, \"\u65e5\", cannot be written in latin1\\.$")
  )
  writeBin(as.raw(1:3), dbc)
  for (case in refusals) {
    err <- expect_error(write_dbc(case[[1]], dbc, encoding = case[[2]]), case[[3]],
                        class = "quillmere_encoding_error")
  }
  expect_identical(read_bytes(dbc), as.raw(1:3))
})

# The fields of a DBF file, as dbc_info() lists a DBC's.
dbc_info_fields <- function(dbf) {
  dbc <- tempfile(fileext = ".dbc")
  on.exit(unlink(dbc))
  dbf2dbc(dbf, dbc)
  dbc_info(dbc)$fields
}

test_that("a table read and written back keeps its fields and its records", {
  dir <- scratch_dir()
  # A DBF as other writers make them: N fields with decimals, blanks for
  # missing values, a code-page byte, no end byte.
  fields <- list(c("CODE", "C", 6, 0), c("RATE", "N", 8, 2), c("COUNT", "N", 4, 0),
                 c("AMOUNT", "F", 12, 3), c("DAY", "D", 8, 0), c("OK", "L", 1, 0))
  rows <- c(paste0(" ", "A01   ", "   12.50", "  17", "    1234.500", "20240229", "T"),
            paste0(" ", "B2    ", "   -0.25", "   0", "      -0.001", "19991231", "F"),
            paste0(" ", "C3    ", "        ", "   3", "       0.000", "        ", "?"))
  header_length <- 32 + 32 * length(fields) + 1
  record_length <- 1 + sum(as.integer(vapply(fields, `[[`, "", 3)))
  le <- function(v, n) as.raw((v %/% 256^(seq_len(n) - 1)) %% 256)
  header <- c(as.raw(3), as.raw(c(124, 1, 1)), le(length(rows), 4), le(header_length, 2),
              le(record_length, 2), raw(17), as.raw(0x57), raw(2))
  for (f in fields) {
    header <- c(header, charToRaw(f[[1]]), raw(11 - nchar(f[[1]])), charToRaw(f[[2]]), raw(4),
                as.raw(as.integer(f[[3]])), as.raw(as.integer(f[[4]])), raw(14))
  }
  records <- unlist(lapply(rows, charToRaw))
  dbf <- file.path(dir, "other.dbf")
  writeBin(c(header, as.raw(0x0D), records), dbf)

  back <- file.path(dir, "back.dbf")
  x <- read_dbf(dbf)
  expect_no_warning(write_dbf(x, back))
  written <- read_bytes(back)
  expect_identical(written[-(1:header_length)], c(records, as.raw(0x1A)))
  descriptors <- function(bytes) bytes[33:header_length]
  expect_identical(descriptors(written), descriptors(read_bytes(dbf)))
  expect_identical(read_dbf(back), x)
  # Columns taken with `[` lose the attribute, and get their widths back
  # from the table's fields, those of the absent columns left out.
  write_dbf(x[c("DAY", "AMOUNT", "CODE")], back, fields = attr(x, "dbf_fields"))
  expect_identical(dbc_info_fields(back), attr(x, "dbf_fields")[c(5, 4, 1), ],
                   ignore_attr = "row.names")

  # The bundled sample, read from its DBC and written back.
  sample <- system.file("extdata", "sample.dbc", package = "quillmere")
  records <- read_dbc(sample)
  dbc <- file.path(dir, "sample.dbc")
  write_dbc(records, dbc)
  expect_identical(dbc_info(dbc)$fields, dbc_info(sample)$fields)
  expect_identical(read_dbc(dbc), records)

  # Columns whose values no longer fit their field get one chosen for them;
  # `fields` sets one, rounding to its decimals with a warning.
  x$RATE[[1]] <- 123456.789
  x$COUNT <- x$COUNT * 1000L
  write_dbf(x, back)
  expect_identical(dbc_info_fields(back)$length[2:3], c(10L, 5L))
  expect_identical(dbc_info_fields(back)$decimals[2:3], c(3L, 0L))
  asked <- data.frame(name = c("RATE", "CODE"), type = c("N", NA), length = c(12, 10),
                      decimals = c(1, NA))
  expect_warning(write_dbf(x, back, fields = asked),
                 "^Column 'RATE': 2 values need more digits than its field \\(N 12,1\\) holds",
                 class = "quillmere_rounded_warning")
  expect_identical(dbc_info_fields(back)$length[1:2], c(10L, 12L))
  expect_identical(read_dbf(back)$RATE, c(123456.8, -0.2, NA))
  expect_error(write_dbf(x, back, fields = data.frame(name = "RATE", length = 6, decimals = 2)),
               "^Column 'RATE' holds a number too large for its field in row 1: 123456.789 needs 9 characters, and the field holds 6\\.$")
})

test_that("tibbles, data.tables and every column class the writer takes", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  x <- data.frame(I = 1:3, O = factor(c("b", "a", NA), levels = c("b", "a"), ordered = TRUE),
                  S = I(c("x", "y", "z")), H = as.difftime(c(1.5, 2, NA), units = "hours"),
                  stringsAsFactors = FALSE)
  expected <- data.frame(I = 1:3, O = c("b", "a", NA), S = c("x", "y", "z"), H = c(1.5, 2, NA),
                         stringsAsFactors = FALSE)
  write_dbc(x, dbc)
  expect_equal(read_dbc(dbc), expected, ignore_attr = c("data_types", "dbf_fields"))
  skip_if_not_installed("tibble")
  tbl <- tibble::tibble(A = c(1.25, NA), B = c("p", "q"), D = as.Date(c("2020-01-01", NA)))
  expect_identical(write_dbc(tbl, dbc), tbl)
  expect_equal(read_dbc(dbc), as.data.frame(tbl), ignore_attr = c("data_types", "dbf_fields"))
  skip_if_not_installed("data.table")
  dt <- data.table::data.table(D = data.table::as.IDate(c("2024-02-29", NA, "0001-01-01")), N = 1:3)
  write_dbc(dt, dbc)
  expect_identical(read_dbc(dbc)$D, as.Date(c("2024-02-29", NA, "0001-01-01")))
})

test_that("what a DBF cannot hold is refused before any file is touched", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  writeBin(as.raw(1:5), dbc)
  wide <- as.data.frame(stats::setNames(as.list(1:256), sprintf("C%d", 1:256)))
  x <- data.frame(A = 1:2)
  x$L <- list(1, 2)
  m <- data.frame(A = 1:2)
  m$M <- matrix(1:4, 2)
  big <- data.frame(B = 1)
  big$B <- structure(1, class = "integer64")
  cases <- list(
    list(wide, "^A DBF file holds at most 255 fields, but `x` has 256 columns\\.$", "quillmere_limit_error"),
    list(x, "^Column 'L' is a list column, which a DBF file cannot hold\\.$", "quillmere_column_error"),
    list(m, "^Column 'M' is a matrix column", "quillmere_column_error"),
    list(data.frame(Z = complex(real = 1, imaginary = 1)), "^Column 'Z' is of class complex", "quillmere_column_error"),
    list(big, "^Column 'B' is of class integer64, which a DBF file cannot hold; convert it first",
         "quillmere_column_error"),
    list(list(X = 1), "^`x` must be a data frame, not list\\.$", "quillmere_argument_error"),
    list(data.frame(X = 1), "^`fields` names a column that `x` does not have: \"Y\"\\.$", "quillmere_argument_error",
         list(fields = data.frame(name = "Y", type = "N"))),
    list(data.frame(X = 1), "^`fields` asks for a C field for column 'X', which holds numbers: it takes N, F, O, B, Y, I or \\+\\.$",
         "quillmere_argument_error", list(fields = data.frame(name = "X", type = "C"))),
    list(data.frame(X = 1), "^`fields` asks for a field N of length 4 with 3 decimals for column 'X'",
         "quillmere_argument_error", list(fields = data.frame(name = "X", length = 4, decimals = 3))),
    list(data.frame(X = "a"), "^`long_text` must be one of \"error\" or \"cut\", not \"trim\"\\.$",
         "quillmere_argument_error", list(long_text = "trim")),
    list(data.frame(X = "a"), "^`encoding` \"nonsense\" is not an encoding", "quillmere_argument_error",
         list(encoding = "nonsense"))
  )
  for (case in cases) {
    args <- c(list(case[[1]], dbc), if (length(case) > 3) case[[4]])
    expect_error(do.call(write_dbc, args), case[[2]], class = case[[3]])
  }
  expect_identical(read_bytes(dbc), as.raw(1:5))
  expect_identical(files_in(dir), "t.dbc")
  # 255 columns are fine.
  write_dbc(wide[1:255], dbc)
  expect_identical(ncol(read_dbc(dbc)), 255L)
})

test_that("a write that fails on the way leaves no file and names the output", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  writeBin(as.raw(1:100), dbc)
  for (writer in c("write_dbc", "write_dbf")) {
    child <- run_in_limited_child(sprintf(
      "x <- data.frame(A = sprintf('%%09d', 1:60000 * 7919L)); r <- tryCatch(%s(x, %s), error = function(e) paste(class(e)[1:2], conditionMessage(e))); cat(r, sep = '\\n')",
      writer, deparse(dbc)), limit_bytes = 65536)
    expect_identical(child$lines, sprintf(c("quillmere_write_failed_error Could not write '%s': File too large",
                                            "quillmere_output_error Could not write '%s': File too large"), dbc),
                     label = writer)
    expect_identical(read_bytes(dbc), as.raw(1:100))
    expect_identical(files_in(dir), "t.dbc")
  }
  # A full device, written in place: the error names it, the node stays.
  full <- full_device(dir)
  skip_if(is.null(full), "no full device to write to")
  expect_error(write_dbc(data.frame(A = 1:100000), full),
               sprintf("^Could not write '%s': No space left on device$", full), class = "quillmere_output_error")
  expect_true(is_char_device(full))
  nowhere <- file.path(dir, "no", "t.dbc")
  expect_error(write_dbf(data.frame(X = 1), nowhere),
               sprintf("^Could not open output file '%s': No such file or directory$", nowhere),
               class = "quillmere_output_error")
})

test_that("an interrupt stops a write part way, leaving the old file and no other", {
  skip_on_os("windows")
  skip_on_cran()
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  writeBin(as.raw(1:7), dbc)
  marker <- file.path(dir, "started")
  # Ten million records take seconds to compress: time to interrupt.
  child <- start_child(sprintf(paste(
    "x <- data.frame(A = seq_len(1e7) / 4, B = seq_len(1e7));",
    "writeLines('go', %s);",
    "r <- tryCatch({ write_dbc(x, %s); 'finished' }, interrupt = function(i) 'interrupted');",
    "write_dbc(x[1:10, ], %s); cat(r, nrow(read_dbc(%s)), '\\n')"),
    deparse1(marker), deparse1(dbc), deparse1(file.path(dir, "small.dbc")),
    deparse1(file.path(dir, "small.dbc"))), dir)
  expect_true(wait_for(function() file.exists(marker)))
  Sys.sleep(0.3)
  tools::pskill(child$pid, tools::SIGINT)
  expect_true(wait_for(function() file.exists(child$status), seconds = 60))
  log <- readLines(list.files(dir, "^log-", full.names = TRUE))
  if (any(grepl("^finished", log))) skip("the write ended before it could be interrupted")
  # Stopped, the output thread joined: the next write works.
  expect_identical(trimws(log[length(log)]), "interrupted 10")
  expect_identical(readLines(child$status), "0")
  expect_identical(read_bytes(dbc), as.raw(1:7))
  expect_setequal(files_in(dir), c("t.dbc", "small.dbc", "started", basename(list.files(dir, "^(log|pid|status)-"))))
})
