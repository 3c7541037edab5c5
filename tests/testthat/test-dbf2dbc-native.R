# The .Call routine dbf2dbc itself: its results, each R error of its failure
# table, and the files each path leaves behind.

# A DBF-shaped file: `header_length` at offsets 8 and 9 (little-endian), the
# rest filler, `total` bytes in all.
write_raw_dbf <- function(path, header_length, total) {
  bytes <- as.raw((seq_len(total) * 13 + 1) %% 256)
  if (total >= 10) {
    bytes[9] <- as.raw(header_length %% 256)
    bytes[10] <- as.raw(header_length %/% 256)
  }
  writeBin(bytes, path)
  bytes
}

empty_stream <- as.raw(c(0x00, 0x06, 0x01, 0xFF))

test_that("a header-only DBF gives the header, zero padding and the empty stream", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "h.dbf")
  for (h in c(10, 32, 65535)) {
    header <- write_raw_dbf(dbf, h, h)
    dbc <- round_trip(dbf, dir)
    expect_identical(read_bytes(dbc), c(header, raw(4), empty_stream), label = h)
  }
})

test_that("a 9-byte header comes back: its high byte is read from the padding", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  original <- write_raw_dbf(dbf, 9, 700)
  dbc <- round_trip(dbf, dir)
  expect_identical(read_bytes(dbc)[1:13], c(original[1:9], raw(4)))
})

test_that("the DBC holds the header copy and the stream of the records", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  dbc <- file.path(dir, "t.dbc")
  header <- dbf_header(40)
  writeBin(c(header, charToRaw("abc")), dbf)
  expect_identical(native_dbf2dbc(dbf, dbc), TRUE)
  # Three plain literals: the stream worked out for "abc".
  expect_identical(read_bytes(dbc), c(header, raw(4), as.raw(c(
    0x00, 0x06, 0xC2, 0x88, 0x19, 0x0B, 0xF8, 0x07))))
})

test_that("each failure before the stream has its message and leaves its file", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "out.dbc")
  dbf <- file.path(dir, "in.dbf")
  # input size, header length, message, what the DBC holds afterwards
  cases <- list(
    list(0, 0, sprintf("Could not read DBF header size from %s", dbf), raw(0)),
    list(9, 0, sprintf("Could not read DBF header size from %s", dbf), raw(0)),
    list(10, 0, "DBF header size 0 is below 9 bytes, too short to be stored in a DBC file", raw(0)),
    list(300, 8, "DBF header size 8 is below 9 bytes, too short to be stored in a DBC file", raw(0)),
    list(10, 11, "Failed to read DBF header", raw(0)),
    list(5000, 65535, "Failed to read DBF header", raw(0))
  )
  for (case in cases) {
    label <- sprintf("%d bytes, H = %d", case[[1]], case[[2]])
    writeBin(as.raw(1:3), dbc) # an old file there is emptied
    original <- write_raw_dbf(dbf, case[[2]], case[[1]])
    expect_identical(native_dbf2dbc(dbf, dbc), case[[3]], label = label)
    expect_identical(read_bytes(dbc), case[[4]], label = label)
    expect_identical(read_bytes(dbf), original, label = label)
  }
  # A directory opens but cannot be read.
  skip_if(.Platform$OS.type == "windows", "Windows does not open a folder as a file")
  expect_identical(native_dbf2dbc(dir, dbc),
                   sprintf("Could not read DBF header size from %s", dir))
})

test_that("failures to open leave the output alone", {
  dir <- scratch_dir()
  dbc <- file.path(dir, "out.dbc")
  missing <- file.path(dir, "missing.dbf")
  expect_identical(native_dbf2dbc(missing, dbc),
                   sprintf("Could not open input file %s", missing))
  expect_false(file.exists(dbc))
  writeBin(as.raw(1:3), dbc)
  expect_identical(native_dbf2dbc(missing, dbc),
                   sprintf("Could not open input file %s", missing))
  expect_identical(read_bytes(dbc), as.raw(1:3))

  dbf <- file.path(dir, "in.dbf")
  write_raw_dbf(dbf, 32, 100)
  nowhere <- file.path(dir, "no", "such", "dir.dbc")
  expect_identical(native_dbf2dbc(dbf, nowhere),
                   sprintf("Could not open output file %s", nowhere))
  # Percent signs in a path are quoted as they are.
  odd <- file.path(dir, "100%s%d%n.dbf")
  expect_identical(native_dbf2dbc(odd, dbc), sprintf("Could not open input file %s", odd))
})

