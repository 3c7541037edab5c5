# read_dbf() and read_dbc() against foreign::read.dbf(). Generated tables of
# every field type, each written byte by byte as a DBF and compressed into a
# DBC, must read as foreign reads them, but for the readers' deliberate
# departures, which foreign_expected() (helper-dbf.R) applies. Then what
# foreign cannot judge: the departures themselves, record counts the file
# does not fill, no fields, long text fields, the arguments, several files.
#
# The generators are checked against foreign first, so that a failure of
# the readers is a fault of the readers, not of the data.

# The readers' attribute dbf_fields (the fields as declared, for writers to
# reuse) has no counterpart in foreign: it is checked here against
# data_types and tested in test-read.R, and left out of the comparisons.
without_fields <- function(x) {
  fields <- attr(x, "dbf_fields")
  if (is.data.frame(x) && !is.null(fields)) {
    stopifnot(identical(fields$type, attr(x, "data_types")))
    attr(x, "dbf_fields") <- NULL
  }
  x
}
read_dbf <- function(...) without_fields(quillmere::read_dbf(...))
read_dbc <- function(...) without_fields(quillmere::read_dbc(...))

differential_seeds <- 1:150

read_foreign <- function(path, as.is = TRUE) {
  suppressMessages(suppressWarnings(foreign::read.dbf(path, as.is = as.is)))
}

