# How many threads a call uses: the argument, the option, the environment
# variable or the cores, and the deprecated `workers`.

test_that("threads come from the argument, the option, the variable or the cores", {
  old <- options(quillmere.threads = NULL)
  on.exit(options(old), add = TRUE)
  on.exit(Sys.unsetenv("QUILLMERE_THREADS"), add = TRUE)
  cores <- quillmere:::available_cores()
  cases <- list(list(3L, NULL, "", 3L), list(NULL, 5, "7", 5L), list(NULL, NULL, "7", 7L),
                list(NULL, NULL, "", cores))
  for (case in cases) {
    options(quillmere.threads = case[[2]])
    Sys.setenv(QUILLMERE_THREADS = case[[3]])
    expect_identical(quillmere:::resolve_threads(case[[1]]), case[[4]])
  }
  expect_true(cores >= 1L)
  # `workers` still works, with a warning that names its successor.
  dir <- scratch_dir()
  a <- make_dbc(file.path(dir, "a.dbc"), make_stream(lit("abc")))
  expect_warning(dbc2dbf(a, file.path(dir, "a.dbf"), workers = 2),
                 "`workers` is deprecated.*`threads`", class = "deprecatedWarning")
  expect_identical(read_bytes(file.path(dir, "a.dbf")), c(dbf_header(32), charToRaw("abc")))
})
