# Batches on a future plan: the files split among the plan's workers, each
# converting its chunk on its own threads, with the outputs, results and
# conditions of one thread on one machine, and nothing partial left after
# an interrupt. The workers are real R processes: a multisession plan, and
# a socket cluster on the loopback standing in for two machines that share
# a file system.

# Runs `code` under the plan that `set` makes, then restores the caller's
# plan (which also ends the plan's workers).
under_plan <- function(set, code) {
  old <- set()
  on.exit(future::plan(old), add = TRUE)
  code
}

test_that("multisession and socket-cluster plans give what one thread gives", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  dir <- scratch_dir()
  old_wd <- setwd(dir)
  on.exit(setwd(old_wd), add = TRUE)
  # Relative paths: the workers work in the caller's directory.
  inputs <- basename(batch_inputs(".")$paths)
  more <- vapply(1:4, function(i) make_dbc(sprintf("more%d.dbc", i),
                                            make_stream(random_tokens(20000 * i, seed = i))), "")
  inputs <- c(more, inputs)
  run <- function(name, ...) {
    dir.create(name)
    e <- tryCatch(dbc2dbf(inputs, name, ...), error = function(e) e)
    e$results$output <- basename(e$results$output)
    list(condition = e, files = sort(list.files(name, all.files = TRUE, no.. = TRUE)),
         bytes = lapply(file.path(name, sort(list.files(name))), read_bytes))
  }
  alone <- run("alone", threads = 1)
  expect_s3_class(alone$condition, "quillmere_batch_error")
  plans <- list(
    multisession = function() future::plan(future::multisession, workers = 2),
    cluster = function() future::plan(future::cluster, workers = rep("localhost", 2)))
  before <- future::plan()
  for (name in names(plans)) {
    spread <- under_plan(plans[[name]], {
      # Each worker reports to the caller: two distinct processes ran.
      pids <- future.apply::future_sapply(1:2, function(i) Sys.getpid(), future.seed = NULL)
      expect_length(unique(pids), 2L)
      run(name, threads = 2)
    })
    expect_identical(spread, alone, label = name)
  }
  expect_identical(class(future::plan()), class(before))
  # And dbf2dbc, whose failures carry no status.
  dbfs <- c(file.path("alone", sprintf("more%d.dbf", 1:4)), "none.dbf")
  dir.create("dbc1")
  one <- tryCatch(dbf2dbc(dbfs, "dbc1", threads = 1), error = function(e) e)
  dir.create("dbc2")
  two <- under_plan(plans$multisession, tryCatch(dbf2dbc(dbfs, "dbc2"), error = function(e) e))
  expect_identical(two$results$status, one$results$status)
  expect_identical(sub("dbc2", "dbc1", two$results$message, fixed = TRUE), one$results$message)
  expect_identical(lapply(list.files("dbc2", full.names = TRUE), read_bytes),
                   lapply(list.files("dbc1", full.names = TRUE), read_bytes))
})

test_that("files are split into chunks of about equal size", {
  sizes <- c(100e6, 1e3, 50e6, 50e6, 2e3, NA, 3e3)
  chunks <- quillmere:::balanced_chunks(sizes, 2L)
  expect_setequal(unlist(chunks), seq_along(sizes))
  # The largest alone against the next two, the small ones where there is less.
  expect_identical(chunks[[1]], c(1L, 2L, 7L))
  expect_identical(chunks[[2]], 3:6)
  # Many equal files spread by number.
  expect_identical(lengths(quillmere:::balanced_chunks(rep(1000, 10), 3L)), c(4L, 3L, 3L))
})

test_that("an interrupted batch on a multisession plan leaves complete outputs or none", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  dir <- scratch_dir()
  set.seed(7)
  dbfs <- file.path(dir, sprintf("in%d.dbf", 1:4))
  for (dbf in dbfs) writeBin(c(dbf_header(32), as.raw(sample.int(40, 3e6, TRUE))), dbf)
  out <- file.path(dir, "out")
  dir.create(out)
  writeBin(as.raw(1:7), file.path(out, "in1.dbc"))
  child <- start_child(sprintf(
    "future::plan(future::multisession, workers = 2); dbf2dbc(%s, %s, threads = 1)",
    deparse1(dbfs), deparse1(out)), dir)
  # Outputs are staged unseen (an unnamed file on Linux), so the batch is
  # known to be under way once the first of its outputs is in place.
  seen <- wait_for(function() any(dir_files(out) != "in1.dbc"), seconds = 60)
  tools::pskill(child$pid, tools::SIGINT)
  expect_true(wait_for(function() file.exists(child$status), seconds = 120))
  if (!seen) skip("the conversions ended before they could be interrupted")
  # The workers stop, or finish what they started; either way no staged
  # file stays.
  expect_true(wait_for(function() all(dir_files(out) %in% basename(sub("f$", "c", dbfs))),
                       seconds = 120))
  expect_old_or_complete(out, dir, dbfs)
})

test_that("read_dbc() of many files on a plan gives the table one machine gives", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  dir <- scratch_dir()
  old_wd <- setwd(dir)
  on.exit(setwd(old_wd), add = TRUE)
  sizes <- c(3000, 500, 1200, 40)
  files <- vapply(seq_along(sizes), function(i) {
    dbf <- sprintf("t%d.dbf", i)
    x <- fake_health_records(sizes[[i]], seed = i)
    # A column integer in some files and double in others.
    if (i == 3) x$AGE <- x$AGE + 0.5
    foreign::write.dbf(x, dbf)
    dbf2dbc(dbf, sprintf("t%d.dbc", i))
    sprintf("t%d.dbc", i)
  }, "")
  cases <- list(list(), list(id = "file", n_max = 4000), list(col_select = c(3, 4), as.is = FALSE))
  alone <- lapply(cases, function(args) do.call(read_dbc, c(list(files, threads = 1), args)))
  spread <- under_plan(function() future::plan(future::multisession, workers = 2), {
    lapply(cases, function(args) do.call(read_dbc, c(list(files), args)))
  })
  expect_identical(spread, alone)
  expect_type(alone[[1]]$AGE, "double")
  # A file that fails: the same error as here.
  writeBin(readBin(files[[2]], "raw", 3000), files[[2]])
  here <- tryCatch(read_dbc(files, threads = 1), quillmere_error = function(e) e)
  there <- under_plan(function() future::plan(future::multisession, workers = 2),
                      tryCatch(read_dbc(files), quillmere_error = function(e) e))
  expect_identical(conditionMessage(there), conditionMessage(here))
  expect_identical(class(there), class(here))
  # Skipped there as here: the other files' rows, in their places.
  here <- suppressWarnings(read_dbc(files, threads = 1, id = "file", on_error = "skip"))
  there <- under_plan(function() future::plan(future::multisession, workers = 2),
                      suppressWarnings(read_dbc(files, id = "file", on_error = "skip")))
  expect_identical(there, here)
  expect_identical(unique(here$file), files[-2])
})
