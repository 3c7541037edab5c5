# Many files in one call: output names, checks made before anything runs,
# one condition for all failures, progress, and native threads.

test_that("one bad file among good ones: all are tried, one error lists the failures", {
  dir <- scratch_dir()
  inputs <- batch_inputs(dir)
  out <- file.path(dir, "out")
  dir.create(out)
  e <- tryCatch(dbc2dbf(inputs$paths, out), error = function(e) e)
  expect_s3_class(e, c("quillmere_batch_error", "quillmere_error", "error", "condition"),
                  exact = TRUE)
  outputs <- file.path(out, c("a.dbf", "b.dbf", "cut.dbf", "missing.dbf", "c.dbf", "unused.dbf"))
  cut_message <- sprintf("%s in '%s'", decoder_failure(2), inputs$paths[[3]])
  missing_message <- sprintf("Error opening input file '%s': No such file or directory",
                             inputs$paths[[4]])
  expect_identical(conditionMessage(e), paste(
    "2 of 6 files could not be converted:",
    paste("*", cut_message), paste("*", missing_message),
    "1 more converted with a warning: see `results`.", sep = "\n"))
  expect_identical(e$results, data.frame(
    input = inputs$paths, output = outputs,
    status = c(0L, 0L, 2L, -1L, 0L, -8L),
    kind = c("done", "done", "truncated", "missing", "done", "unused_bytes"),
    message = c(NA, NA, cut_message, missing_message, NA, sprintf(
      "Decompression warning: %d unused bytes of input found in '%s'",
      as.integer(file.size(inputs$paths[[6]]) - 32 - 4 - 4096), inputs$paths[[6]])),
    path = c(NA, NA, inputs$paths[3:4], NA, inputs$paths[[6]]),
    system = c(NA, NA, NA, "No such file or directory", NA, NA),
    input_bytes = file.size(inputs$paths),
    output_bytes = file.size(outputs)))
  expect_identical(e$results$output_bytes[3:4], c(NA_real_, NA_real_))
  header <- dbf_header(32)
  for (i in c(1, 2, 5, 6)) {
    expect_identical(read_bytes(outputs[[i]]),
                     c(header, inputs$expected[[if (i == 1) 1 else 2]]), label = i)
  }
  expect_identical(sort(list.files(out, all.files = TRUE, no.. = TRUE)),
                   c("a.dbf", "b.dbf", "c.dbf", "unused.dbf"))
})

test_that("many failures are listed up to ten; unused bytes alone give one warning", {
  dir <- scratch_dir()
  missing <- file.path(dir, sprintf("m%02d.dbc", 1:12))
  e <- tryCatch(dbc2dbf(missing, sub("c$", "f", missing)), quillmere_error = function(e) e)
  lines <- strsplit(conditionMessage(e), "\n")[[1]]
  expect_identical(lines[[1]], "12 of 12 files could not be converted:")
  expect_length(lines, 12)
  expect_identical(lines[[12]], "... and 2 more")

  inputs <- batch_inputs(dir)$paths[c(2, 6, 6)]
  outputs <- file.path(dir, c("1.dbf", "2.dbf", "3.dbf"))
  expect_warning(result <- dbc2dbf(inputs, outputs), class = "quillmere_batch_warning")
  expect_identical(result, outputs)
  w <- tryCatch(dbc2dbf(inputs, outputs), warning = function(w) w)
  expect_s3_class(w, c("quillmere_batch_warning", "quillmere_warning", "warning",
                       "condition"), exact = TRUE)
  expect_match(conditionMessage(w), "^2 of 3 files were converted with a warning")
  expect_identical(w$results$status, c(0L, -8L, -8L))
  expect_true(all(file.size(outputs) == 32 + 9))
})

test_that("a directory as output takes the inputs' names with the other extension", {
  dir <- scratch_dir()
  names <- c("a.dbc", "B.DBC", "c.Dbc", "d.dat", "e", "f.dbc.dbc")
  expected <- c("a.dbf", "B.DBF", "c.dbf", "d.dat.dbf", "e.dbf", "f.dbc.dbf")
  inputs <- file.path(dir, names)
  for (input in inputs) make_dbc(input, make_stream(lit("abc")))
  out <- file.path(dir, "out")
  dir.create(out)
  expect_identical(dbc2dbf(inputs, paste0(out, "/")), file.path(out, expected))
  expect_setequal(list.files(out), expected)
  # And back, into a directory given with `~`.
  old_home <- Sys.getenv("HOME")
  on.exit(Sys.setenv(HOME = old_home), add = TRUE)
  Sys.setenv(HOME = dir)
  dir.create(file.path(dir, "again"))
  again <- dbf2dbc(file.path(out, expected[1:2]), "~/again")
  expect_identical(again, file.path(dir, "again", c("a.dbc", "B.DBC")))
  expect_identical(read_bytes(again[[1]]), read_bytes(inputs[[1]]))
  # One input into a directory, too.
  expect_identical(dbc2dbf(inputs[[1]], out), file.path(out, "a.dbf"))
})

