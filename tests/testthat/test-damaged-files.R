# Files as downloads and disks leave them: cut short, with flipped bytes, or
# not DBC or DBF files at all. Every call must end in a status of the table
# (or a clean R error), never a crash or a hang, and leave what it should.

known_statuses <- c(0L, -(1:9), 1L, 2L)

# A DBC of a few MB from fake records, and the DBF it holds.
damaged_fixture <- function(dir) {
  dbf <- file.path(dir, "records.dbf")
  foreign::write.dbf(fake_health_records(40000, seed = 21L), dbf)
  dbc <- file.path(dir, "records.dbc")
  expect_identical(native_dbf2dbc(dbf, dbc), TRUE)
  list(dbf = read_bytes(dbf), dbc = read_bytes(dbc))
}

test_that("a real DBC cut anywhere gives a known status and a prefix of the DBF", {
  skip_if_not_installed("foreign")
  dir <- scratch_dir()
  fixture <- damaged_fixture(dir)
  dbc <- fixture$dbc
  h <- as.integer(dbc[9]) + 256L * as.integer(dbc[10])
  set.seed(5)
  cuts <- sort(unique(c(0:12, h - 1L, h, h + 1:6, h + 4L + 0:40,
                        sample(seq_len(length(dbc) - 1L), 150),
                        length(dbc) - 0:3)))
  cut_path <- file.path(dir, "cut.dbc")
  out <- file.path(dir, "cut.dbf")
  for (keep in cuts) {
    writeBin(dbc[seq_len(keep)], cut_path)
    result <- native_dbc2dbf(cut_path, out)
    expect_true(result$status %in% known_statuses, label = paste("cut at", keep))
    left <- read_bytes(out)
    # Whatever was written is the start of the true DBF.
    expect_true(identical(left, fixture$dbf[seq_along(left)]),
                label = paste("the DBF left by a cut at", keep))
    if (keep < 10L) expect_identical(result$status, -4L)
    if (keep >= 10L && keep < h) expect_identical(result$status, -5L)
    if (keep >= h + 4L && keep < length(dbc) - 3L) {
      # The stream lost its end: the decoder ran out of input.
      expect_identical(result$status, 2L, label = paste("cut at", keep))
    }
  }
  writeBin(dbc, cut_path)
  expect_identical(native_dbc2dbf(cut_path, out)$status, 0L)
  expect_true(identical(read_bytes(out), fixture$dbf))
})

test_that("a real DBC with flipped bytes gives a known status and keeps its header", {
  skip_if_not_installed("foreign")
  dir <- scratch_dir()
  fixture <- damaged_fixture(dir)
  dbc <- fixture$dbc
  h <- as.integer(dbc[9]) + 256L * as.integer(dbc[10])
  set.seed(9)
  flipped_path <- file.path(dir, "flipped.dbc")
  out <- file.path(dir, "flipped.dbf")
  seen <- integer(0)
  for (variant in 1:200) {
    damaged <- dbc
    # One to eight bytes of the stream, the first two (the stream's
    # header) now and then.
    where <- sample((h + 5L):length(dbc), sample(1:8, 1))
    if (variant %% 10 == 0) where <- c(where, h + 5L + sample(0:1, 1))
    damaged[where] <- as.raw(bitwXor(as.integer(damaged[where]), sample(1:255, length(where), TRUE)))
    writeBin(damaged, flipped_path)
    result <- native_dbc2dbf(flipped_path, out)
    expect_true(result$status %in% known_statuses, label = paste("variant", variant))
    expect_true(identical(read_bytes(out)[seq_len(h)], dbc[seq_len(h)]),
                label = paste("header copy of variant", variant))
    seen <- c(seen, result$status)
  }
  # The damage was real: most variants fail somewhere in the stream.
  expect_true(any(seen != 0L))
})

test_that("inputs that are not DBC or DBF files fail cleanly in both directions", {
  dir <- scratch_dir()
  folder <- file.path(dir, "a folder")
  dir.create(folder)
  inputs <- list(
    empty = raw(0),
    nine_bytes = as.raw(c(3, 1:8)),
    ten_bytes = as.raw(c(3, 1:7, 32, 0)),
    huge_header = c(as.raw(c(3, 1:7)), as.raw(c(0xFF, 0xFF)), as.raw(rep(0x20, 300)))
  )
  dbc_status <- c(empty = -4L, nine_bytes = -4L, ten_bytes = -5L, huge_header = -5L)
  dbf_error <- c(empty = "Could not read DBF header size",
                 nine_bytes = "Could not read DBF header size",
                 ten_bytes = "Failed to read DBF header",
                 huge_header = "Failed to read DBF header")
  for (name in names(inputs)) {
    path <- file.path(dir, paste0(name, ".bin"))
    writeBin(inputs[[name]], path)
    expect_identical(native_dbc2dbf(path, file.path(dir, "out.dbf"))$status,
                     dbc_status[[name]], label = name)
    expect_match(native_dbf2dbc(path, file.path(dir, "out.dbc")), dbf_error[[name]],
                 fixed = TRUE, label = name)
  }
  expect_identical(native_dbc2dbf(folder, file.path(dir, "out.dbf"))$status, -4L)
  expect_match(native_dbf2dbc(folder, file.path(dir, "out.dbc")),
               "Could not read DBF header size", fixed = TRUE)
  expect_true(dir.exists(folder))
  # The R functions turn every one of these into a quillmere_error.
  expect_error(dbc2dbf(file.path(dir, "empty.bin"), file.path(dir, "r.dbf")),
               class = "quillmere_error")
  expect_error(dbf2dbc(folder, file.path(dir, "r.dbc")), class = "quillmere_error")
})

test_that("a flipped byte that the stream hides is caught by the size its header promises", {
  skip_if_not_installed("foreign")
  dir <- scratch_dir()
  fixture <- damaged_fixture(dir)
  dbc <- fixture$dbc
  h <- as.integer(dbc[9]) + 256L * as.integer(dbc[10])
  flipped <- file.path(dir, "flipped.dbc")
  out <- file.path(dir, "flipped.dbf")
  set.seed(13)
  hidden <- 0L
  for (variant in 1:150) {
    damaged <- dbc
    at <- sample((h + 7L):(length(dbc) - 2L), 1L)
    damaged[at] <- as.raw(bitwXor(as.integer(damaged[at]), bitwShiftL(1L, sample(0:7, 1L))))
    writeBin(damaged, flipped)
    # Only what the routine takes for a good stream of another length.
    if (native_dbc2dbf(flipped, out)$status != 0L) next
    if (file.size(out) == length(fixture$dbf)) next
    hidden <- hidden + 1L
    caught <- tryCatch(dbc2dbf(flipped, out), quillmere_size_warning = function(w) "warning",
                       quillmere_oversized_error = function(e) "error")
    expect_true(caught %in% c("warning", "error"), label = paste("variant", variant))
  }
  # The damage was real: some flips pass the decoder unseen.
  expect_gt(hidden, 0L)
})