# The value of `code` and the warnings it gave, muffled.
with_warnings <- function(code) {
  warnings <- list()
  value <- withCallingHandlers(code, warning = function(w) {
    warnings[[length(warnings) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings)
}

# Writes seed's table as DBF and DBC in `dir`.
table_files <- function(table, dir, seed) {
  dbf <- file.path(dir, sprintf("t%d.dbf", seed))
  write_table(table, dbf)
  list(dbf = dbf, dbc = dbc_of(dbf))
}

# ---------------------------------------------------------------------------
# The generators

test_that("make_dbf() lays the header and records out as dbc_info() reads them", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  fields <- dbf_fields(c("CODE", "WIDE", "AMOUNT"), c("C", "C", "N"), c(3, 300, 12), c(0, 0, 2))
  make_dbf(dbf, fields, list(c("a", "b"), c("x", strrep("y", 300)), c("1.5", "-2")),
           records = 5, deleted = c(TRUE, FALSE), code_page = 0x57, end_byte = FALSE,
           date = c(99, 12, 31))
  info <- dbc_info(dbc_of(dbf))
  expect_equal(info[c("records", "header_length", "record_length", "version", "last_update")],
               list(records = 5, header_length = 129, record_length = 316, version = 3L,
                    last_update = as.Date("1999-12-31")))
  expect_identical(info$fields, fields)
  bytes <- read_bytes(dbf)
  expect_identical(bytes[[30L]], as.raw(0x57))
  expect_length(bytes, 129L + 2L * 316L)
  record <- function(i) bytes[129L + (i - 1L) * 316L + seq_len(316L)]
  expect_identical(rawToChar(record(1L)[c(1:5, 305:316)]), "*a  x         1.5")
  expect_identical(rawToChar(record(2L)[c(1:5, 305:316)]), " b  y          -2")
  expect_identical(dbf_layout(dbf)$fields, fields)

  make_dbf(dbf, dbf_fields(character(), character(), integer()), list(), n = 2)
  expect_identical(read_bytes(dbf), c(as.raw(c(3, 124, 1, 15, 2, 0, 0, 0, 33, 0, 1)), raw(21),
                                      as.raw(c(0x0D, 0x20, 0x20, 0x1A))))
})

test_that("generated tables read in foreign as they were made", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  for (seed in differential_seeds) {
    table <- random_dbf_table(seed)
    write_table(table, dbf)
    x <- read_foreign(dbf)
    label <- sprintf("table %d", seed)
    expect_identical(dim(x), c(length(table$deleted), nrow(table$fields)), label = label)
    expect_identical(attr(x, "data_types"), table$fields$type, label = label)
    expect_identical(names(x), make.names(table$fields$name, unique = TRUE), label = label)
    for (i in seq_along(x)) {
      known <- table$known[[i]]
      got <- x[[i]][known]
      want <- table$value[[i]][known]
      if (is.numeric(want)) got <- as.double(got)
      expect_identical(got, want, label = sprintf("%s, field %d (%s)", label, i,
                                                  table$fields$type[[i]]))
    }
  }
})

test_that("the generated tables cover every type, width and kind of cell", {
  tables <- lapply(differential_seeds, random_dbf_table)
  fields <- do.call(rbind, lapply(tables, `[[`, "fields"))
  kinds <- unlist(lapply(tables, function(t) paste(t$fields$type[rep(seq_along(t$kinds), lengths(t$kinds))],
                                                    unlist(t$kinds))))
  expect_true(all(c("C", "N", "F", "L", "D", "M", "c", "0") %in% fields$type))
  text <- fields[fields$type %in% text_types, ]
  expect_true(any(text$length == 1L) && any(text$length > 200L))
  numbers <- fields[fields$type %in% c("N", "F"), ]
  expect_true(all(c(1L, 20L) %in% numbers$length) && any(numbers$decimals > 0L))
  wanted <- c(paste("C", c("text", "leading", "blank", "full", "latin1", "stars", "nul")),
              paste("N", c("number", "boundary", "fraction", "decimals", "left", "both",
                           "blank", "stars", "garbage", "odd", "nul")),
              paste("L", c("true", "false", "unknown", "blank", "leading", "word", "garbage")),
              paste("D", c("date", "blank", "zeros", "padded", "impossible", "short",
                           "spaced", "garbage")))
  expect_identical(setdiff(wanted, kinds), character(0))
  # 20-digit numbers, records kept deleted, with and without the end byte,
  # tables of no record and of one, and clean tables.
  numbers <- unlist(lapply(tables, function(t) {
    lapply(which(t$fields$type %in% c("N", "F")), function(i) unlist(t$cells[[i]]))
  }))
  expect_true(grepl("[0-9]{20}", rawToChar(numbers[numbers != as.raw(0)])))
  records <- vapply(tables, function(t) length(t$deleted), 0L)
  expect_true(all(c(0L, 1L) %in% records))
  expect_true(any(vapply(tables, function(t) any(t$deleted), NA)))
  expect_true(all(c(TRUE, FALSE) %in% vapply(tables, `[[`, NA, "end_byte")))
  expect_true(all(c(TRUE, FALSE) %in% vapply(tables, `[[`, NA, "clean")))
})

test_that("the generator gives the same table for a seed and leaves the caller's random numbers", {
  set.seed(99)
  before <- .Random.seed
  expect_identical(random_dbf_table(7), random_dbf_table(7))
  expect_identical(.Random.seed, before)
  expect_false(identical(random_dbf_table(7)$cells, random_dbf_table(8)$cells))
})

# ---------------------------------------------------------------------------
# The differential

# Columns that hold values which are no number or date at all: the reader
# must name each in a warning.
garbage_columns <- function(table) {
  which(vapply(seq_along(table$kinds), function(i) {
    type <- table$fields$type[[i]]
    kinds <- table$kinds[[i]]
    (type %in% c("N", "F") && "garbage" %in% kinds) ||
      (type == "D" && any(c("impossible", "garbage") %in% kinds))
  }, NA))
}

# The readers' warnings for a generated table: at most one of each kind;
# one about values exactly when a column holds values that are none (which
# a clean table's fields do not, but for those the readers parse where
# foreign keeps the bytes); one about memo fields, fields of types the
# readers do not know, and names that several fields share, exactly when
# the table has them.
expect_reader_warnings <- function(warnings, table, result, label) {
  ours <- vapply(warnings, inherits, NA, "quillmere_warning")
  expect_true(all(ours), label = label)
  kinds <- vapply(warnings, function(w) w$kind, "")
  expect_identical(anyDuplicated(kinds), 0L, label = label)
  departures <- reader_departures(table$fields)
  expect_identical("memo" %in% kinds, any(departures$note == "memo"), label = label)
  expect_identical("field_type" %in% kinds, any(departures$note == "unknown"), label = label)
  expect_identical("duplicate_names" %in% kinds, anyDuplicated(table$fields$name) > 0L,
                   label = label)
  parsed <- departures$decode %in% c("digits", "datetime")
  if (table$clean && !any(parsed)) expect_false("values" %in% kinds, label = label)
  text <- paste(vapply(warnings[kinds == "values"], conditionMessage, ""), collapse = "\n")
  for (i in garbage_columns(table)) {
    named <- grepl(names(result)[[i]], text, fixed = TRUE) ||
      grepl(table$fields$name[[i]], text, fixed = TRUE)
    expect_true(named, label = sprintf("%s: a warning names column %s", label, names(result)[[i]]))
  }
  l_garbage <- any(vapply(seq_along(table$kinds), function(i) {
    table$fields$type[[i]] == "L" && "garbage" %in% table$kinds[[i]]
  }, NA))
  if (l_garbage || length(garbage_columns(table))) {
    expect_true("values" %in% kinds, label = label)
  }
}

test_that("read_dbf() and read_dbc() read every generated table as foreign does", {
  dir <- scratch_dir()
  for (seed in differential_seeds) {
    table <- random_dbf_table(seed)
    files <- table_files(table, dir, seed)
    for (as.is in c(TRUE, FALSE)) {
      label <- sprintf("table %d, as.is = %s", seed, as.is)
      expected <- foreign_expected(files$dbf, as.is = as.is)
      ours <- with_warnings(read_dbf(files$dbf, as.is = as.is))
      expect_identical(ours$value, expected, label = label)
      expect_reader_warnings(ours$warnings, table, ours$value, label)
      packed <- with_warnings(read_dbc(files$dbc, as.is = as.is))
      expect_identical(packed$value, ours$value, label = paste(label, "from the DBC"))
      expect_identical(length(packed$warnings), length(ours$warnings))
    }
    # Text beyond ASCII is marked as UTF-8 (identical() alone would take
    # unmarked bytes that happen to be UTF-8 in this session).
    text <- c(character(), unlist(lapply(ours$value, function(x) {
      if (is.factor(x)) levels(x) else if (is.character(x)) x[!is.na(x)]
    })))
    expect_true(all(Encoding(text[is.na(iconv(text, "UTF-8", "ASCII"))]) == "UTF-8"),
                label = sprintf("table %d: text marked as UTF-8", seed))
    bytes <- suppressWarnings(read_dbf(files$dbf, encoding = NULL))
    expect_identical(bytes, foreign_expected(files$dbf, encoding = NULL),
                     label = sprintf("table %d, encoding = NULL", seed))
    kept <- unlist(lapply(bytes[vapply(bytes, is.character, NA)], Encoding))
    expect_true(all(kept == "unknown"))
  }
})

test_that("n_max, col_select and skip_deleted read as foreign reads those records and columns", {
  dir <- scratch_dir()
  part <- file.path(dir, "part.dbf")
  for (seed in differential_seeds[differential_seeds %% 3L == 0L]) {
    table <- random_dbf_table(seed)
    files <- table_files(table, dir, seed)
    n <- length(table$deleted)
    plan <- with_seed(seed, list(n_max = sample(0:n, 1L),
                                 columns = sample(nrow(table$fields)),
                                 by_name = runif(1L) < 0.5))
    columns <- plan$columns[seq_len(max(1L, length(plan$columns) %/% 2L))]

    write_table(table, part, records = seq_len(plan$n_max))
    expected <- foreign_expected(part)
    types <- attr(expected, "data_types")
    expected <- expected[columns]
    attr(expected, "data_types") <- types[columns]
    select <- if (plan$by_name) names(expected) else columns
    label <- sprintf("table %d, n_max = %d, col_select = %s", seed, plan$n_max,
                     paste(deparse(select), collapse = ""))
    for (read in list(function(...) read_dbf(files$dbf, ...), function(...) read_dbc(files$dbc, ...))) {
      ours <- suppressWarnings(read(col_select = select, n_max = plan$n_max))
      expect_identical(ours, expected, label = label)
    }
    renamed <- stats::setNames(select, paste0("new_", seq_along(select)))
    ours <- suppressWarnings(read_dbf(files$dbf, col_select = renamed, n_max = plan$n_max))
    expect_identical(names(ours), names(renamed), label = label)

    write_table(table, part, records = which(!table$deleted))
    expect_identical(suppressWarnings(read_dbc(files$dbc, skip_deleted = TRUE)),
                     foreign_expected(part), label = sprintf("table %d, skip_deleted", seed))
  }
})

# ---------------------------------------------------------------------------
# Where the readers depart from foreign, and what foreign cannot judge

# A one-field DBF (and its DBC) in `dir`.
one_field <- function(dir, type, length, decimals, cells, name = "X", ...) {
  dbf <- tempfile("f-", dir, ".dbf")
  make_dbf(dbf, dbf_fields(name, type, length, decimals), list(cells), ...)
  list(dbf = dbf, dbc = dbc_of(dbf))
}

read_both <- function(files, ...) {
  list(dbf = read_dbf(files$dbf, ...), dbc = read_dbc(files$dbc, ...))
}

test_that("N and F fields of no decimals are integer as foreign decides, and keep their fractions", {
  dir <- scratch_dir()
  # cells, what foreign gives, what the readers give.
  cases <- list(
    list(c("1", "-3", ""), c(1L, -3L, NA), c(1L, -3L, NA)),
    list(c("2147483647", "-2147483646"), c(2147483647L, -2147483646L),
         c(2147483647L, -2147483646L)),
    list(c("2147483648", "1"), c(2147483648, 1), c(2147483648, 1)),
    list(c("-2147483647", "1"), c(-2147483647, 1), c(-2147483647, 1)),
    list(c("12.7", "-12.7", "2"), c(12L, -12L, 2L), c(12.7, -12.7, 2)),
    list(c("0.5", ""), c(0L, NA), c(0.5, NA)),
    # foreign truncates only until a value out of integer range switches
    # the column to double.
    list(c("12.7", "3e9", "12.7"), c(12, 3e9, 12.7), c(12.7, 3e9, 12.7))
  )
  for (type in c("N", "F")) {
    for (case in cases) {
      files <- one_field(dir, type, 11, 0, case[[1]])
      label <- sprintf("%s: %s", type, paste(case[[1]], collapse = " "))
      expect_identical(read_foreign(files$dbf)$X, case[[2]], label = paste("foreign,", label))
      for (x in read_both(files)) expect_identical(x$X, case[[3]], label = label)
    }
  }
})

test_that("a record count that the records do not fill is an error naming the file and what was read", {
  dir <- scratch_dir()
  fields <- dbf_fields(c("A", "N"), c("C", "N"), c(2, 3))
  cells <- list(c("a1", "a2"), c("1", "2"))
  cases <- list(
    list(records = 5, after = raw()),
    # Half of a third record.
    list(records = 3, after = charToRaw(" a3")),
    list(records = 2, after = raw(), cells = list(character(), character()))
  )
  for (case in cases) {
    dbf <- file.path(dir, "short.dbf")
    these <- case$cells %||% cells
    make_dbf(dbf, fields, these, records = case$records, after = case$after,
             end_byte = !length(case$after))
    complete <- length(these[[1]])
    # foreign makes up rows of NA.
    expect_identical(nrow(read_foreign(dbf)), as.integer(case$records))
    for (file in c(dbf, dbc_of(dbf))) {
      reader <- if (endsWith(file, ".dbc")) read_dbc else read_dbf
      e <- tryCatch(reader(file), quillmere_error = function(e) e)
      expect_s3_class(e, "quillmere_error")
      message <- conditionMessage(e)
      expect_match(message, file, fixed = TRUE)
      # How many complete records were read, in words.
      message <- gsub(file, "", message, fixed = TRUE)
      expect_match(message, sprintf("\\b%d\\b", complete))
      expect_match(message, "record")
    }
  }
  # Fewer claimed than present: every record, or those of the header's
  # count as foreign reads them; a warning either way.
  make_dbf(dbf, fields, cells, records = 1)
  expected <- foreign_expected(dbf)
  expect_identical(nrow(expected), 1L)
  for (file in c(dbf, dbc_of(dbf))) {
    reader <- if (endsWith(file, ".dbc")) read_dbc else read_dbf
    expect_warning(all <- reader(file), class = "quillmere_size_warning")
    expect_identical(all$A, c("a1", "a2"))
    expect_warning(x <- reader(file, records = "header"), class = "quillmere_size_warning")
    expect_identical(x, expected)
  }
})

test_that("headers that do not add up and missing files are errors naming the file", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  make_dbf(dbf, dbf_fields("A", "C", 2), list(c("a1", "a2")))
  bytes <- read_bytes(dbf)
  wrong_length <- bytes
  wrong_length[11] <- as.raw(2) # records of 2 bytes, shorter than the flag and a field of 2
  cases <- list(short = bytes[1:20], wrong_length = wrong_length)
  for (name in names(cases)) {
    path <- file.path(dir, paste0(name, ".dbf"))
    writeBin(cases[[name]], path)
    expect_error(read_dbf(path), path, fixed = TRUE, class = "quillmere_error", label = name)
  }
  expect_error(read_dbf(file.path(dir, "wrong_length.dbf")), "does not add up", class = "quillmere_header_error")
  missing <- file.path(dir, "missing.dbf")
  expect_error(read_dbf(missing), missing, fixed = TRUE, class = "quillmere_error")
  expect_error(read_dbc(sub("dbf$", "dbc", missing)), "missing.dbc", fixed = TRUE,
               class = "quillmere_error")
})

