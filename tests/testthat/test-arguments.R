# Arguments by position or by their full names only, through wrappers' dots
# too; any other name, or an argument beyond the last, refused by name.

test_that("arguments match by position or in full, and unknown ones are named", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  sample <- system.file("extdata", "sample.dbc", package = "quillmere")
  cases <- list(
    list(quote(read_dbc(dbc, skip = 10)),
         "^read_dbc\\(\\) has no argument `skip`\\. Rows are not skipped as they are read"),
    list(quote(read_dbf(dbc, n = 5)), "^read_dbf\\(\\) has no argument `n`\\. Did you mean `n_max`\\?"),
    list(quote(read_dbc(sample, "NOPE")), "^`col_select` names a column that the file does not have: \"NOPE\""),
    list(quote(dbc_info(dbc, FALSE, "error", "extra")),
         "^dbc_info\\(\\) takes 3 arguments \\(`file`, `count`, `on_error`\\), but 1 more was given by position"),
    list(quote(read_dbc_chunked(dbc, identity, chunk = 10)),
         "^read_dbc_chunked\\(\\) has no argument `chunk`\\. Did you mean `chunk_size`\\?"),
    list(quote(write_dbf(data.frame(A = 1), file.path(dir, "w.dbf"), enc = "latin1")),
         "^write_dbf\\(\\) has no argument `enc`\\. Did you mean `encoding`\\? Its arguments are matched by their full names: `x`, `file`, `encoding`"),
    list(quote(dbc2dbf(dbc, file.path(dir, "t.dbf"), num_threads = 2)),
         "^dbc2dbf\\(\\) has no argument `num_threads`\\. Did you mean `threads`\\?"),
    list(quote(dbc_info(dbc, on = "skip")), "^dbc_info\\(\\) has no argument `on`\\. Did you mean `on_error`\\?")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "quillmere_argument_error",
                 label = deparse(case[[1]]))
  }
  # Positions as in the usage, through a wrapper's dots too.
  wrapper <- function(...) read_dbc(...)
  expect_identical(read_dbc(sample, "AGE", NULL, 3), read_dbc(sample, col_select = "AGE", n_max = 3))
  expect_identical(wrapper(sample, c(a = "AGE"), n_max = 2), read_dbc(sample, c(a = "AGE"), n_max = 2))
  expect_error(wrapper(dbc, n = 1), "^read_dbc\\(\\) has no argument `n`", class = "quillmere_argument_error")
  # Every exported function that takes more than its paths refuses what
  # lands in its dots, before it touches a file.
  exports <- getNamespaceExports("quillmere")
  for (name in exports) {
    fun <- getExportedValue("quillmere", name)
    formal <- names(formals(fun))
    expect_true("..." %in% formal, label = name)
    first <- formal[seq_len(match("...", formal) - 1L)]
    args <- c(stats::setNames(rep(list(file.path(dir, "none")), length(first)), first),
              list(bogus = 1))
    expect_error(do.call(fun, args), sprintf("^%s\\(\\) has no argument `bogus`", name),
                 class = "quillmere_argument_error", label = name)
  }
})