test_that("outputs that do not fit the inputs are refused before anything runs", {
  dir <- scratch_dir()
  a <- make_dbc(file.path(dir, "a.dbc"), make_stream(lit("abc")))
  b <- make_dbc(file.path(dir, "b.dbc"), make_stream(lit("abc")))
  out <- function(...) file.path(dir, c(...))
  cases <- list(
    list(c(a, b), out("x.dbf"), "must be one path per input or a single existing directory, and '.*x.dbf' is not a directory"),
    list(c(a, b), out("x.dbf", "y.dbf", "z.dbf"), "not 3 paths for 2 inputs"),
    list(a, out("x.dbf", "y.dbf"), "not 2 paths for 1 inputs"),
    list(c(a, b), c(out("x.dbf"), file.path(dir, ".", "x.dbf")), "names one file twice, '.*x.dbf' \\(elements 1 and 2\\)"),
    list(c(a, b), c(out("x.dbf"), a), "element 2, '.*a.dbc', is the input of element 1")
  )
  for (case in cases) {
    expect_error(dbc2dbf(case[[1]], case[[2]]), case[[3]], label = case[[3]],
                 class = "quillmere_argument_error")
  }
  # Thread counts from the argument, the option and the environment.
  bad_threads <- list(
    list(list(threads = 0), NULL, "", "`threads` must be a whole number of at least 1, not 0"),
    list(list(threads = 1.5), NULL, "", "not 1.5"),
    list(list(threads = "2"), NULL, "", "not \"2\""),
    list(list(threads = NA), NULL, "", "`threads` must be a whole number of at least 1, not NA"),
    list(list(), 0L, "", "The option `quillmere.threads` must be a whole number of at least 1, not 0"),
    list(list(), NULL, "many", "QUILLMERE_THREADS must be a whole number of at least 1, not \"many\""),
    list(list(progress = NA), NULL, "", "`progress` must be TRUE or FALSE, not NA"),
    list(list(progress = "yes"), NULL, "", "`progress` must be TRUE or FALSE, not \"yes\"")
  )
  for (case in bad_threads) {
    withr_options <- options(quillmere.threads = case[[2]])
    Sys.setenv(QUILLMERE_THREADS = case[[3]])
    expect_error(do.call(dbc2dbf, c(list(a, out("x.dbf")), case[[1]])), case[[4]],
                 class = "quillmere_argument_error", label = case[[4]])
    options(withr_options)
  }
  Sys.unsetenv("QUILLMERE_THREADS")
  expect_setequal(list.files(dir, all.files = TRUE, no.. = TRUE), c("a.dbc", "b.dbc"))
})

test_that("threads = 2 gives the same files, results and conditions as 1", {
  dir <- scratch_dir()
  inputs <- batch_inputs(dir)$paths
  # Enough good files that several run at once, and one failure late on.
  more <- vapply(1:6, function(i) make_dbc(file.path(dir, sprintf("more%d.dbc", i)),
                                            make_stream(random_tokens(20000, seed = i))), "")
  inputs <- c(more, inputs)
  runs <- lapply(c(1L, 2L), function(threads) {
    out <- file.path(dir, paste0("out", threads))
    dir.create(out)
    e <- tryCatch(dbc2dbf(inputs, out, threads = threads), error = function(e) e)
    e$results$output <- basename(e$results$output)
    list(condition = e, bytes = lapply(file.path(out, sort(list.files(out))), read_bytes),
         files = sort(list.files(out, all.files = TRUE, no.. = TRUE)))
  })
  expect_identical(runs[[2]], runs[[1]])
  expect_identical(length(runs[[1]]$files), 10L)
  # Each compressed file the same, too, and a failure of dbf2dbc (no status).
  dbfs <- c(file.path(dir, "out1", sprintf("more%d.dbf", 1:6)), file.path(dir, "none.dbf"))
  compressed <- lapply(c(1L, 2L), function(threads) {
    out <- file.path(dir, paste0("dbc", threads))
    dir.create(out)
    e <- tryCatch(dbf2dbc(dbfs, out, threads = threads), error = function(e) e)
    list(status = e$results$status, message = sub(out, "OUT", e$results$message, fixed = TRUE),
         bytes = lapply(list.files(out, full.names = TRUE, all.files = TRUE, no.. = TRUE),
                        read_bytes))
  })
  expect_identical(compressed[[2]], compressed[[1]])
  expect_identical(compressed[[1]]$status, c(rep(0L, 6), NA))
  expect_length(compressed[[1]]$bytes, 6L)
  back <- file.path(dir, "back.dbf")
  expect_identical(native_dbc2dbf(file.path(dir, "dbc2", "more1.dbc"), back)$status, 0L)
  expect_identical(read_bytes(back), read_bytes(dbfs[[1]]))
})

test_that("progress is a cli bar on stderr, only when asked and not silenced", {
  dir <- scratch_dir()
  inputs <- batch_inputs(dir)$paths[c(1, 2)]
  outputs <- file.path(dir, c("1.dbf", "2.dbf"))
  old <- options(cli.progress_show_after = 0, cli.dynamic = FALSE)
  on.exit(options(old), add = TRUE)
  shown <- capture.output(dbc2dbf(inputs, outputs, progress = TRUE), type = "message")
  expect_match(shown[[length(shown)]],
               "^Expanding 2/2 files .* [0-9.]+ kB \\| +[0-9.]+ [kMG]?B/s \\| ETA")
  # Off unless asked, by the option, or by cli's own.
  expect_identical(capture.output(dbc2dbf(inputs, outputs), type = "message"), character(0))
  options(quillmere.progress = FALSE)
  expect_identical(capture.output(dbc2dbf(inputs, outputs), type = "message"), character(0))
  options(quillmere.progress = TRUE, cli.progress_show_after = Inf)
  expect_identical(capture.output(dbc2dbf(inputs, outputs), type = "message"), character(0))
  expect_identical(capture.output(dbc2dbf(inputs, outputs, progress = TRUE), type = "output"),
                   character(0))
})