test_that("a table of no fields gives its records as rows of no columns", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "none.dbf")
  for (n in c(0L, 3L)) {
    make_dbf(dbf, dbf_fields(character(), character(), integer()), list(), n = n)
    expect_error(foreign::read.dbf(dbf), "no fields")
    for (x in list(read_dbf(dbf), read_dbc(dbc_of(dbf)))) {
      expect_identical(x, structure(list(), names = character(0), row.names = .set_row_names(n),
                                    class = "data.frame", data_types = character(0)))
    }
  }
})

test_that("character fields over 255 bytes are read whole, and the fields after them too", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "wide.dbf")
  long <- c(paste0(strrep("x", 299), "y"), paste0("  ", strrep("\xe9", 3997), "z"), "")
  fields <- dbf_fields(c("A", "LONG", "B", "N"), c("C", "C", "C", "N"), c(2, 4000, 3, 4))
  make_dbf(dbf, fields, list(c("a1", "a2", "a3"), long, c("b1", "b2", "b3"), c("1", "-2", "")))
  # foreign takes the low byte of the length alone (4000 %% 256 = 160).
  expect_identical(nchar(read_foreign(dbf)$LONG[[1L]]), 160L)
  expected <- data.frame(
    A = c("a1", "a2", "a3"),
    LONG = c(long[[1L]], paste0(strrep("\u00e9", 3997), "z"), NA),
    B = c("b1", "b2", "b3"), N = c(1L, -2L, NA), stringsAsFactors = FALSE)
  attr(expected, "data_types") <- c("C", "C", "C", "N")
  expect_identical(read_dbf(dbf), expected)
  expect_identical(read_dbc(dbc_of(dbf)), expected)
})

