# Guards around the output: refusing to overwrite the input, and reporting
# writes that fail late (at flush or close) or under a file-size limit.

same_file_message <- function(output) {
  sprintf("Error creating output file '%s': the output is the input file itself",
          output)
}

test_that("an output naming the input itself is -2 and the input stays intact", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  make_dbc(dbc, make_stream(lit("abc")))
  original <- read_bytes(dbc)
  skip_if_not(suppressWarnings(file.symlink(dbc, file.path(dir, "link.dbc"))),
              "symbolic links cannot be made here (Windows grants it to few users)")
  file.link(dbc, file.path(dir, "hard.dbc"))
  spellings <- c(dbc, file.path(dir, ".", "t.dbc"),
                 file.path(dir, "..", basename(dir), "t.dbc"),
                 file.path(dir, "link.dbc"), file.path(dir, "hard.dbc"))
  for (output in spellings) {
    expect_identical(native_dbc2dbf(dbc, output),
                     list(status = -2L, message = same_file_message(output)),
                     label = output)
    expect_identical(read_bytes(dbc), original, label = output)
  }
  # A relative spelling, and the link given as the input.
  old_wd <- setwd(dir)
  on.exit(setwd(old_wd), add = TRUE)
  expect_identical(native_dbc2dbf(dbc, "t.dbc")$message, same_file_message("t.dbc"))
  expect_identical(native_dbc2dbf("link.dbc", dbc)$message, same_file_message(dbc))
  expect_identical(read_bytes(dbc), original)
})

test_that("the R functions refuse the same spellings with the same messages", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  dbf <- file.path(dir, "t.dbf")
  foreign::write.dbf(data.frame(X = 1:3), dbf)
  file.symlink(dbc, file.path(dir, "link.dbc"))
  file.symlink(dbf, file.path(dir, "link.dbf"))
  originals <- list(read_bytes(dbc), read_bytes(dbf))
  for (path in c(dbc, file.path(dir, ".", "t.dbc"), file.path(dir, "link.dbc"))) {
    e <- tryCatch(dbc2dbf(dbc, path), quillmere_error = function(e) e)
    expect_identical(e[c("message", "status")],
                     list(message = same_file_message(path), status = -2L))
    expect_identical(e$results$output_bytes, NA_real_)
  }
  for (path in c(dbf, file.path(dir, "link.dbf"))) {
    expect_error(dbf2dbc(dbf, path), sprintf(
      "^Refusing to overwrite the input file with the output file '%s'$", path),
      class = "quillmere_same_file_error")
  }
  expect_identical(list(read_bytes(dbc), read_bytes(dbf)), originals)
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("link.dbc", "link.dbf", "t.dbc", "t.dbf"))
})

test_that("a hard link to the input is refused too, and a look-alike is not", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  original <- read_bytes(dbc)
  hard <- file.path(dir, "hard.dbc")
  file.link(dbc, hard)
  e <- tryCatch(dbc2dbf(dbc, hard), quillmere_error = function(e) e)
  expect_identical(e[c("message", "status")],
                   list(message = same_file_message(hard), status = -2L))
  dbf <- file.path(dir, "t.dbf")
  foreign::write.dbf(data.frame(X = 1:3), dbf)
  file.link(dbf, file.path(dir, "hard.dbf"))
  expect_error(dbf2dbc(dbf, file.path(dir, "hard.dbf")), "^Refusing to overwrite",
               class = "quillmere_error")
  expect_identical(read_bytes(dbc), original)
  expect_identical(read_bytes(hard), original)
  # A copy with the same bytes and times is another file.
  copy <- file.path(dir, "copy.dbc")
  file.copy(dbc, copy, copy.date = TRUE)
  dbc2dbf(dbc, copy)
  expect_identical(read_bytes(copy), c(dbf_header(32), charToRaw("abc")))
})

test_that("a DBF that cannot be flushed to a full device is a failure, not a success", {
  skip_on_os("windows")
  dir <- scratch_dir()
  device <- full_device(dir)
  skip_if(is.null(device), "no full device")
  dbc <- file.path(dir, "t.dbc")
  small <- lit("abc")
  large <- random_tokens(40000, seed = 11)
  # Small outputs fail only when flushed at close, with and without unused
  # input (paths to 0 and to -8); a large one fails during the run.
  cases <- list(list(small, raw(0)), list(small, raw(5000)), list(large, raw(0)))
  for (case in cases) {
    make_dbc(dbc, make_stream(case[[1]]), trailing = case[[2]])
    expect_identical(native_dbc2dbf(dbc, device),
                     list(status = 1L, message = decoder_failure(1)))
  }
  expect_error(dbc2dbf(dbc, device), class = "quillmere_error")
  # A decoder failure keeps its own status.
  make_dbc(dbc, make_stream(small)[1:4])
  expect_identical(native_dbc2dbf(dbc, device)$status, 2L)
  # A header larger than the stream's buffer fails on its own write.
  make_dbc(dbc, make_stream(small), h = 65535)
  expect_identical(native_dbc2dbf(dbc, device), list(
    status = -6L,
    message = sprintf("Error writing header to '%s': No space left on device", device)))
  # The R function writes to the device itself: a rename would replace it.
  e <- tryCatch(dbc2dbf(dbc, device), quillmere_error = function(e) e)
  expect_identical(e$message, sprintf(
    "Error writing header to '%s': No space left on device", device))
  expect_true(is_char_device(device))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), c("full", "t.dbc"))
})

test_that("a file-size limit makes the conversion fail with status 1", {
  skip_on_os("windows")
  skip_if(Sys.which("sh") == "", "no sh")
  dir <- scratch_dir()
  # A limit of 2048 bytes: the small DBF (about 3000 bytes) is written only
  # when flushed at close, the large one fails in the decoder's sink.
  cases <- list(small = lit(as.raw(rep(0:255, length.out = 3000))),
                large = random_tokens(100000, seed = 5))
  for (name in names(cases)) {
    dbc <- file.path(dir, paste0(name, ".dbc"))
    dbf <- file.path(dir, paste0(name, ".dbf"))
    make_dbc(dbc, make_stream(cases[[name]]))
    child <- dbc2dbf_in_limited_child(dbc, dbf, limit_bytes = 2048)
    expect_identical(child$exit, 0L, label = name)
    expect_identical(child$lines, c("1", decoder_failure(1)), label = name)
    expect_lte(file.size(dbf), 2048)
  }
  # The limit lived in the child only: here the same conversion succeeds.
  expect_identical(native_dbc2dbf(file.path(dir, "large.dbc"),
                                  file.path(dir, "large.dbf"))$status, 0L)
})

test_that("an unused-byte count beyond INT_MAX is reported as INT_MAX", {
  # Counting reads every byte of a sparse file of more than 2 GiB, which takes
  # seconds: run only on request.
  skip_if_not(identical(Sys.getenv("QUILLMERE_TEST_HUGE_INPUT"), "true"),
              "set QUILLMERE_TEST_HUGE_INPUT=true to count > 2 GiB of input")
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  make_dbc(dbc, make_stream(lit("abc")))
  size <- 32 + 4 + 4096 + 2^32 + 900
  con <- file(dbc, "r+b")
  seek(con, size - 1, rw = "write")
  writeBin(as.raw(1), con)
  close(con)
  expect_identical(file.size(dbc), size)
  expect_identical(native_dbc2dbf(dbc, dbf), list(
    status = -8L,
    message = "Decompression warning: 2147483647 unused bytes of input found"))
  expect_identical(read_bytes(dbf), c(dbf_header(32), charToRaw("abc")))
})
