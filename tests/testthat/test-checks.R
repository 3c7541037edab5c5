# Argument checks: each wrong value is an argument error that names the
# argument and says what the value was, before any file is touched.

test_that("argument errors say what was wrong with the value", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  cases <- list(
    list(quote(read_dbc(dbc, encoding = "")), "`encoding` must be NULL or the name of an encoding, not an empty string."),
    list(quote(read_dbc(dbc, encoding = NA)), "`encoding` must be NULL or the name of an encoding, not NA."),
    list(quote(dbc2dbf(dbc, file.path(dir, "t.dbf"), progress = NA)), "`progress` must be TRUE or FALSE, not NA."),
    list(quote(write_dbc(data.frame(A = 1), file.path(dir, "w.dbc"), encoding = "")),
         "`encoding` must be NULL or the name of an encoding, not an empty string."),
    list(quote(dbc_info(NA_character_)), "`file` must hold file paths, but element 1 is NA.")
  )
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(e, "quillmere_argument_error")
    expect_identical(conditionMessage(e), case[[2]])
  }
})
