# dbc2dbf() (and dbf2dbc() where they share it): what the conversions make
# of their inputs (files that are not regular files, expansions that do
# not match their headers, bytes left after the stream, file names that are
# not text, files that look alike); argument checks, `~` expansion, and how
# native outcomes reach the caller as a result, a warning or an error.

# The 65-byte header of a table of `records` records of one 9-byte text
# field (records of 10 bytes), as a DBF writer makes it.
table_header <- function(dir, records) {
  path <- file.path(dir, "header.dbf")
  make_dbf(path, dbf_fields("NAME", "C", 9L), list(character()), records = records, n = 0L,
           end_byte = FALSE)
  on.exit(unlink(path))
  read_bytes(path)
}

test_that("FIFOs and devices are refused before they are opened, in every direction", {
  skip_on_os("windows")
  dir <- scratch_dir()
  fifo <- file.path(dir, "pipe.dbc")
  skip_if(system2("mkfifo", shQuote(fifo)) != 0L, "no mkfifo")
  cases <- list(list(dbc2dbf, fifo, "Cannot read '%s': it is not a regular file"),
                list(dbf2dbc, "/dev/urandom", "Cannot read '%s': it is not a regular file"),
                list(dbc2dbf, "/dev/zero", "Cannot read '%s': it is not a regular file"),
                list(dbc2parquet, fifo, "Cannot read '%s': it is not a regular file"),
                list(read_dbc, fifo, "Cannot read '%s': it is not a regular file"))
  took <- system.time(for (case in cases) {
    if (identical(case[[1]], dbc2parquet)) skip_if_not_installed("nanoparquet")
    args <- list(case[[2]])
    if (!identical(case[[1]], read_dbc)) args <- c(args, file.path(dir, "out"))
    e <- tryCatch(do.call(case[[1]], args), quillmere_error = function(e) e)
    expect_s3_class(e, c("quillmere_not_regular_error", "quillmere_unreadable_error"))
    expect_identical(substr(conditionMessage(e), 1L, nchar(sprintf(case[[3]], case[[2]]))),
                     sprintf(case[[3]], case[[2]]))
    expect_identical(e$input, case[[2]])
  })[["elapsed"]]
  expect_lt(took, 20)
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), "pipe.dbc")
})

test_that("an expansion is held to the caller's limit, not to its header's count", {
  dir <- scratch_dir()
  # A header of no records, and a stream that runs on for 1.5 MB: copies
  # of 518 bytes, each a few bits.
  bomb <- make_dbc(file.path(dir, "bomb.dbc"),
                   make_stream(c(list(lit("x")), rep(list(copy(518, 1)), 3000))),
                   header = table_header(dir, 0))
  dbf <- file.path(dir, "bomb.dbf")
  writeBin(as.raw(1:4), dbf)
  # The limit as an argument, and as an option.
  stopped <- list(tryCatch(dbc2dbf(bomb, dbf, max_size = 1e5), quillmere_error = identity))
  old <- options(quillmere.max_size = 1e5)
  stopped[[2]] <- tryCatch(dbc2dbf(bomb, dbf), quillmere_error = identity)
  options(old)
  for (e in stopped) {
    expect_s3_class(e, "quillmere_oversized_error")
    expect_identical(conditionMessage(e), sprintf(paste(
      "The compressed data of '%s' expands past the 100000 bytes that `max_size` allows:",
      "the expansion was stopped"), bomb))
    expect_identical(e[c("status", "path")], list(status = NA_integer_, path = bomb))
    expect_identical(read_bytes(dbf), as.raw(1:4))
    expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)), c("bomb.dbc", "bomb.dbf"))
  }
  # Without a limit it is expanded whole, its size said.
  w <- tryCatch(dbc2dbf(bomb, dbf), warning = function(w) w)
  expect_s3_class(w, "quillmere_size_warning")
  expect_identical(file.size(dbf), 65 + 1 + 3000 * 518)
  expect_error(dbc2dbf(bomb, dbf, max_size = -1), "`max_size` must be a number of bytes",
               class = "quillmere_argument_error")
  # The .C routine keeps its own behaviour: it expands everything.
  expect_identical(native_dbc2dbf(bomb, dbf)$status, 0L)
  expect_identical(file.size(dbf), 65 + 1 + 3000 * 518)
})

