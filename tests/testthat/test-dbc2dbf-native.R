# The .C routine itself: the status and message it stores for each outcome,
# and what each outcome leaves in the DBF file.

hex <- function(x) as.raw(strtoi(strsplit(x, " ")[[1]], 16L))

test_that("a DBC file expands to its header and records, replacing the output", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  tokens <- list(lit("Record one."), copy(11, 11), lit("x"), copy(518, 1),
                 copy(2, 3), lit("ab"), copy(3, 2))
  # The padding field is skipped, whatever it holds.
  make_dbc(dbc, make_stream(tokens), h = 33, padding = hex("DE AD BE EF"))
  writeBin(as.raw(rep(1, 5000)), dbf)
  message <- paste(rep("untouched", 29), collapse = " ")
  expect_identical(native_dbc2dbf(dbc, dbf, message),
                   list(status = 0L, message = message))
  expect_identical(read_bytes(dbf), c(dbf_header(33), expand_tokens(tokens)))
})

test_that("every valid stream header is read, coded literals included", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  cases <- list(
    list("01 06 0E 93 11 F0 0F", "abc"),
    list("00 04 C2 88 ED 05 FC 03", "abab"),
    list("01 05 0E B3 1E 02 FE 01", "abababab"),
    list("01 04 01 FF", ""),
    list("00 05 01 FF", "")
  )
  for (case in cases) {
    make_dbc(dbc, hex(case[[1]]), h = 10)
    expect_identical(native_dbc2dbf(dbc, dbf)$status, 0L, label = case[[1]])
    expect_identical(read_bytes(dbf), c(dbf_header(10), charToRaw(case[[2]])),
                     label = case[[1]])
  }
})

test_that("a header length of 0 puts the padding at 0 and the stream at 4", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  # Five zero literals are all 0 bits, so offsets 8 and 9 (stream bytes 4
  # and 5) read as H = 0.
  stream <- make_stream(lit(raw(5)))
  make_dbc(dbc, stream, header = raw(0), padding = hex("DE AD BE EF"))
  expect_identical(native_dbc2dbf(dbc, dbf)$status, 0L)
  expect_identical(read_bytes(dbf), raw(5))
})

test_that("outputs of several windows decode right, for every dictionary size", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  # Exactly one window, one byte more, and several windows with matches
  # reaching back across the ring's end.
  cases <- list(c(total = 16384, dict = 6), c(total = 16385, dict = 6),
                c(total = 50000, dict = 4), c(total = 50000, dict = 5),
                c(total = 70000, dict = 6))
  for (case in cases) {
    tokens <- random_tokens(case[["total"]], case[["dict"]], seed = case[["total"]])
    make_dbc(dbc, make_stream(tokens, dict = case[["dict"]]))
    label <- paste(case, collapse = "/")
    expect_identical(native_dbc2dbf(dbc, dbf)$status, 0L, label = label)
    expected <- c(dbf_header(32), expand_tokens(tokens))
    expect_identical(length(expected), 32L + as.integer(case[["total"]]))
    expect_identical(read_bytes(dbf), expected, label = label)
  }
})

test_that("a missing input is -1 and an existing output keeps its contents", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "missing.dbc")
  dbf <- file.path(dir, "t.dbf")
  writeLines("keep me", dbf)
  expect_identical(native_dbc2dbf(dbc, dbf), list(
    status = -1L,
    message = sprintf("Error opening input file '%s': No such file or directory", dbc)))
  expect_identical(readLines(dbf), "keep me")
})

test_that("an output that cannot be created is -2 and nothing is created", {
  skip_if(.Platform$OS.type == "windows", "Windows tells a folder named as a file by 'Permission denied'")
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  make_dbc(dbc, make_stream(lit("abc")))
  missing_dir <- file.path(dir, "no-such-dir")
  cases <- list(
    list(file.path(missing_dir, "t.dbf"), "No such file or directory"),
    list(dir, "Is a directory")
  )
  for (case in cases) {
    expect_identical(native_dbc2dbf(dbc, case[[1]]), list(
      status = -2L,
      message = sprintf("Error creating output file '%s': %s", case[[1]], case[[2]])))
  }
  expect_false(file.exists(missing_dir))
  expect_setequal(list.files(dir), "t.dbc")
})

