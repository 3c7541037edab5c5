# col_types: columns read as another type than their fields', in readr's
# spirit, by read_dbf(), read_dbc(), the chunked readers and dbc2parquet().

# A table of codes in number fields, as health systems publish them.
codes_table <- function(dir) {
  dbf <- file.path(dir, "codes.dbf")
  make_dbf(dbf, dbf_fields(c("FACILITY", "RATE", "WHEN", "FLAG", "NAME"),
                           c("N", "N", "D", "L", "C"), c(7, 6, 8, 1, 8), c(0, 2, 0, 0, 0)),
           list(c("0009842", " 12345", ""), c("001.50", "  2.25", "   abc"),
                c("20240101", "", "20230230"), c("T", "?", "n"), c(" 0042 ", "12.5", "x")))
  dbf
}

test_that("character keeps a field's text as the file holds it, trimmed and converted", {
  dir <- scratch_dir()
  dbf <- codes_table(dir)
  dbc <- dbc_of(dbf)
  expected <- list(FACILITY = c("0009842", "12345", NA), RATE = c("001.50", "2.25", "abc"),
                   WHEN = c("20240101", NA, "20230230"), FLAG = c("T", "?", "n"),
                   NAME = c("0042", "12.5", "x"))
  for (x in list(read_dbf(dbf, col_types = c(.default = "character")),
                 read_dbc(dbc, col_types = list(.default = "c")))) {
    expect_identical(as.list(x), expected, ignore_attr = TRUE)
    # The fields are still those of the file, for writing back.
    expect_identical(attr(x, "data_types"), c("N", "N", "D", "L", "C"))
  }
  pieces <- list()
  read_dbc_chunked(dbc, function(x, pos) pieces[[length(pieces) + 1L]] <<- x, chunk_size = 2,
                   col_select = "FACILITY", col_types = c(FACILITY = "character"))
  expect_identical(unlist(lapply(pieces, `[[`, "FACILITY")), expected$FACILITY)
  skip_if_not_installed("nanoparquet")
  parquet <- file.path(dir, "codes.parquet")
  dbc2parquet(dbc, parquet, col_select = "FACILITY", col_types = c(FACILITY = "character"),
              chunk_size = 2)
  expect_identical(nanoparquet::read_parquet(parquet)$FACILITY, expected$FACILITY)
})

test_that("names, positions, .default and readr's letters say the same", {
  dir <- scratch_dir()
  dbf <- codes_table(dir)
  want <- suppressWarnings(read_dbf(dbf, col_types = c(FACILITY = "character", NAME = "double")))
  expect_identical(want$FACILITY, c("0009842", "12345", NA))
  expect_identical(want$NAME, c(42, 12.5, NA))
  same <- list(
    list(FACILITY = "character", NAME = "double"),
    c("1" = "character", "5" = "double"),
    c(FACILITY = "c", NAME = "d"),
    c("character", "double", "Date", "logical", "double"),
    c(.default = "double", FACILITY = "character", WHEN = "Date", FLAG = "logical")
  )
  for (types in same) {
    expect_identical(suppressWarnings(read_dbf(dbf, col_types = types)), want,
                     label = paste(deparse(types), collapse = ""))
  }
  # col_types names columns as they are before col_select renames them.
  x <- read_dbf(dbf, col_select = c(code = "FACILITY"), col_types = c(FACILITY = "character"))
  expect_identical(x$code, want$FACILITY)
})

test_that("text becomes the type asked, and what cannot is NA and counted in the warning", {
  dir <- scratch_dir()
  dbf <- codes_table(dir)
  # Column, type asked, values, values the warning counts.
  cases <- list(
    list("NAME", "integer", c(42L, NA, NA), 2L),
    list("NAME", "double", c(42, 12.5, NA), 1L),
    list("RATE", "integer", rep(NA_integer_, 3), 3L),
    list("FACILITY", "double", c(9842, 12345, NA), 0L),
    list("FLAG", "logical", c(TRUE, NA, FALSE), 0L),
    list("WHEN", "POSIXct", .POSIXct(c(1704067200, NA, NA), tz = "UTC"), 1L),
    list("FACILITY", "Date", as.Date(c(NA, NA, NA)), 2L)
  )
  for (case in cases) {
    label <- paste(case[[1]], "as", case[[2]])
    warnings <- list()
    x <- withCallingHandlers(read_dbf(dbf, col_select = case[[1]], col_types = stats::setNames(case[2], case[[1]])),
                             warning = function(w) {
                               warnings[[length(warnings) + 1L]] <<- w
                               invokeRestart("muffleWarning")
                             })
    expect_identical(x[[1]], case[[3]], label = label)
    if (case[[4]] == 0L) {
      expect_length(warnings, 0L)
    } else {
      expect_length(warnings, 1L)
      expect_s3_class(warnings[[1]], "quillmere_values_warning")
      expect_match(conditionMessage(warnings[[1]]), sprintf("in %s \\(%d\\)", case[[1]], case[[4]]),
                   label = label)
    }
  }
})