test_that("an expansion of another size than its header promises completes with a warning", {
  dir <- scratch_dir()
  header <- table_header(dir, 2)
  records <- " abcdefghi jklmnopqr"
  dbf <- file.path(dir, "t.dbf")
  # Exact, and without the end byte (which many writers leave out): no warning.
  for (content in c(paste0(records, "\x1a"), records)) {
    dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit(content)), header = header)
    expect_silent(dbc2dbf(dbc, dbf))
    expect_identical(read_bytes(dbf), c(header, charToRaw(content)))
  }
  # Bytes after the end byte, more records, fewer, and records out of
  # place: the output is kept, both sizes said, and what differs.
  cases <- list(
    list(paste0(records, "\x1aextra"), ": 5 bytes follow the end byte after the records"),
    list(paste0(records, " stuvwxyz0\x1a"), ": its data holds 3 records"),
    list(substr(records, 1, 10), ": its data holds 1 of the 2 records: the data may be damaged"),
    list(substr(records, 1, 14), paste(
      ": that is 1 whole record and 4 bytes: some records are out of place,",
      "or the last is cut short: the data may be damaged")),
    list(paste0("x", records), paste(
      ": that is 2 whole records and 1 byte: some records are out of place (from record 1",
      "at the latest, the first whose flag byte is neither a space nor '*'), or the last is",
      "cut short: the data may be damaged"))
  )
  for (case in cases) {
    content <- case[[1]]
    dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit(content)), header = header)
    w <- tryCatch(dbc2dbf(dbc, dbf), warning = function(w) w)
    expect_s3_class(w, c("quillmere_size_warning", "quillmere_warning"))
    expect_identical(conditionMessage(w), sprintf(paste0(
      "'%s' expands to %d bytes, but its header promises 86 (a header of 65 bytes, 2 records ",
      "of 10 bytes and the end byte)%s"), dbc, 65L + nchar(content), case[[2]]))
    expect_identical(w$status, 0L)
    expect_identical(read_bytes(dbf), c(header, charToRaw(content)))
  }
  # With unused bytes too: both warnings in one condition, status -8.
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit(substr(records, 1, 14))),
                  header = header, trailing = raw(5000))
  w <- tryCatch(dbc2dbf(dbc, dbf), warning = function(w) w)
  expect_true(all(c("quillmere_size_warning", "quillmere_unused_bytes_warning") %in% class(w)))
  expect_identical(w$status, -8L)
  expect_match(conditionMessage(w), "unused bytes of input.*\n.*expands to 79 bytes")
})

test_that("unused bytes are counted exactly in 64 bits from the file's size", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  # A sparse file of more than 4 GiB: reading the rest would take a while.
  size <- 32 + 4 + 4096 + 2^32 + 900
  con <- file(dbc, "r+b")
  seek(con, size - 1, rw = "write")
  writeBin(as.raw(1), con)
  close(con)
  skip_if(file.size(dbc) != size, "no large sparse files here")
  took <- system.time(w <- tryCatch(dbc2dbf(dbc, file.path(dir, "t.dbf")),
                                    warning = function(w) w))[["elapsed"]]
  expect_identical(conditionMessage(w), sprintf(
    "Decompression warning: 4294968196 unused bytes of input found in '%s'", dbc))
  expect_s3_class(w, "quillmere_unused_bytes_warning")
  expect_lt(took, 10)
})

