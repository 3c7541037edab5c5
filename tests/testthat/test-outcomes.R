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

# The kind of what a function said of a file ("done" when it said nothing
# of the data, "size" over any other warning, as dbc2dbf() ranks them), and
# whether it handed on values.
verdict_of <- function(call) {
  kinds <- character()
  values <- FALSE
  error <- tryCatch(withCallingHandlers({
    call()
    values <- TRUE
    NULL
  }, warning = function(w) {
    kinds <<- c(kinds, setdiff(w$kind, c("values", "code_page")))
    invokeRestart("muffleWarning")
  }), quillmere_error = function(e) e$kind)
  kind <- if (!is.null(error)) error else if ("size" %in% kinds) "size" else c(kinds, "done")[[1L]]
  list(kind = kind, values = values)
}

test_that("every function gives a damaged file the same verdict", {
  skip_if_not_installed("foreign")
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  foreign::write.dbf(fake_health_records(5000, seed = 8L), dbf)
  dbc <- file.path(dir, "t.dbc")
  dbf2dbc(dbf, dbc)
  good <- read_bytes(dbc)
  h <- dbc_info(dbc)$header_length
  count <- function(n) as.raw((n %/% 256^(0:3)) %% 256)
  flip <- function(at, by) {
    bytes <- good
    bytes[at] <- as.raw(bitwXor(as.integer(bytes[at]), by))
    bytes
  }
  set.seed(24)
  at <- sort(sample((h + 7L):(length(good) - 2L), 40L))
  cases <- c(
    lapply(seq_along(at), function(i) flip(at[[i]], sample(1:255, 1L))),
    list(replace(good, 5:8, count(5001)), replace(good, 5:8, count(4999)),
         replace(good, 5:8, count(0)), good[-length(good)], c(good, raw(5000)))
  )
  seen <- character()
  for (i in seq_along(cases)) {
    f <- file.path(dir, "f.dbc")
    writeBin(cases[[i]], f)
    expanded <- verdict_of(function() dbc2dbf(f, file.path(dir, "f.dbf")))
    label <- sprintf("case %d (%s)", i, expanded$kind)
    verdicts <- list(
      read_dbc = verdict_of(function() read_dbc(f)),
      chunked = verdict_of(function() read_dbc_chunked(f, function(x, pos) NULL)),
      dbc_info = verdict_of(function() dbc_info(f, count = TRUE))
    )
    if (requireNamespace("nanoparquet", quietly = TRUE)) {
      verdicts$dbc2parquet <- verdict_of(function() dbc2parquet(f, file.path(dir, "f.parquet")))
    }
    for (name in names(verdicts)) {
      expect_identical(verdicts[[name]]$kind, expanded$kind, label = paste(name, label))
    }
    # Records out of place, or fewer than promised, are never values.
    if (expanded$kind == "size" && verdicts$read_dbc$values) {
      msg <- tryCatch(dbc2dbf(f, file.path(dir, "f.dbf")), warning = conditionMessage)
      expect_match(msg, "its data holds [0-9]+ records$|follow the end byte", label = label)
    }
    seen <- c(seen, expanded$kind)
  }
  # The damage was of every kind.
  expect_true(all(c("done", "size", "truncated", "unused_bytes") %in% seen), label = toString(seen))
})

test_that("a file that is no table at all is said to be none, by every function", {
  dir <- scratch_dir()
  pages <- list(
    html = list(charToRaw("<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head></html>\n"),
                "it begins with `<!DOCTYPE html>`"),
    json = list(charToRaw("{\"error\": \"not found\", \"status\": 404}"),
                "it begins with `{\"error\": \"not found\", \"...`"),
    empty = list(raw(0), "it is empty"),
    zeros = list(raw(4096), "it begins with `<00><00><00>")
  )
  calls <- list(
    read_dbc = function(f) read_dbc(f), read_dbf = function(f) read_dbf(f),
    chunked = function(f) read_dbc_chunked(f, identity), dbc_info = function(f) dbc_info(f),
    dbc2dbf = function(f) dbc2dbf(f, file.path(dir, "out.dbf")),
    dbf2dbc = function(f) dbf2dbc(f, file.path(dir, "out.dbc")),
    dbc2parquet = function(f) dbc2parquet(f, file.path(dir, "out.parquet")))
  if (!requireNamespace("nanoparquet", quietly = TRUE)) calls$dbc2parquet <- NULL
  for (name in names(pages)) {
    f <- file.path(dir, paste0(name, ".dbc"))
    writeBin(pages[[name]][[1]], f)
    for (call in names(calls)) {
      e <- tryCatch(calls[[call]](f), quillmere_error = identity)
      label <- paste(call, "of", name)
      expect_true(all(c("quillmere_not_table_error", "quillmere_header_error") %in% class(e)),
                  label = label)
      what <- if (call %in% c("read_dbf", "dbf2dbc")) "DBF" else "DBC"
      expect_true(startsWith(conditionMessage(e),
                             sprintf("'%s' is not a %s file: %s", f, what, pages[[name]][[2]])),
                  label = label)
      expect_identical(e$input, f, label = label)
    }
  }
  expect_identical(dir_files(dir), sort(paste0(names(pages), ".dbc")))
  # A table with a version byte no writer uses is read all the same.
  dbf <- file.path(dir, "odd.dbf")
  make_dbf(dbf, dbf_fields("A", "C", 2), list(c("a1", "a2")), version = 0L)
  expect_identical(read_dbf(dbf)$A, c("a1", "a2"))
})
