# What a failed, interrupted, killed or successful conversion leaves at its
# output: the old file or the complete new one, never a partial file, never
# a temporary file; and what a replacement keeps of the file it replaces.

# The files in `dir`, hidden ones included.

# Runs `code` with staged outputs made as named temporary files (the route
# of systems without unnamed files), then back.
with_named_temporaries <- function(code) {
  old <- .Call(quillmere:::C_quillmere_named_temporaries, TRUE)
  on.exit(.Call(quillmere:::C_quillmere_named_temporaries, old), add = TRUE)
  code
}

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
                list(dbf2dbc, short, "short.dbc", "is shorter than the 200 bytes of header"))
  for (named in c(FALSE, TRUE)) {
    old_mode <- .Call(quillmere:::C_quillmere_named_temporaries, named)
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
    .Call(quillmere:::C_quillmere_named_temporaries, old_mode)
    expect_identical(dir_files(dir), c("cut.dbc", "short.dbf"), label = named)
  }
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
    "r <- tryCatch(dbf2dbc(%s, %s), error = function(e) c(class(e)[[1]], conditionMessage(e))); cat(r, sep = '\\n')",
    deparse(dbf), deparse(dbc)), limit_bytes = 4096)
  expect_identical(child$lines, c("quillmere_write_failed_error",
                                  sprintf("Could not write '%s': File too large", dbc)))
  expect_identical(read_bytes(dbc), as.raw(1:100))
  expect_identical(dir_files(dir), c("t.dbc", "t.dbf"))
})

test_that("a link planted at the temporary name is neither followed nor removed", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  victim <- file.path(dir, "victim")
  writeBin(as.raw(1:5), victim)
  with_named_temporaries({
    # The names the next conversions would take first: a link to the
    # victim at each, as another user of a shared directory might plant.
    planted <- character()
    for (k in 1:3) {
      name <- .Call(quillmere:::C_quillmere_next_temporary, dir)
      expect_identical(dirname(name), dir)
      expect_lt(nchar(basename(name)), 32L)
      file.symlink(victim, name)
      planted <- c(planted, name)
      dbc2dbf(dbc, file.path(dir, sprintf("out%d.dbf", k)))
      expect_identical(read_bytes(file.path(dir, sprintf("out%d.dbf", k))),
                       c(dbf_header(32), charToRaw("abc")))
    }
    # And a failure with a link planted: the link stays, the victim too.
    name <- .Call(quillmere:::C_quillmere_next_temporary, dir)
    file.symlink(victim, name)
    planted <- c(planted, name)
    expect_error(dbc2dbf(make_dbc(file.path(dir, "cut.dbc"), make_stream(lit("abc"))[1:3]),
                         file.path(dir, "cut.dbf")), class = "quillmere_truncated_error")
  })
  expect_identical(read_bytes(victim), as.raw(1:5))
  expect_identical(unname(Sys.readlink(planted)), rep(victim, length(planted)))
  expect_identical(dir_files(dir), sort(c(basename(planted), "cut.dbc", "out1.dbf", "out2.dbf",
                                          "out3.dbf", "t.dbc", "victim")))
})

test_that("an interrupted batch leaves complete outputs or none, on 1 or 2 threads", {
  skip_on_os("windows")
  skip_on_cran()
  dir <- scratch_dir()
  # Compression is the slower way: files of noise take a while each.
  set.seed(5)
  dbfs <- file.path(dir, sprintf("in%d.dbf", 1:4))
  for (dbf in dbfs) writeBin(c(dbf_header(32), as.raw(sample.int(256, 8e6, TRUE) - 1L)), dbf)
  out <- file.path(dir, "out")
  dir.create(out)
  for (threads in c(1L, 2L)) {
    unlink(file.path(out, "*"))
    writeBin(as.raw(1:7), file.path(out, "in1.dbc"))
    started <- file.path(dir, sprintf("started%d", threads))
    child <- start_child(sprintf("cat('', file = %s); dbf2dbc(%s, %s, threads = %d)",
                                 deparse(started), deparse1(dbfs), deparse1(out), threads), dir)
    expect_true(wait_for(function() file.exists(started)))
    Sys.sleep(0.3)
    tools::pskill(child$pid, tools::SIGINT)
    expect_true(wait_for(function() file.exists(child$status), seconds = 120))
    expect_old_or_complete(out, dir, dbfs, label = threads)
  }
})

# 48 MB that compress like noise: a whole conversion takes a while.
long_conversion <- function(dir) {
  set.seed(6)
  chunk <- as.raw(sample.int(256, 2^20, TRUE) - 1L)
  dbf <- file.path(dir, "big.dbf")
  writeBin(c(dbf_header(32), rep(chunk, 48)), dbf)
  dbf
}