test_that("col_select takes names and positions in its order, and renames", {
  dir <- scratch_dir()
  files <- list(dbf = file.path(dir, "t.dbf"))
  make_dbf(files$dbf, dbf_fields(c("A", "B", "C", "D"), c("C", "N", "L", "D"), c(2, 3, 1, 8)),
           list(c("a1", "a2"), c("1", "2"), c("T", "F"), c("20240101", "")))
  files$dbc <- dbc_of(files$dbf)
  full <- read_dbf(files$dbf)
  pick_columns <- function(columns, names = NULL) {
    x <- full[columns]
    attr(x, "data_types") <- attr(full, "data_types")[match(columns, names(full))]
    if (!is.null(names)) names(x) <- names
    x
  }
  cases <- list(
    list(c("D", "A"), pick_columns(c("D", "A"))),
    list(c(3L, 1L), pick_columns(c("C", "A"))),
    list(c(2, 4), pick_columns(c("B", "D"))),
    list(c(first = "C", B = "B"), pick_columns(c("C", "B"), c("first", "B"))),
    list(c(when = 4L), pick_columns("D", "when"))
  )
  for (case in cases) {
    for (x in read_both(files, col_select = case[[1]])) {
      expect_identical(x, case[[2]], label = paste(deparse(case[[1]]), collapse = ""))
    }
  }
  expect_error(read_dbf(files$dbf, col_select = "Z"), "Z")
  expect_error(read_dbf(files$dbf, col_select = 5L), "5")
})