test_that("an input too short for its header length field (-4) or its header (-5) empties the output", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  cases <- list(list(sizes = c(0, 1, 8, 9), status = -4L,
                     format = "Error reading header size from '%s': Short read/Unexpected EOF"),
                list(sizes = c(10, 31), status = -5L,
                     format = "Error reading header content from '%s': Short read/Unexpected EOF"))
  for (case in cases) {
    for (size in case$sizes) {
      writeBin(dbf_header(32)[seq_len(size)], dbc)
      writeBin(as.raw(1:100), dbf)
      expect_identical(native_dbc2dbf(dbc, dbf), list(
        status = case$status, message = sprintf(case$format, dbc)),
        label = paste(size, "bytes"))
      expect_identical(file.size(dbf), 0, label = paste(size, "bytes"))
    }
  }
})

test_that("an input path naming a directory is -4 with the system's text", {
  skip_if(.Platform$OS.type == "windows", "Windows does not open a folder as a file: -1 there")
  dir <- scratch_dir()
  input <- file.path(dir, "a-dir.dbc")
  dir.create(input)
  dbf <- file.path(dir, "t.dbf")
  expect_identical(native_dbc2dbf(input, dbf), list(
    status = -4L,
    message = sprintf("Error reading header size from '%s': Is a directory", input)))
  expect_identical(file.size(dbf), 0)
})

test_that("input ending before the stream's end code is 2, with the header copy", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  # After the header: nothing, part of the padding, the padding alone, and
  # streams cut inside their header or the end code.
  after_header <- list("", "00", "00 00 00", "00 00 00 00", "00 00 00 00 00",
                       "00 00 00 00 00 06", "00 00 00 00 00 06 01")
  for (bytes in after_header) {
    make_dbc(dbc, raw(0), padding = if (nzchar(bytes)) hex(bytes) else raw(0))
    expect_identical(native_dbc2dbf(dbc, dbf),
                     list(status = 2L, message = decoder_failure(2)), label = bytes)
    expect_identical(read_bytes(dbf), dbf_header(32), label = bytes)
  }
})

test_that("a stream cut short keeps every byte decoded before the cut", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  small <- list(lit("0123456789"), copy(300, 10), lit("tail"))
  large <- random_tokens(40000, seed = 7)
  # Cuts inside a literal, inside a match, inside the end code, and in the
  # middle of a stream of several windows.
  cases <- list(list(small, 4, "0"), list(small, 16, "0123456789"),
                list(small, length(make_stream(small)) - 1, NULL),
                list(large, length(make_stream(large)) %/% 2, NULL))
  for (case in cases) {
    tokens <- case[[1]]
    kept <- case[[2]]
    expected <- decoded_prefix(tokens, kept)
    if (!is.null(case[[3]])) expect_identical(expected, charToRaw(case[[3]]))
    make_dbc(dbc, make_stream(tokens)[seq_len(kept)])
    label <- paste("cut after", kept, "bytes")
    expect_identical(native_dbc2dbf(dbc, dbf),
                     list(status = 2L, message = decoder_failure(2)), label = label)
    expect_identical(read_bytes(dbf), c(dbf_header(32), expected), label = label)
  }
  # The last cut of the small stream lost only the end code; the large one
  # reached past the first window.
  expect_identical(decoded_prefix(small, 22), expand_tokens(small))
  expect_gt(length(decoded_prefix(large, length(make_stream(large)) %/% 2)), 16384)
})

test_that("invalid streams give the decoder's status, after the bytes decoded", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  hundred <- lit(as.raw(0:99))
  cases <- list(
    list(hex("02"), -1L, raw(0)),
    list(hex("FF 06 01 FF"), -1L, raw(0)),
    list(hex("00 03 01 FF"), -2L, raw(0)),
    list(hex("00 07"), -2L, raw(0)),
    list(hex("01 00"), -2L, raw(0)),
    # A match of length 3 at distance 2 with only one byte out.
    list(hex("00 06 C2 7E 10 F0 0F"), -3L, charToRaw("a")),
    list(make_stream(list(hundred, copy(3, 101))), -3L, as.raw(0:99)),
    list(make_stream(list(lit("ab"), copy(2, 3))), -3L, charToRaw("ab"))
  )
  for (case in cases) {
    make_dbc(dbc, case[[1]])
    label <- paste(as.character(case[[1]]), collapse = " ")
    expect_identical(native_dbc2dbf(dbc, dbf),
                     list(status = case[[2]], message = decoder_failure(case[[2]])),
                     label = label)
    expect_identical(read_bytes(dbf), c(dbf_header(32), case[[3]]), label = label)
  }
})

