# Reads of many files, as archives of monthly files and failed downloads
# make them: every file tried, one condition that lists every failure, the
# good files' rows (and only theirs) with on_error = "skip"; and dbc_info()
# of many files.

# DBF files of `n` records each, a 200-byte text field (so that a file of
# 3,000 records spans three chunks) and a number, and their DBCs, in `dir`.
# `bad_at`, for one file: a record whose text is Latin-1, valid in neither
# UTF-8 nor ASCII.
many_files <- function(dir, n, bad_at = NULL) {
  paths <- vapply(seq_along(n), function(i) {
    text <- sprintf("v%d", seq_len(n[[i]]))
    if (!is.null(bad_at) && !is.na(bad_at[[i]])) text[[bad_at[[i]]]] <- "\xe9t\xe9"
    dbf <- file.path(dir, sprintf("f%d.dbf", i))
    make_dbf(dbf, dbf_fields(c("TEXT", "N"), c("C", "N"), c(200, 6)),
             list(text, as.character(seq_len(n[[i]]) + 1000 * i)))
    dbf
  }, "")
  list(dbf = paths, dbc = vapply(paths, dbc_of, "", USE.NAMES = FALSE))
}

batch_condition <- function(expr) {
  tryCatch(expr, quillmere_batch_error = function(e) e, quillmere_batch_warning = function(w) w)
}

test_that("every file is tried and one condition lists every failure", {
  dir <- scratch_dir()
  files <- many_files(dir, c(300, 200, 250))
  page <- file.path(dir, "page.dbc")
  writeLines(c("<!DOCTYPE html>", "<html><body>Not found</body></html>"), page)
  cut <- file.path(dir, "cut.dbc")
  writeBin(read_bytes(files$dbc[[3]])[seq_len(file.size(files$dbc[[3]]) %/% 2)], cut)
  input <- c(files$dbc[[1]], page, files$dbc[[2]], cut, file.path(dir, "none.dbc"))
  good <- read_dbc(files$dbc[1:2], id = "file")

  e <- batch_condition(read_dbc(input, id = "file"))
  expect_s3_class(e, "quillmere_batch_error")
  r <- e$results
  expect_identical(r$input, input)
  expect_identical(r$kind, c("done", "not_table", "done", "truncated", "missing"))
  expect_identical(r$status, c(0L, NA, 0L, NA, NA))
  expect_identical(r$rows, c(300, 0, 200, 0, 0))
  expect_true(all(is.na(r$output)))
  expect_match(conditionMessage(e), "^3 of 5 files could not be read:\n")
  for (i in c(2, 4, 5)) expect_true(grepl(r$message[[i]], conditionMessage(e), fixed = TRUE))
  expect_match(r$message[[4]], "cut short: it ends after")

  # Skipped: the other files' table, as if they alone had been read.
  for (read in list(function(...) read_dbc(input, id = "file", ...),
                    function(...) read_dbc(rev(input), id = "file", threads = 1, ...))) {
    w <- batch_condition(read(on_error = "skip"))
    expect_s3_class(w, "quillmere_batch_warning")
    expect_match(conditionMessage(w), "^3 of 5 files could not be read and were left out:\n")
    x <- suppressWarnings(read(on_error = "skip"))
    expect_identical(x[order(x$file, x$N), ], good, ignore_attr = "row.names")
  }
  # n_max counts the rows of the files read, whichever failed first.
  x <- suppressWarnings(read_dbc(c(cut, files$dbc[1:2]), n_max = 400, on_error = "skip"))
  expect_identical(x, read_dbc(files$dbc[1:2], n_max = 400))
  # Nothing read at all is an error, skipped or not; one file fails as it
  # always did.
  e <- batch_condition(read_dbc(c(page, cut), on_error = "skip"))
  expect_s3_class(e, "quillmere_batch_error")
  expect_match(conditionMessage(e), "^2 of 2 files could not be read:")
  expect_error(read_dbc(cut, on_error = "skip"), "cut short", class = "quillmere_truncated_error")
  expect_error(read_dbc(input, on_error = "ignore"), "`on_error` must be one of \"error\" or \"skip\"",
               class = "quillmere_argument_error")
})