test_that("file names are passed as the bytes R holds, text or not", {
  skip_on_os("windows")
  skip_if_not(l10n_info()[["UTF-8"]], "needs a UTF-8 session to hold a name that is not UTF-8")
  dir <- scratch_dir()
  sample <- system.file("extdata", "sample.dbc", package = "quillmere")
  name <- paste0(dir, "/raw\xe9.dbc")
  expect_false(validUTF8(name))
  expect_true(file.copy(sample, name))
  expect_true(file.exists(name))
  dbf <- paste0(dir, "/raw\xe9.dbf")
  dbc2dbf(name, dbf)
  expect_true(file.exists(dbf))
  again <- paste0(dir, "/b\xe9.dbc")
  dbf2dbc(dbf, again)
  expect_identical(unname(tools::md5sum(again)), unname(tools::md5sum(sample)))
  expect_identical(nrow(read_dbc(name)), nrow(read_dbc(sample)))
  # A name marked as Latin-1 is converted for the file system, as before.
  marked <- paste0(dir, "/caf\xe9.dbc")
  Encoding(marked) <- "latin1"
  dbc2dbf(sample, marked)
  expect_true(file.exists(enc2utf8(marked)))
})

test_that("two distinct files alike in size and times are not taken for one", {
  skip_on_os("windows")
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  copy <- file.path(dir, "copy.dbc")
  file.copy(dbc, copy)
  # As a file system with 1-second times shows two files written at once.
  system2("touch", c("-d", shQuote("2024-01-02 03:04:05"), shQuote(dbc), shQuote(copy)))
  info <- file.info(c(dbc, copy))
  expect_identical(info$size[[1]], info$size[[2]])
  expect_identical(info$mtime[[1]], info$mtime[[2]])
  dbc2dbf(dbc, copy)
  expect_identical(read_bytes(copy), c(dbf_header(32), charToRaw("abc")))
  # Two outputs that are one file through a hard link are refused up front.
  file.link(copy, file.path(dir, "hard.dbf"))
  expect_error(dbc2dbf(c(dbc, dbc), file.path(dir, c("copy.dbc", "hard.dbf"))),
               "names one file twice", class = "quillmere_argument_error")
})

catch_condition <- function(expr) {
  tryCatch(expr, quillmere_error = function(e) e,
           quillmere_warning = function(w) w)
}

test_that("success returns the output path invisibly", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  tokens <- list(lit("name,age;"), copy(27, 9))
  make_dbc(dbc, make_stream(tokens))
  expect_invisible(result <- dbc2dbf(dbc, dbf))
  expect_identical(result, dbf)
  expect_identical(read_bytes(dbf), c(dbf_header(32), expand_tokens(tokens)))
})

test_that("unused input gives a quillmere_warning and still returns the path", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  tokens <- lit(as.raw(seq(0, 252, by = 3)))
  make_dbc(dbc, make_stream(tokens), trailing = raw(4896))
  expect_warning(result <- dbc2dbf(dbc, dbf), class = "quillmere_warning")
  expect_identical(result, dbf)
  expect_identical(read_bytes(dbf), c(dbf_header(32), expand_tokens(tokens)))

  w <- catch_condition(dbc2dbf(dbc, dbf))
  expect_s3_class(w, c("quillmere_unused_bytes_warning", "quillmere_warning", "warning",
                       "condition"), exact = TRUE)
  expect_identical(conditionMessage(w), sprintf(
    "Decompression warning: 900 unused bytes of input found in '%s'", dbc))
  expect_identical(w[c("status", "kind", "input", "output", "path", "system")],
                   list(status = -8L, kind = "unused_bytes", input = dbc, output = dbf,
                        path = dbc, system = NA_character_))
  expect_identical(w$results, data.frame(
    input = dbc, output = dbf, status = -8L, kind = "unused_bytes",
    message = conditionMessage(w), path = dbc, system = NA_character_,
    input_bytes = file.size(dbc), output_bytes = file.size(dbf)))
})

