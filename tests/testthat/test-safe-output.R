# What a failed, interrupted or successful conversion leaves at its output:
# the old file or the complete new one, never a partial file, never a
# leftover temporary file.

# The files in `dir`, hidden ones included.
dir_files <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))

test_that("failed conversions leave the old output byte for byte and no temporary file", {
  dir <- scratch_dir()
  old <- as.raw(1:200)
  # A cut stream: the routine writes the header and part of the records first.
  stream <- make_stream(random_tokens(30000, seed = 2))
  cut <- make_dbc(file.path(dir, "cut.dbc"), stream[seq_len(length(stream) %/% 2)])
  # A DBF shorter than its header.
  short <- file.path(dir, "short.dbf")
  writeBin(c(dbf_header(10)[1:8], as.raw(c(200, 0)), raw(20)), short)
  cases <- list(list(dbc2dbf, cut, "cut.dbf", "^Decompression failed: Ran out of input"),
                list(dbf2dbc, short, "short.dbc", "^Failed to read DBF header"))
  for (case in cases) {
    output <- file.path(dir, case[[3]])
    writeBin(old, output)
    expect_error(case[[1]](case[[2]], output), case[[4]], class = "quillmere_error")
    expect_identical(read_bytes(output), old)
    # Without an old file, none appears.
    unlink(output)
    expect_error(case[[1]](case[[2]], output), case[[4]], class = "quillmere_error")
    expect_false(file.exists(output))
  }
  expect_identical(dir_files(dir), c("cut.dbc", "short.dbf"))
})

test_that("a compression that fails under a file-size limit keeps the old DBC", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  set.seed(3)
  writeBin(c(dbf_header(32), as.raw(sample.int(256, 200000, TRUE) - 1L)), dbf)
  dbc <- file.path(dir, "t.dbc")
  writeBin(as.raw(1:100), dbc)
  child <- run_in_limited_child(sprintf(
    "r <- tryCatch(dbf2dbc(%s, %s), error = conditionMessage); cat(r, sep = '\\n')",
    deparse(dbf), deparse(dbc)), limit_bytes = 4096)
  expect_identical(child$lines, sprintf("Compression failed with error code 2 in '%s'", dbc))
  expect_identical(read_bytes(dbc), as.raw(1:100))
  expect_identical(dir_files(dir), c("t.dbc", "t.dbf"))
})

test_that("an interrupt once the native call has finished removes the temporary file", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  dbf <- file.path(dir, "t.dbf")
  writeBin(as.raw(9:1), dbf)
  # The routine has written the whole temporary file when the condition
  # unwinds the call, as an interrupt would.
  interrupt <- quote(stop(structure(class = c("interrupt", "condition"),
                                    list(message = "interrupted", call = NULL))))
  suppressMessages(trace("settled", tracer = interrupt,
                         where = asNamespace("quillmere"), print = FALSE))
  on.exit(suppressMessages(untrace("settled", where = asNamespace("quillmere"))),
          add = TRUE)
  caught <- tryCatch(dbc2dbf(dbc, dbf), interrupt = function(i) "interrupted")
  expect_identical(caught, "interrupted")
  expect_identical(read_bytes(dbf), as.raw(9:1))
  expect_identical(dir_files(dir), c("t.dbc", "t.dbf"))
})

