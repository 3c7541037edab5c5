# DBF files written by R itself go into a DBC and come back byte for byte.

test_that("small tables of every column type come back byte for byte", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  tables <- list(
    records = fake_health_records(500, seed = 3L),
    types = data.frame(
      CODE = c("A01", "", NA, "Z99"),
      COUNT = c(1L, NA, -3L, 2147483647L),
      RATE = c(0.5, NA, -1e6, 3.14159),
      DAY = as.Date(c("2024-02-29", NA, "1900-01-01", "2099-12-31")),
      FLAG = c(TRUE, FALSE, NA, TRUE),
      GROUP = factor(c("a", "b", "a", NA)),
      NOTE = c("tosse e febre", "sem queixas", "", "x"),
      stringsAsFactors = FALSE
    ),
    one_row = data.frame(X = 1L),
    no_rows = data.frame(X = integer(0), Y = character(0))
  )
  for (name in names(tables)) {
    # foreign warns about the range of an empty column.
    suppressWarnings(foreign::write.dbf(tables[[name]], dbf))
    round_trip(dbf, dir)
  }
})

test_that("two calls on one DBF give the same DBC", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  foreign::write.dbf(fake_health_records(5000, seed = 4L), dbf)
  dbc <- round_trip(dbf, dir)
  again <- file.path(dir, "again.dbc")
  expect_identical(native_dbf2dbc(dbf, again), TRUE)
  expect_identical(read_bytes(again), read_bytes(dbc))
})

test_that("a DBF of tens of MB comes back byte for byte", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "big.dbf")
  foreign::write.dbf(fake_health_records(220000, seed = 9L), dbf)
  expect_gt(file.size(dbf), 20e6)
  dbc <- round_trip(dbf, dir)
  expect_lt(file.size(dbc), file.size(dbf) / 3)
})