test_that("an interrupt stops a long conversion part way and leaves no file", {
  skip_on_os("windows")
  skip_on_cran()
  dir <- scratch_dir()
  dbf <- long_conversion(dir)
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
  whole <- as.numeric(readLines(times))
  Sys.sleep(min(0.3, whole / 4))
  sent <- as.numeric(Sys.time())
  tools::pskill(child$pid, tools::SIGINT)
  expect_true(wait_for(function() file.exists(child$status), seconds = 60))
  noted <- as.numeric(readLines(times))
  expect_length(noted, 2L)
  # Stopped within a block, not after the rest of the file: well under half
  # the time the whole conversion took, measured in the same child.
  expect_lt(noted[[2]] - sent, noted[[1]] / 2)
  expect_identical(dir_files(out), character(0))
})

test_that("a conversion killed by SIGKILL or SIGTERM leaves no file, and the old one", {
  skip_on_os("windows")
  skip_on_cran()
  skip_if_not(Sys.info()[["sysname"]] == "Linux", "unnamed temporary files are Linux's")
  dir <- scratch_dir()
  dbf <- long_conversion(dir)
  out <- file.path(dir, "out")
  dir.create(out)
  old <- file.path(out, "old.dbc")
  writeBin(as.raw(1:9), old)
  for (signal in c(tools::SIGKILL, tools::SIGTERM)) {
    started <- file.path(dir, paste0("started", signal))
    child <- start_child(sprintf(
      "cat('', file = %s); dbf2dbc(%s, c(%s, %s), threads = 2)",
      deparse(started), deparse1(c(dbf, dbf)), deparse(file.path(out, "new.dbc")),
      deparse(old)), dir)
    expect_true(wait_for(function() file.exists(started)))
    Sys.sleep(0.3)
    tools::pskill(child$pid, signal)
    expect_true(wait_for(function() file.exists(child$status), seconds = 60))
    expect_false(identical(readLines(child$status), "0"), label = signal)
    expect_identical(dir_files(out), "old.dbc", label = signal)
    expect_identical(read_bytes(old), as.raw(1:9), label = signal)
  }
})

test_that("a replacement keeps permissions, owner and group; through a link the link stays", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  expected <- c(dbf_header(32), charToRaw("abc"))
  root <- identical(Sys.info()[["effective_user"]], "root")
  for (named in c(FALSE, TRUE)) {
    old_mode <- .Call(quillmere:::C_quillmere_named_temporaries, named)
    target <- file.path(dir, "target.dbf")
    writeBin(as.raw(1:3), target)
    Sys.chmod(target, "640", use_umask = FALSE)
    if (root) system2("chown", c("1234:2345", shQuote(target)))
    link <- file.path(dir, "link.dbf")
    file.symlink(target, link)
    dbc2dbf(dbc, link)
    expect_identical(Sys.readlink(link), target)
    expect_identical(read_bytes(target), expected)
    expect_identical(format(file.mode(target)), "640")
    if (root) {
      expect_identical(unname(unlist(file.info(target, extra_cols = TRUE)[c("uid", "gid")])),
                       c(1234L, 2345L), label = named)
    }
    # A dangling link gets its target made, as a live one gets it written.
    unlink(c(target, link))
    file.symlink(target, link)
    dbc2dbf(dbc, link)
    expect_identical(Sys.readlink(link), target)
    expect_identical(read_bytes(target), expected)
    expect_identical(dir_files(dir), c("link.dbf", "t.dbc", "target.dbf"), label = named)
    unlink(c(target, link))
    .Call(quillmere:::C_quillmere_named_temporaries, old_mode)
  }
})

test_that("an output name of 240 bytes converts whole and its errors show it whole", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  long <- file.path(dir, paste0(strrep("n", 236), ".dbf"))
  for (named in c(FALSE, TRUE)) {
    old_mode <- .Call(quillmere:::C_quillmere_named_temporaries, named)
    dbc2dbf(dbc, long)
    expect_identical(read_bytes(long), c(dbf_header(32), charToRaw("abc")))
    dbf2dbc(long, file.path(dir, paste0(strrep("m", 236), ".dbc")))
    .Call(quillmere:::C_quillmere_named_temporaries, old_mode)
    expect_setequal(dir_files(dir), c("t.dbc", basename(long), paste0(strrep("m", 236), ".dbc")))
    unlink(c(long, file.path(dir, paste0(strrep("m", 236), ".dbc"))))
  }
  # A message about a long path is never cut.
  cut <- make_dbc(file.path(dir, paste0(strrep("c", 236), ".dbc")), make_stream(lit("abc"))[1:3])
  e <- tryCatch(dbc2dbf(cut, long), quillmere_error = function(e) e)
  expect_identical(conditionMessage(e), sprintf("%s in '%s'", decoder_failure(2), cut))
  expect_false(file.exists(long))
})

test_that("an output whose directory is missing is reported under its own name", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  dbf <- file.path(dir, "t.dbf")
  foreign::write.dbf(data.frame(X = 1), dbf)
  nowhere <- file.path(dir, "no", "such.dbf")
  expect_error(dbc2dbf(dbc, nowhere), sprintf(
    "^Error creating output file '%s': No such file or directory$", nowhere),
    class = "quillmere_unwritable_error")
  expect_error(dbf2dbc(dbf, nowhere), sprintf(
    "^Could not open output file '%s': No such file or directory$", nowhere),
    class = "quillmere_unwritable_error")
})
