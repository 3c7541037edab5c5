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