test_that("bytes beyond the block holding the end code are counted, those inside are not", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  tokens <- lit(as.raw(seq(0, 252, by = 3)))
  stream <- make_stream(tokens)
  expect_length(stream, 100)
  expected <- c(dbf_header(32), expand_tokens(tokens))
  message <- strrep("-", 255)
  # Extra bytes, and the unused count: the first block takes 4096 bytes of
  # stream and extra bytes alike.
  cases <- list(c(10, 0), c(4096 - 100, 0), c(4096 - 100 + 1, 1),
                c(4096 - 100 + 900, 900))
  for (case in cases) {
    make_dbc(dbc, stream, trailing = as.raw(rep(0xAB, case[1])))
    unused <- case[2]
    want <- if (unused == 0) list(status = 0L, message = message) else
      list(status = -8L, message = sprintf(
        "Decompression warning: %d unused bytes of input found", unused))
    label <- paste(case[1], "extra bytes")
    expect_identical(native_dbc2dbf(dbc, dbf, message), want, label = label)
    expect_identical(read_bytes(dbf), expected, label = label)
  }
  expect_identical(file.size(dbc) - (32 + 4 + 4096), 900)
})

test_that("a stream of several blocks leaves only what follows its last block", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  dbf <- file.path(dir, "t.dbf")
  set.seed(3)
  tokens <- list(lit(as.raw(sample(0:255, 5000, TRUE))), copy(500, 4096))
  stream <- make_stream(tokens)
  # The stream takes two blocks: seven bytes lie beyond the second.
  expect_gt(length(stream), 4096)
  expect_lt(length(stream), 8192)
  make_dbc(dbc, stream, trailing = raw(8192 - length(stream) + 7))
  expect_identical(native_dbc2dbf(dbc, dbf), list(
    status = -8L, message = "Decompression warning: 7 unused bytes of input found"))
  expect_identical(read_bytes(dbf), c(dbf_header(32), expand_tokens(tokens)))
})

test_that("paths with percent signs are used and quoted unchanged", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "100%s %d %n %% in.dbc")
  dbf <- file.path(dir, "100%s %d %n %% out.dbf")
  expect_identical(native_dbc2dbf(dbc, dbf)$message,
                   sprintf("Error opening input file '%s': No such file or directory", dbc))
  make_dbc(dbc, make_stream(lit("abc")))
  expect_identical(native_dbc2dbf(dbc, dbf)$status, 0L)
  expect_identical(read_bytes(dbf), c(dbf_header(32), charToRaw("abc")))
  skip_if(.Platform$OS.type == "windows", "Windows tells a file used as a folder by 'No such file or directory'")
  expect_identical(native_dbc2dbf(dbc, file.path(dbf, "x"))$message,
                   sprintf("Error creating output file '%s': Not a directory",
                           file.path(dbf, "x")))
})

test_that("messages are cut after 254 characters", {
  dir <- scratch_dir()
  # A missing path of exactly n characters, in components of at most 200.
  missing_path <- function(n) {
    base <- file.path(dir, "missing")
    left <- n - nchar(base)
    parts <- character(0)
    while (left > 0) {
      k <- min(left - 1, 200)
      parts <- c(parts, strrep("p", k))
      left <- left - k - 1
    }
    do.call(file.path, as.list(c(base, parts)))
  }
  # The message is 54 characters longer than the path.
  for (n in c(199, 200, 201, 450)) {
    path <- missing_path(n)
    expect_identical(nchar(path), as.integer(n))
    full <- sprintf("Error opening input file '%s': No such file or directory", path)
    got <- native_dbc2dbf(path, file.path(dir, "t.dbf"))
    expect_identical(got$status, -1L)
    expect_identical(got$message, substr(full, 1, 254), label = paste("path of", n))
  }
})

test_that("R refuses arguments of the wrong type before the .C routine runs", {
  dir <- scratch_dir()
  dbc <- make_dbc(file.path(dir, "t.dbc"), make_stream(lit("abc")))
  out <- file.path(dir, "t.dbf")
  bad <- list(list(1, out, 0L, blank_message), list(dbc, 2L, 0L, blank_message),
              list(dbc, out, 0, blank_message), list(dbc, out, "0", blank_message),
              list(dbc, out, 0L, 255))
  for (args in bad) {
    expect_error(do.call(.C, c(list("dbc2dbf"), args, PACKAGE = "quillmere")),
                 "type", label = deparse(args))
  }
  expect_false(file.exists(out))
  expect_identical(native_dbc2dbf(dbc, out)$status, 0L)
})
