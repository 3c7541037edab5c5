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
  expect_s3_class(e, "quillmere_missing_error")
  expect_identical(conditionMessage(e), sprintf(
    "Could not open input file '%s': No such file or directory", missing))
  expect_identical(e$input, missing)
  expect_identical(e$output, file.path(dir, "t.dbc"))
  expect_null(conditionCall(e))

  # Every message names its file.
  short <- file.path(dir, "short.dbf")
  writeBin(c(dbf_header(10)[1:8], as.raw(c(200, 0)), raw(20)), short)
  expect_error(dbf2dbc(short, file.path(dir, "t.dbc")), sprintf(
    "^'%s' is shorter than the 200 bytes of header it says it has$", short),
    class = "quillmere_header_error")
})

test_that("a full disk says so, with the system's text, naming the DBC", {
  skip_on_os("windows")
  dir <- scratch_dir()
  device <- full_device(dir)
  skip_if(is.null(device), "no full device")
  dbf <- file.path(dir, "t.dbf")
  # In the stream, and in the header copy before it.
  for (h in c(32, 65535)) {
    writeBin(c(dbf_header(h), raw(70000)), dbf)
    e <- tryCatch(dbf2dbc(dbf, device), quillmere_error = function(e) e)
    expect_s3_class(e, c("quillmere_disk_full_error", "quillmere_output_error"))
    expect_identical(conditionMessage(e), sprintf(
      "Could not write '%s': No space left on device", device))
    expect_identical(e[c("path", "system")],
                     list(path = device, system = "No space left on device"))
  }
})
