# The R function dbf2dbc(): argument checks, `~`, its result and its errors.

test_that("dbf2dbc() returns the output path invisibly and the file reads back", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  dbc <- file.path(dir, "t.dbc")
  foreign::write.dbf(fake_health_records(50), dbf)
  expect_invisible(result <- dbf2dbc(dbf, dbc))
  expect_identical(result, dbc)
  back <- dbc2dbf(dbc, file.path(dir, "back.dbf"))
  expect_identical(read_bytes(back), read_bytes(dbf))
})

test_that("dbf2dbc() expands ~ in both paths", {
  dir <- scratch_dir()
  old_home <- Sys.getenv("HOME")
  on.exit(Sys.setenv(HOME = old_home), add = TRUE)
  Sys.setenv(HOME = dir)
  foreign::write.dbf(data.frame(X = 1:3), file.path(dir, "t.dbf"))
  expect_identical(dbf2dbc("~/t.dbf", "~/t.dbc"), file.path(dir, "t.dbc"))
  expect_true(file.exists(file.path(dir, "t.dbc")))
})

test_that("dbf2dbc() checks its arguments before touching any file", {
  bad <- list(NULL, 1, NA_character_, character(0), list("a"), c("a", ""))
  for (x in bad) {
    expect_error(dbf2dbc(x, "out.dbc"), "^`input` must (be a character vector|hold file paths)",
                 label = deparse(x))
    expect_error(dbf2dbc("in.dbf", x), "^`output` must (be a character vector|hold file paths)",
                 label = deparse(x))
  }
  expect_false(file.exists("out.dbc"))
})

test_that("dbf2dbc() errors are quillmere_error conditions that name the file", {
  dir <- scratch_dir()
  missing <- file.path(dir, "missing.dbf")
  e <- tryCatch(dbf2dbc(missing, file.path(dir, "t.dbc")),
                quillmere_error = function(e) e)
  expect_s3_class(e, "error")
  expect_identical(conditionMessage(e), sprintf("Could not open input file %s", missing))
  expect_identical(e$input, missing)
  expect_identical(e$output, file.path(dir, "t.dbc"))
  expect_null(conditionCall(e))

  # Messages without a path get the input's name.
  short <- file.path(dir, "short.dbf")
  writeBin(c(dbf_header(10)[1:8], as.raw(c(200, 0)), raw(20)), short)
  expect_error(dbf2dbc(short, file.path(dir, "t.dbc")),
               sprintf("^Failed to read DBF header in '%s'$", short),
               class = "quillmere_error")
})

test_that("dbf2dbc() names the DBC in failures to write it", {
  skip_on_os("windows")
  dir <- scratch_dir()
  device <- full_device(dir)
  skip_if(is.null(device), "no full device")
  dbf <- file.path(dir, "t.dbf")
  for (case in list(list(32, "Compression failed with error code 2"),
                    list(65535, "Failed to write DBC header"))) {
    writeBin(c(dbf_header(case[[1]]), raw(70000)), dbf)
    expect_error(dbf2dbc(dbf, device),
                 sprintf("^%s in '%s'$", case[[2]], device),
                 class = "quillmere_error")
  }
})