test_that("binary fields are read as the types their values have", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "binary.dbf")
  make_dbf(dbf, dbf_fields(c("COUNT", "AMOUNT", "WHEN"), c("I", "O", "T"), c(4, 8, 8)),
           list(binary_cells(c(7L, -2147483647L), "I"), binary_cells(c(1.5, 3), "O"),
                binary_cells(.POSIXct(c(86400 * 3 + 7200, NA), tz = "UTC"), "T")))
  x <- suppressWarnings(read_dbf(dbf, col_types = c(COUNT = "double", AMOUNT = "integer",
                                                    WHEN = "Date")))
  expect_identical(x$COUNT, c(7, -2147483647))
  expect_identical(x$WHEN, as.Date(c("1970-01-04", NA)))
  expect_identical(x$AMOUNT, c(NA, 3L))
  expect_warning(read_dbf(dbf, col_types = c(AMOUNT = "integer")), "AMOUNT \\(1\\)",
                 class = "quillmere_values_warning")
  e <- tryCatch(read_dbf(dbf, col_types = c(COUNT = "logical")), quillmere_error = function(e) e)
  expect_s3_class(e, "quillmere_argument_error")
  expect_match(conditionMessage(e), "^`col_types` asks for logical values in column 'COUNT', but its field in '.*binary.dbf' is of type I, which can be read as character, integer, double.$")
  expect_error(read_dbf(dbf, col_types = c(WHEN = "double")), "type T, which can be read as character, Date, POSIXct",
               class = "quillmere_argument_error")
})

test_that("col_types settles a column whose type drifts across files", {
  dir <- scratch_dir()
  old <- file.path(dir, "2019.dbf")
  new <- file.path(dir, "2020.dbf")
  make_dbf(old, dbf_fields(c("MUNIC", "AGE"), c("C", "N"), c(6, 3)), list(c("012345", "000001"), c("1", "2")))
  make_dbf(new, dbf_fields(c("MUNIC", "AGE"), c("N", "C"), c(6, 3)), list(c("12345", "7"), c("3", "")))
  e <- tryCatch(read_dbf(c(old, new)), quillmere_error = function(e) e)
  expect_s3_class(e, "quillmere_column_error")
  expect_match(conditionMessage(e), "`col_types` can settle the type", fixed = TRUE)
  x <- read_dbf(c(old, new), col_types = c(MUNIC = "character", AGE = "integer"))
  expect_identical(x$MUNIC, c("012345", "000001", "12345", "7"))
  expect_identical(x$AGE, c(1L, 2L, 3L, NA))
  y <- read_dbc(vapply(c(old, new), dbc_of, "", USE.NAMES = FALSE), col_types = c(MUNIC = "character", AGE = "integer"))
  expect_identical(y, x)
})

test_that("a col_types that names no column or type is an argument error that says so", {
  dir <- scratch_dir()
  dbf <- codes_table(dir)
  cases <- list(
    list(c(FACILTY = "character", NAM = "integer"),
         "`col_types` names columns that the file does not have: \"FACILTY\", \"NAM\"."),
    list(c(FACILITY = "text"), "`col_types` holds \"text\", which names no type"),
    list(c("character", "integer"), "An unnamed `col_types` gives a type for every column: 2 for 5 columns."),
    list(c("9" = "character"), "names a column that the file does not have: \"9\""),
    list(c(FACILITY = "character", FACILITY = "double"), "names \"FACILITY\" twice"),
    list(list(FACILITY = 1L), "must be NULL, or a list or character vector of column types"),
    list(c(FACILITY = "character", "integer"), "must name every type, or none")
  )
  for (case in cases) {
    expect_error(read_dbf(dbf, col_types = case[[1]]), case[[2]], fixed = TRUE,
                 class = "quillmere_argument_error")
  }
  expect_error(read_dbf(c(dbf, dbf), col_types = c(X = "character")), "that none of the files has",
               class = "quillmere_argument_error")
})

test_that("col_select takes tidyselect's selections of the fields' names, and refuses where()", {
  sample <- system.file("extdata", "sample.dbc", package = "quillmere")
  read <- function(select) read_dbc(sample, col_select = {{ select }}, n_max = 5)
  cases <- list(
    list(quote(starts_with("CAUSE")), c("CAUSE", "CAUSE_II")),
    list(quote(-c(AREA_RES:DT_EVENT, NOTES)), c("AGE", "SEX", "RACE", "CAUSE", "CAUSE_II", "WEIGHT_G")),
    list(quote(c(SEX, AGE)), c("SEX", "AGE")),
    list(quote(c(code = CAUSE, ends_with("_G"))), c(code = "CAUSE", "WEIGHT_G")),
    list(quote(-(1:8)), c("WEIGHT_G", "NOTES")),
    list(quote(all_of(c("RACE", "AGE"))), c("RACE", "AGE"))
  )
  for (case in cases) {
    got <- eval(bquote(read(.(case[[1]]))))
    expect_identical(got, read_dbc(sample, col_select = case[[2]], n_max = 5),
                     label = deparse(case[[1]]))
  }
  errors <- list(
    list(quote(where(is.numeric)), "^`col_select` cannot use where\\(\\): the columns' values are not known"),
    list(quote(c(AGE, NOPE)), "^`col_select` names a column that the file does not have: \"NOPE\"\\.$"),
    list(quote(-(9:12)), "^`col_select` positions 11, 12 are not between 1 and 10"),
    list(quote(c(a = AGE, a = SEX)), "^`col_select` gives two columns the name \"a\"\\.$")
  )
  for (case in errors) {
    expect_error(eval(bquote(read(.(case[[1]])))), case[[2]], class = "quillmere_argument_error",
                 label = deparse(case[[1]]))
  }
})
