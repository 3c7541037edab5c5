# dbc2dbf(): argument checks, `~` expansion, and how native outcomes reach
# the caller as a result, a warning or an error condition.

catch_condition <- function(expr) {
  tryCatch(expr, quillmere_error = function(e) e,
           quillmere_warning = function(w) w)
}

test_that("success returns the output path invisibly", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  tokens <- list(lit("name,age;"), copy(27, 9))
  make_dbc(dbc, make_stream(tokens))
  expect_invisible(result <- dbc2dbf(dbc, dbf))
  expect_identical(result, dbf)
  expect_identical(read_bytes(dbf), c(dbf_header(32), expand_tokens(tokens)))
})

test_that("unused input gives a quillmere_warning and still returns the path", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  tokens <- lit(as.raw(seq(0, 252, by = 3)))
  make_dbc(dbc, make_stream(tokens), trailing = raw(4896))
  expect_warning(result <- dbc2dbf(dbc, dbf), class = "quillmere_warning")
  expect_identical(result, dbf)
  expect_identical(read_bytes(dbf), c(dbf_header(32), expand_tokens(tokens)))

  w <- catch_condition(dbc2dbf(dbc, dbf))
  expect_s3_class(w, c("quillmere_unused_bytes_warning", "quillmere_warning", "warning",
                       "condition"), exact = TRUE)
  expect_identical(conditionMessage(w), sprintf(
    "Decompression warning: 900 unused bytes of input found in '%s'", dbc))
  expect_identical(w[c("status", "kind", "input", "output", "path", "system")],
                   list(status = -8L, kind = "unused_bytes", input = dbc, output = dbf,
                        path = dbc, system = NA_character_))
  expect_identical(w$results, data.frame(
    input = dbc, output = dbf, status = -8L, kind = "unused_bytes",
    message = conditionMessage(w), path = dbc, system = NA_character_,
    input_bytes = file.size(dbc), output_bytes = file.size(dbf)))
})

test_that("failures raise a quillmere_error carrying status, input and output", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  missing <- file.path(dir, "missing.dbc")
  bad_dict <- make_dbc(file.path(dir, "dict.dbc"), as.raw(c(0, 9)))
  cut <- make_dbc(file.path(dir, "cut.dbc"), make_stream(lit("abc"))[1:3])
  a_dir <- file.path(dir, "a-dir")
  dir.create(a_dir)
  skip_if(.Platform$OS.type == "windows", "Windows does not open a folder as a file")
  # The statuses -1 and -2 mean two things each: the kinds tell them apart.
  cases <- list(
    list(missing, -1L, "missing", "unreadable", "No such file or directory", sprintf(
      "Error opening input file '%s': No such file or directory", missing)),
    list(a_dir, NA_integer_, "not_regular", "unreadable", NA_character_, sprintf(
      "Cannot read '%s': it is a directory", a_dir)),
    list(bad_dict, -2L, "corrupt", NULL, NA_character_,
         sprintf("%s in '%s'", decoder_failure(-2), bad_dict)),
    list(cut, 2L, "truncated", NULL, NA_character_,
         sprintf("%s in '%s'", decoder_failure(2), cut))
  )
  for (case in cases) {
    e <- catch_condition(dbc2dbf(case[[1]], dbf))
    expect_s3_class(e, c(sprintf("quillmere_%s_error", c(case[[3]], case[[4]])),
                         "quillmere_error", "error", "condition"), exact = TRUE)
    expect_identical(conditionMessage(e), case[[6]])
    expect_identical(e[c("status", "kind", "input", "output", "path", "system")],
                     list(status = case[[2]], kind = case[[3]], input = case[[1]],
                          output = dbf, path = case[[1]], system = case[[5]]))
    expect_identical(e$results[c("status", "kind", "message", "output_bytes")],
                     data.frame(status = case[[2]], kind = case[[3]], message = case[[6]],
                                output_bytes = NA_real_))
  }
  expect_error(dbc2dbf(missing, dbf), class = "quillmere_error")
})

test_that("paths must be non-empty strings, checked before any file is touched", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  dbf <- file.path(dir, "t.dbf")
  bad <- list(
    list(NULL, "must be a character vector of file paths, not NULL."),
    list(NA, "must be a character vector of file paths, not NA."),
    list(character(0), "must be a character vector of file paths, not a character vector of length 0."),
    list(1, "must be a character vector of file paths, not a double vector of length 1."),
    list(NA_character_, "must hold file paths, but element 1 is NA."),
    list("", "must hold file paths, but element 1 is an empty string."),
    list(c(dbc, NA), "must hold file paths, but element 2 is NA.")
  )
  for (case in bad) {
    expect_error(dbc2dbf(case[[1]], dbf), paste("`input`", case[[2]]), fixed = TRUE)
    expect_error(dbc2dbf(dbc, case[[1]]), paste("`output`", case[[2]]), fixed = TRUE)
  }
  expect_false(file.exists(dbf))
})

test_that("`~` is expanded in both paths", {
  home <- scratch_dir()
  old_home <- Sys.getenv("HOME", unset = NA)
  on.exit(if (is.na(old_home)) Sys.unsetenv("HOME") else Sys.setenv(HOME = old_home),
          add = TRUE)
  Sys.setenv(HOME = home)
  make_dbc(file.path(home, "t.dbc"), make_stream(lit("abc")))
  expect_identical(dbc2dbf("~/t.dbc", "~/t.dbf"), file.path(home, "t.dbf"))
  expect_identical(read_bytes(file.path(home, "t.dbf")),
                   c(dbf_header(32), charToRaw("abc")))
  e <- catch_condition(dbc2dbf("~/none.dbc", "~/t.dbf"))
  expect_identical(e$input, file.path(home, "none.dbc"))
  expect_identical(e$output, file.path(home, "t.dbf"))
})