test_that("n_max stops early: the records after it are neither needed nor read", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  n <- 60000L
  make_dbf(dbf, dbf_fields(c("ID", "N"), c("C", "N"), c(8, 6)),
           list(sprintf("R%07d", seq_len(n)), as.character(seq_len(n) %% 1000L)))
  full <- read_dbf(dbf)
  for (n_max in c(0, 1, 10, n, n + 1, Inf)) {
    kept <- seq_len(min(n_max, n))
    expected <- full[kept, ]
    attr(expected, "data_types") <- attr(full, "data_types")
    attr(expected, "row.names") <- .set_row_names(length(kept))
    expect_identical(read_dbf(dbf, n_max = n_max), expected, label = paste("n_max", n_max))
  }
  # A header claiming more records than the file has, and a DBC cut in the
  # middle of its stream: reading the first records still works.
  bytes <- read_bytes(dbf)
  bytes[5:8] <- le_bytes(10L * n, 4L)
  writeBin(bytes, dbf)
  expect_identical(nrow(read_dbf(dbf, n_max = 10)), 10L)
  expect_error(read_dbf(dbf), class = "quillmere_error")
  dbc <- dbc_of(dbf)
  cut <- file.path(dir, "cut.dbc")
  writeBin(read_bytes(dbc)[seq_len(file.size(dbc) %/% 2L)], cut)
  expect_identical(read_dbc(cut, n_max = 10)$ID, sprintf("R%07d", 1:10))
  expect_error(read_dbc(cut), cut, fixed = TRUE, class = "quillmere_error")
})

