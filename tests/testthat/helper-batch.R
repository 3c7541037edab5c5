# Inputs of the batch tests, on threads and on future plans.

# Three good DBC files, one cut short, one missing and one with unused bytes,
# in `dir`.
batch_inputs <- function(dir) {
  tokens <- list(good = random_tokens(5000, seed = 1), other = lit("name,age;"))
  paths <- c(
    make_dbc(file.path(dir, "a.dbc"), make_stream(tokens$good)),
    make_dbc(file.path(dir, "b.dbc"), make_stream(tokens$other)),
    make_dbc(file.path(dir, "cut.dbc"), make_stream(tokens$good)[1:40]),
    file.path(dir, "missing.dbc"),
    make_dbc(file.path(dir, "c.dbc"), make_stream(tokens$other)),
    make_dbc(file.path(dir, "unused.dbc"), make_stream(tokens$other), trailing = raw(5000))
  )
  list(paths = paths, expected = list(expand_tokens(tokens$good), expand_tokens(tokens$other)))
}

dir_files <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))

# After an interrupted batch into `out` (whose in1.dbc was the old file of
# bytes 1 to 7): every file there is that old file or a complete DBC that
# expands to its DBF in `dir`, and nothing else (no staged file) is left.
expect_old_or_complete <- function(out, dir, dbfs, label = NULL) {
  left <- dir_files(out)
  for (name in left) {
    path <- file.path(out, name)
    if (name == "in1.dbc" && identical(read_bytes(path), as.raw(1:7))) next
    back <- tempfile(tmpdir = dir)
    expect_identical(native_dbc2dbf(path, back)$status, 0L, label = name)
    expect_identical(read_bytes(back), read_bytes(file.path(dir, sub("c$", "f", name))))
    unlink(back)
  }
  expect_true(all(left %in% basename(sub("f$", "c", dbfs))), label = label)
}