test_that("an interrupted batch leaves complete outputs or none, on 1 or 2 threads", {
  skip_on_os("windows")
  skip_on_cran()
  dir <- scratch_dir()
  # Compression is the slower way: a few MB take long enough to interrupt.
  set.seed(5)
  dbfs <- file.path(dir, sprintf("in%d.dbf", 1:4))
  for (dbf in dbfs) {
    writeBin(c(dbf_header(32), as.raw(sample.int(40, 1.5e6, TRUE))), dbf)
  }
  out <- file.path(dir, "out")
  dir.create(out)
  for (threads in c(1L, 2L)) {
    unlink(file.path(out, "*"))
    writeBin(as.raw(1:7), file.path(out, "in1.dbc"))
    child <- start_child(sprintf("dbf2dbc(%s, %s, threads = %d)",
                                 deparse1(dbfs), deparse1(out), threads), dir)
    seen <- wait_for(function() any(grepl("\\.part$", list.files(out, all.files = TRUE))))
    tools::pskill(child$pid, tools::SIGINT)
    expect_true(wait_for(function() file.exists(child$status), seconds = 120))
    if (!seen) skip("the conversions ended before they could be interrupted")
    left <- list.files(out, all.files = TRUE, no.. = TRUE)
    expect_false(any(grepl("\\.part$", left)), label = threads)
    # Every DBC there is the old file or a complete one that expands to its DBF.
    for (name in left) {
      path <- file.path(out, name)
      if (name == "in1.dbc" && identical(read_bytes(path), as.raw(1:7))) next
      back <- tempfile(tmpdir = dir)
      expect_identical(native_dbc2dbf(path, back)$status, 0L, label = name)
      expect_identical(read_bytes(back), read_bytes(file.path(dir, sub("c$", "f", name))))
      unlink(back)
    }
  }
})

test_that("an interrupt stops a long conversion part way and leaves no file", {
  skip_on_os("windows")
  skip_on_cran()
  dir <- scratch_dir()
  # 48 MB that compress like noise: a whole conversion takes a while.
  set.seed(6)
  chunk <- as.raw(sample.int(256, 2^20, TRUE) - 1L)
  dbf <- file.path(dir, "big.dbf")
  writeBin(c(dbf_header(32), rep(chunk, 48)), dbf)
  out <- file.path(dir, "out")
  dir.create(out)
  dbc <- file.path(out, "big.dbc")
  times <- file.path(dir, "times")
  # The child times a whole conversion, then starts the same one again, and
  # notes when the interrupt of that one reached R.
  child <- start_child(sprintf(paste(
    "whole <- system.time(dbf2dbc(%1$s, %2$s, threads = 1))[['elapsed']];",
    "unlink(%2$s); cat(whole, '\\n', file = %3$s);",
    "tryCatch(dbf2dbc(%1$s, %2$s, threads = 1), interrupt = function(i)",
    "cat(format(as.numeric(Sys.time()), digits = 15), '\\n', file = %3$s, append = TRUE))"),
    deparse(dbf), deparse(dbc), deparse(times)), dir)
  expect_true(wait_for(function() file.exists(times), seconds = 60))
  expect_true(wait_for(function() any(grepl("\\.part$", list.files(out, all.files = TRUE)))))
  sent <- as.numeric(Sys.time())
  tools::pskill(child$pid, tools::SIGINT)
  expect_true(wait_for(function() file.exists(child$status), seconds = 60))
  noted <- as.numeric(readLines(times))
  expect_length(noted, 2L)
  # Stopped within a block, not after the rest of the file: well under half
  # the time the whole conversion took, measured in the same child.
  expect_lt(noted[[2]] - sent, noted[[1]] / 2)
  expect_identical(list.files(out, all.files = TRUE, no.. = TRUE), character(0))
})

test_that("a replaced file keeps its permissions; through a link the link stays", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  expected <- c(dbf_header(32), charToRaw("abc"))
  target <- file.path(dir, "target.dbf")
  writeBin(as.raw(1:3), target)
  Sys.chmod(target, "640", use_umask = FALSE)
  link <- file.path(dir, "link.dbf")
  file.symlink(target, link)
  dbc2dbf(dbc, link)
  expect_identical(Sys.readlink(link), target)
  expect_identical(read_bytes(target), expected)
  expect_identical(format(file.mode(target)), "640")
  expect_identical(dir_files(dir), c("link.dbf", "t.dbc", "target.dbf"))
})

test_that("an output whose directory is missing is reported under its own name", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  dbf <- file.path(dir, "t.dbf")
  foreign::write.dbf(data.frame(X = 1), dbf)
  nowhere <- file.path(dir, "no", "such.dbf")
  expect_error(dbc2dbf(dbc, nowhere), sprintf(
    "^Error creating output file '%s': No such file or directory$", nowhere))
  expect_error(dbf2dbc(dbf, nowhere), sprintf("^Could not open output file %s$", nowhere))
})