test_that("a file whose text fails part way gives none of its rows, made or not", {
  dir <- scratch_dir()
  # The bad value in the third chunk of the second file: two chunks of its
  # rows are made before it is met.
  files <- many_files(dir, c(500, 3000, 700), bad_at = c(NA, 2900, NA))
  # UTF-8 is checked by the workers as they parse, ASCII by R's converter
  # as the strings are made.
  for (encoding in c("UTF-8", "ASCII")) {
    good <- read_dbf(files$dbf[c(1, 3)], encoding = encoding, id = "file")
    e <- batch_condition(read_dbf(files$dbf, encoding = encoding, id = "file"))
    expect_identical(e$results$kind, c("done", "encoding", "done"), label = encoding)
    expect_match(e$results$message[[2]], sprintf("not valid %s in record 2900", encoding))
    x <- suppressWarnings(read_dbf(files$dbf, encoding = encoding, id = "file", on_error = "skip"))
    expect_identical(x, good, label = encoding)

    # Chunked: the rows handed over before the failure are counted, and
    # no row of the failed file comes after it.
    pieces <- list()
    w <- batch_condition(read_dbf_chunked(files$dbf, function(x, pos) {
      pieces[[length(pieces) + 1L]] <<- x
    }, chunk_size = 1000, encoding = encoding, id = "file", on_error = "skip", threads = 1))
    got <- do.call(rbind, pieces)
    expect_identical(got[got$file != files$dbf[[2]], ], good, ignore_attr = "row.names")
    handed <- got$N[got$file == files$dbf[[2]]]
    expect_identical(handed, 2000L + seq_along(handed))
    expect_identical(w$results$rows, c(500, length(handed), 700))
    expect_match(conditionMessage(w), sprintf("its first %s rows had been handed to `callback`",
                                              format(length(handed), big.mark = ",")), fixed = TRUE)
  }
  # By default nothing is handed over once a file has failed, but the
  # files after it are still read for their own failures.
  more <- file.path(dir, "more")
  dir.create(more)
  bad_too <- many_files(more, c(10, 3000, 10), bad_at = c(NA, 2900, 3))
  taken <- 0
  e <- batch_condition(read_dbf_chunked(bad_too$dbf, function(x, pos) taken <<- taken + nrow(x),
                                        chunk_size = 5000, encoding = "ASCII", threads = 1))
  expect_identical(e$results$kind, c("done", "encoding", "encoding"))
  expect_identical(taken, 0)
})

test_that("dbc_info() of several files gives a row per file", {
  dir <- scratch_dir()
  files <- many_files(dir, c(30, 20))
  info <- dbc_info(files$dbc)
  one <- lapply(files$dbc, dbc_info)
  expect_identical(info$file, files$dbc)
  expect_identical(info$records, c(30, 20))
  expect_identical(info$fields, c(2L, 2L))
  for (column in c("record_length", "header_length", "code_page", "code_page_encoding",
                   "version", "last_update", "file_size")) {
    expect_identical(info[[column]], do.call(c, lapply(one, `[[`, column)), label = column)
  }
  page <- file.path(dir, "page.dbc")
  writeLines("<!DOCTYPE html>", page)
  e <- batch_condition(dbc_info(c(files$dbc[[1]], page, files$dbc[[2]])))
  expect_s3_class(e, "quillmere_batch_error")
  expect_identical(e$results$kind, c("done", "not_table", "done"))
  w <- batch_condition(dbc_info(c(files$dbc[[1]], page, files$dbc[[2]]), on_error = "skip"))
  expect_s3_class(w, "quillmere_batch_warning")
  expect_identical(suppressWarnings(dbc_info(c(page, files$dbc), on_error = "skip")), info)
})