test_that("an output naming the input is refused and the DBF stays intact", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  original <- write_raw_dbf(dbf, 32, 5000)
  skip_if_not(suppressWarnings(file.symlink(dbf, file.path(dir, "link.dbc"))),
              "symbolic links cannot be made here (Windows grants it to few users)")
  file.link(dbf, file.path(dir, "hard.dbc"))
  for (output in c(dbf, file.path(dir, ".", "t.dbf"), file.path(dir, "link.dbc"),
                   file.path(dir, "hard.dbc"))) {
    expect_identical(native_dbf2dbc(dbf, output), sprintf(
      "Refusing to overwrite the input file with the output file %s", output),
      label = output)
    expect_identical(read_bytes(dbf), original, label = output)
  }
})

test_that("arguments that are not character vectors with a first string are refused", {
  message <- "Argument %s must be a character vector whose first string is not NA"
  bad <- list(NULL, 1, character(0), NA_character_, list("a"), factor("a"))
  for (x in bad) {
    expect_identical(native_dbf2dbc(x, "out.dbc"), sprintf(message, "input_path"),
                     label = deparse(x))
    expect_identical(native_dbf2dbc("in.dbf", x), sprintf(message, "output_path"),
                     label = deparse(x))
  }
  expect_false(file.exists("out.dbc"))
})

test_that("a full device fails the compression and is not removed", {
  skip_on_os("windows")
  dir <- scratch_dir()
  device <- full_device(dir)
  skip_if(is.null(device), "no full device")
  dbf <- file.path(dir, "t.dbf")
  failed <- "Compression failed with error code 2"
  # Small: everything sits in the stream's buffer until it is closed.
  # Large: the codec's sink fails. Where the header or padding write fails
  # depends on the 4096-byte buffer of the C library's streams.
  cases <- list(
    list(32, 200, failed),
    list(32, 300000, failed),
    list(4094, 5000, "Failed to write DBC padding"),
    list(65535, 70000, "Failed to write DBC header")
  )
  for (case in cases) {
    write_raw_dbf(dbf, case[[1]], case[[2]])
    expect_identical(native_dbf2dbc(dbf, device), case[[3]], label = case[[2]])
    expect_true(is_char_device(device), label = case[[2]])
  }
})

test_that("a file-size limit fails the compression and removes the DBC", {
  skip_on_os("windows")
  skip_if(Sys.which("sh") == "", "no sh")
  dir <- scratch_dir()
  # A limit of 4096 bytes, the size of a stream's buffer: the small DBC
  # (about 1700 bytes) is written whole at close; the middle one (about 5700
  # bytes) fills one buffer, written in full, and fails only when the rest is
  # flushed at close; the large one fails in the codec's sink.
  sizes <- c(small = 1500, middle = 5000, large = 200000)
  set.seed(7)
  for (name in names(sizes)) {
    dbf <- file.path(dir, paste0(name, ".dbf"))
    dbc <- file.path(dir, paste0(name, ".dbc"))
    writeBin(c(dbf_header(32), as.raw(sample.int(256, sizes[[name]], TRUE) - 1L)), dbf)
    child <- dbf2dbc_in_limited_child(dbf, dbc, limit_bytes = 4096)
    expect_identical(child$exit, 0L, label = name)
    if (name == "small") {
      expect_identical(child$lines, "TRUE")
      expect_identical(native_dbc2dbf(dbc, file.path(dir, "back.dbf"))$status, 0L)
      expect_identical(read_bytes(file.path(dir, "back.dbf")), read_bytes(dbf))
    } else {
      expect_identical(child$lines, "Compression failed with error code 2", label = name)
      expect_false(file.exists(dbc), label = name)
    }
  }
  # The limit lived in the child only.
  expect_identical(native_dbf2dbc(file.path(dir, "large.dbf"),
                                  file.path(dir, "large.dbc")), TRUE)

  # Through a symbolic link the link is the user's and stays; the file
  # behind it is emptied, so that no partial DBC remains.
  target <- file.path(dir, "target.dbc")
  link <- file.path(dir, "link.dbc")
  writeBin(as.raw(1:10), target)
  file.symlink(target, link)
  child <- dbf2dbc_in_limited_child(file.path(dir, "large.dbf"), link,
                                    limit_bytes = 4096)
  expect_identical(child$lines, "Compression failed with error code 2")
  expect_identical(Sys.readlink(link), target)
  expect_identical(file.size(target), 0)
})