test_that("failures raise a quillmere_error carrying status, input and output", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  missing <- file.path(dir, "missing.dbc")
  bad_dict <- make_dbc(file.path(dir, "dict.dbc"), as.raw(c(0, 9)))
  cut <- make_dbc(file.path(dir, "cut.dbc"), make_stream(lit("abc"))[1:3])
  a_dir <- file.path(dir, "a-dir")
  dir.create(a_dir)
  skip_if(.Platform$OS.type == "windows", "Windows does not open a folder as a file")
  # The statuses -1 and -2 mean two things each: the kinds tell them apart.
  cases <- list(
    list(missing, -1L, "missing", "unreadable", "No such file or directory", sprintf(
      "Error opening input file '%s': No such file or directory", missing)),
    list(a_dir, NA_integer_, "not_regular", "unreadable", NA_character_, sprintf(
      "Cannot read '%s': it is a directory", a_dir)),
    list(bad_dict, -2L, "corrupt", NULL, NA_character_,
         sprintf("%s in '%s'", decoder_failure(-2), bad_dict)),
    list(cut, 2L, "truncated", NULL, NA_character_,
         sprintf("%s in '%s'", decoder_failure(2), cut))
  )
  for (case in cases) {
    e <- catch_condition(dbc2dbf(case[[1]], dbf))
    expect_s3_class(e, c(sprintf("quillmere_%s_error", c(case[[3]], case[[4]])),
                         "quillmere_error", "error", "condition"), exact = TRUE)
    expect_identical(conditionMessage(e), case[[6]])
    expect_identical(e[c("status", "kind", "input", "output", "path", "system")],
                     list(status = case[[2]], kind = case[[3]], input = case[[1]],
                          output = dbf, path = case[[1]], system = case[[5]]))
    expect_identical(e$results[c("status", "kind", "message", "output_bytes")],
                     data.frame(status = case[[2]], kind = case[[3]], message = case[[6]],
                                output_bytes = NA_real_))
  }
  expect_error(dbc2dbf(missing, dbf), class = "quillmere_error")
})

test_that("paths must be non-empty strings, checked before any file is touched", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  dbf <- file.path(dir, "t.dbf")
  bad <- list(
    list(NULL, "must be a character vector of file paths, not NULL."),
    list(NA, "must be a character vector of file paths, not NA."),
    list(character(0), "must be a character vector of file paths, not a character vector of length 0."),
    list(1, "must be a character vector of file paths, not a double vector of length 1."),
    list(NA_character_, "must hold file paths, but element 1 is NA."),
    list("", "must hold file paths, but element 1 is an empty string."),
    list(c(dbc, NA), "must hold file paths, but element 2 is NA.")
  )
  for (case in bad) {
    expect_error(dbc2dbf(case[[1]], dbf), paste("`input`", case[[2]]), fixed = TRUE)
    expect_error(dbc2dbf(dbc, case[[1]]), paste("`output`", case[[2]]), fixed = TRUE)
  }
  expect_false(file.exists(dbf))
})

test_that("`~` is expanded in both paths", {
  home <- scratch_dir()
  old_home <- Sys.getenv("HOME", unset = NA)
  on.exit(if (is.na(old_home)) Sys.unsetenv("HOME") else Sys.setenv(HOME = old_home),
          add = TRUE)
  Sys.setenv(HOME = home)
  make_dbc(file.path(home, "t.dbc"), make_stream(lit("abc")))
  expect_identical(dbc2dbf("~/t.dbc", "~/t.dbf"), file.path(home, "t.dbf"))
  expect_identical(read_bytes(file.path(home, "t.dbf")),
                   c(dbf_header(32), charToRaw("abc")))
  e <- catch_condition(dbc2dbf("~/none.dbc", "~/t.dbf"))
  expect_identical(e$input, file.path(home, "none.dbc"))
  expect_identical(e$output, file.path(home, "t.dbf"))
})
