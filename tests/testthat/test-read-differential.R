# read_dbf() and read_dbc() against foreign::read.dbf(). Generated tables of
# every field type, each written byte by byte as a DBF and compressed into a
# DBC, must read as foreign reads them, but for the readers' deliberate
# departures, which foreign_expected() (helper-dbf.R) applies. Then what
# foreign cannot judge: the departures themselves, record counts the file
# does not fill, no fields, long text fields, the arguments, several files.
#
# The generators are checked against foreign first, so that a failure of
# the readers is a fault of the readers, not of the data.

has_reader <- function() exists("read_dbf", asNamespace("quillmere"), inherits = FALSE)

skip_without_reader <- function() {
  skip_if_not(has_reader(), "read_dbf() is not in the package yet (the native table reader)")
}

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

expect_reader_warnings <- function(warnings, table, result, label) {
  classes <- vapply(warnings, function(w) class(w)[[1L]], "")
  expect_identical(unique(classes[classes != "quillmere_warning"]), character(0), label = label)
  expect_lte(length(warnings), 2L)
  if (table$clean) expect_length(warnings, 0L)
  text <- paste(vapply(warnings, conditionMessage, ""), collapse = "\n")
  for (i in garbage_columns(table)) {
    named <- grepl(names(result)[[i]], text, fixed = TRUE) ||
      grepl(table$fields$name[[i]], text, fixed = TRUE)
    expect_true(named, label = sprintf("%s: a warning names column %s", label, names(result)[[i]]))
  }
  l_garbage <- any(vapply(seq_along(table$kinds), function(i) {
    table$fields$type[[i]] == "L" && "garbage" %in% table$kinds[[i]]
  }, NA))
  if (l_garbage || length(garbage_columns(table))) {
    expect_gte(length(warnings), 1L)
  }
}

test_that("read_dbf() and read_dbc() read every generated table as foreign does", {
  skip_without_reader()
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
    text <- vapply(ours$value, function(x) is.character(x) || is.factor(x), NA)
    utf8 <- unlist(lapply(ours$value[text], function(x) Encoding(as.character(x))))
    expect_true(all(utf8 %in% c("UTF-8", "unknown")))
    bytes <- suppressWarnings(read_dbf(files$dbf, encoding = NULL))
    expect_identical(bytes, foreign_expected(files$dbf, encoding = NULL),
                     label = sprintf("table %d, encoding = NULL", seed))
    kept <- unlist(lapply(bytes[vapply(bytes, is.character, NA)], Encoding))
    expect_true(all(kept == "unknown"))
  }
})

test_that("n_max, col_select and skip_deleted read as foreign reads those records and columns", {
  skip_without_reader()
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