test_that("several files make one table: columns by name, NA where missing, an id column", {
  dir <- scratch_dir()
  a <- file.path(dir, "a.dbf")
  b <- file.path(dir, "b.dbf")
  make_dbf(a, dbf_fields(c("CODE", "COUNT", "ONLY_A"), c("C", "N", "L"), c(3, 4, 1)),
           list(c("x1", "x2"), c("1", "2"), c("T", "F")))
  make_dbf(b, dbf_fields(c("COUNT", "CODE", "ONLY_B"), c("N", "C", "D"), c(6, 3, 8), c(2, 0, 0)),
           list(c("1.5", "", "3"), c("y1", "y2", "y3"), c("20240101", "", "20240301")))
  expected <- data.frame(
    CODE = c("x1", "x2", "y1", "y2", "y3"),
    COUNT = c(1, 2, 1.5, NA, 3),
    ONLY_A = c(TRUE, FALSE, NA, NA, NA),
    ONLY_B = as.Date(c(NA, NA, "2024-01-01", NA, "2024-03-01")),
    stringsAsFactors = FALSE)
  files <- c(a, b)
  dbcs <- vapply(files, dbc_of, "", USE.NAMES = FALSE)
  readers <- list(list(read = read_dbf, paths = files), list(read = read_dbc, paths = dbcs))
  for (reader in readers) {
    read <- function(...) reader$read(reader$paths, ...)
    x <- read()
    expect_identical(names(x), names(expected))
    expect_identical(x, expected, ignore_attr = "data_types")
    expect_identical(.row_names_info(x, 0L), .set_row_names(5L))
    # The id column comes first and holds the paths as given.
    with_id <- read(id = "path")
    expect_identical(with_id, cbind(path = rep(reader$paths, c(2, 3)), expected,
                                    stringsAsFactors = FALSE), ignore_attr = "data_types")
    # n_max counts the rows of all files together.
    expect_identical(read(n_max = 3)$CODE, c("x1", "x2", "y1"))
  }

  # Any other mismatch of types is an error naming the column and two files.
  c_file <- file.path(dir, "c.dbf")
  make_dbf(c_file, dbf_fields("COUNT", "C", 4), list("many"))
  e <- tryCatch(read_dbf(c(a, b, c_file)), quillmere_error = function(e) e)
  expect_s3_class(e, "quillmere_error")
  expect_match(conditionMessage(e), "COUNT", fixed = TRUE)
  expect_match(conditionMessage(e), c_file, fixed = TRUE)
  expect_match(conditionMessage(e), paste0(a, "|", b))
})

test_that("skip_deleted drops the records flagged deleted, which are kept otherwise", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  for (deleted in list(c(TRUE, FALSE, TRUE, FALSE), rep(TRUE, 4))) {
    make_dbf(dbf, dbf_fields(c("A", "N"), c("C", "N"), c(2, 2)),
             list(c("a1", "a2", "a3", "a4"), c("1", "2", "3", "4")), deleted = deleted)
    for (x in read_both(list(dbf = dbf, dbc = dbc_of(dbf)), skip_deleted = TRUE)) {
      expect_identical(x$A, c("a1", "a2", "a3", "a4")[!deleted])
      expect_identical(.row_names_info(x, 0L), .set_row_names(sum(!deleted)))
    }
    expect_identical(read_dbf(dbf)$A, read_foreign(dbf)$A)
  }
})

test_that("text and field names are converted from the file's encoding; invalid text names column and record", {
  dir <- scratch_dir()
  # bytes in the file, encoding, text in UTF-8.
  cases <- list(
    list(as.raw(c(0x53, 0xE3, 0x6F)), "latin1", "S\u00e3o"),
    list(as.raw(c(0x80, 0x20, 0x35)), "CP1252", "\u20ac 5"),
    list(as.raw(c(0x53, 0xC3, 0xA3, 0x6F)), "UTF-8", "S\u00e3o"),
    list(as.raw(c(0x53, 0xC6, 0x6F)), "CP850", "S\u00e3o")
  )
  for (case in cases) {
    files <- one_field(dir, "C", 6, 0, list(c(case[[1]], rep(as.raw(0x20), 6 - length(case[[1]])))))
    for (x in read_both(files, encoding = case[[2]])) {
      expect_identical(x$X, case[[3]], label = case[[2]])
      expect_identical(Encoding(x$X), "UTF-8")
    }
    bytes <- read_both(files, encoding = NULL)$dbf$X
    expect_identical(charToRaw(bytes), case[[1]])
    expect_identical(Encoding(bytes), "unknown")
  }
  # A Latin-1 field name, made syntactic after conversion.
  files <- one_field(dir, "C", 1, 0, "a", name = as.raw(c(0x4D, 0xC9, 0x44, 0x20, 0x31)))
  for (x in read_both(files)) expect_identical(names(x), make.names("M\u00c9D 1"))

  files <- one_field(dir, "C", 4, 0, c("ok", "S\xe3o", "fine"), name = "CITY")
  for (file in files) {
    reader <- if (endsWith(file, ".dbc")) read_dbc else read_dbf
    e <- tryCatch(reader(file, encoding = "UTF-8"), quillmere_error = function(e) e)
    expect_s3_class(e, "quillmere_error")
    message <- conditionMessage(e)
    expect_match(message, "CITY", fixed = TRUE)
    expect_match(message, file, fixed = TRUE)
    # The record: the second.
    expect_match(gsub(file, "", message, fixed = TRUE), "\\b2\\b")
  }
})

test_that("values that are no number, date or logical give one warning per file, naming the columns", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  make_dbf(dbf, dbf_fields(c("FLAG", "COUNT", "WHEN", "FINE"), c("L", "N", "D", "N"),
                           c(1, 4, 8, 3)),
           list(c("x", "T", "1", " ", "?"), c("abc", "1", "-", "12ab", ""),
                c("20230230", "20240101", "", "00000000", "abcdefgh"),
                c("1", "2", "", "3", "***")))
  expected <- foreign_expected(dbf)
  # foreign warns once per unrecognised logical value, the blank one too.
  foreign_warnings <- with_warnings(foreign::read.dbf(dbf))$warnings
  expect_length(foreign_warnings, 3L)
  for (file in c(dbf, dbc_of(dbf))) {
    reader <- if (endsWith(file, ".dbc")) read_dbc else read_dbf
    ours <- with_warnings(reader(file))
    expect_identical(ours$value, expected)
    expect_true(all(vapply(ours$warnings, inherits, NA, "quillmere_warning")))
    expect_gte(length(ours$warnings), 1L)
    expect_lte(length(ours$warnings), 2L)
    text <- paste(vapply(ours$warnings, conditionMessage, ""), collapse = "\n")
    expect_match(text, "COUNT", fixed = TRUE)
    expect_match(text, "WHEN", fixed = TRUE)
    expect_no_match(text, "FINE", fixed = TRUE)
  }
  # Blank and '?' logical values, blank and '*' numbers, zero dates: quiet.
  make_dbf(dbf, dbf_fields(c("FLAG", "COUNT", "WHEN"), c("L", "N", "D"), c(1, 3, 8)),
           list(c(" ", "?", "T"), c("", "***", "1"), c("00000000", "", "20240101")))
  expect_identical(with_warnings(read_dbf(dbf))$warnings, list())
})
