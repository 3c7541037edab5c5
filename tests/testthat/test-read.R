# read_dbc() and read_dbf() on files that are damaged, cut, or say more
# than they hold: an error that names the file and counts the records, or a
# table with a warning, never a partial table; and an interrupt that stops
# the read at once.

# A DBF of `n` fake records and its DBC, in `dir`.
table_files <- function(dir, n = 5000, name = "t") {
  dbf <- file.path(dir, paste0(name, ".dbf"))
  dbc <- file.path(dir, paste0(name, ".dbc"))
  foreign::write.dbf(fake_health_records(n, seed = 11L), dbf)
  dbf2dbc(dbf, dbc)
  list(dbf = dbf, dbc = dbc, header_length = dbc_info(dbc)$header_length)
}

# A copy of `path` with bytes replaced (`at` 1-based) or cut after `keep`.
altered <- function(path, dir, name, at = integer(), value = raw(), keep = NULL,
                    append = raw()) {
  bytes <- read_bytes(path)
  bytes[at] <- value
  if (!is.null(keep)) bytes <- bytes[seq_len(keep)]
  out <- file.path(dir, name)
  writeBin(c(bytes, append), out)
  out
}

le32 <- function(x) as.raw((x %/% 256^(0:3)) %% 256)

test_that("data that ends before its records is an error counting them", {
  dir <- scratch_dir()
  t <- table_files(dir)
  h <- t$header_length
  cases <- list(
    list(altered(t$dbc, dir, "cut.dbc", keep = file.size(t$dbc) %/% 2), "truncated",
         "^The compressed data of '.*cut.dbc' is cut short: it ends after [0-9]+ of the 5000 records its header promises$"),
    # A whole stream of fewer records: the size kind, as dbc2dbf() says it.
    list(altered(t$dbc, dir, "more.dbc", at = 5:8, value = le32(5010)), "size",
         "^'.*more.dbc' expands to [0-9]+ bytes, but its header promises [0-9]+ \\(a header of [0-9]+ bytes, 5010 records of [0-9]+ bytes and the end byte\\): its data holds 5000 of the 5010 records$"),
    list(altered(t$dbc, dir, "dict.dbc", at = h + 4 + 2, value = as.raw(7)), "corrupt",
         "^The compressed data of '.*dict.dbc' is damaged after 0 of the 5000 records its header promises: Dictionary size not in 4..6 \\(invalid format\\)$"),
    list(altered(t$dbf, dir, "cut.dbf", keep = file.size(t$dbf) - 1000), "truncated",
         "^'.*cut.dbf' ends after 4989 of the 5000 records its header promises$")
  )
  for (case in cases) {
    read <- if (grepl("dbf$", case[[1]])) read_dbf else read_dbc
    e <- tryCatch(read(case[[1]]), quillmere_error = function(e) e)
    expect_s3_class(e, paste0("quillmere_", case[[2]], "_error"))
    expect_match(conditionMessage(e), case[[3]])
    expect_identical(e$input, case[[1]])
  }
  # Short of a header, or no file at all.
  e <- tryCatch(read_dbc(altered(t$dbc, dir, "tiny.dbc", keep = 20)), quillmere_error = function(e) e)
  expect_s3_class(e, "quillmere_header_error")
  expect_match(conditionMessage(e), "is too short to be a DBC file: 20 bytes")
  expect_error(read_dbc(file.path(dir, "none.dbc")), "there is no such file",
               class = "quillmere_unreadable_error")
  expect_error(read_dbf(dir), "it is a directory", class = "quillmere_unreadable_error")
  # A row limit within the records that are there reads them.
  expect_identical(nrow(read_dbc(file.path(dir, "cut.dbc"), n_max = 100)), 100L)
})

test_that("what follows the records is reported, and the table kept", {
  dir <- scratch_dir()
  t <- table_files(dir)
  whole <- read_dbc(t$dbc)
  trailing <- altered(t$dbc, dir, "trailing.dbc", append = rep(as.raw(1:200), 50))
  w <- tryCatch(read_dbc(trailing), warning = function(w) w)
  expect_s3_class(w, "quillmere_unused_bytes_warning")
  expect_match(conditionMessage(w), "^[0-9,]+ unused bytes of input found after the compressed data in '.*trailing.dbc'$")
  # The count dbc2dbf() gives for the same file.
  counted <- tryCatch(dbc2dbf(trailing, file.path(dir, "trailing.dbf")), warning = conditionMessage)
  expect_identical(gsub("[^0-9]", "", sub(" unused.*", "", conditionMessage(w))),
                   sub("^.* ([0-9]+) unused.*$", "\\1", counted))
  expect_identical(suppressWarnings(read_dbc(trailing)), whole)
  # The stream cut after its records: cut all the same, as dbc2dbf() says.
  t2 <- table_files(dir, n = 3, name = "small")
  cut_tail <- altered(t2$dbc, dir, "tail.dbc", keep = file.size(t2$dbc) - 1)
  expect_error(read_dbc(cut_tail), "^The compressed data of '.*tail.dbc' is cut short after 3 records \\(its header promises 3\\): the end of its stream is missing$",
               class = "quillmere_truncated_error")
})

test_that("a code page that contradicts the encoding is a warning naming the file", {
  dir <- scratch_dir()
  t <- table_files(dir, n = 20)
  cp850 <- altered(t$dbc, dir, "cp850.dbc", at = 30, value = as.raw(0x02))
  expect_warning(read_dbc(cp850), "^The header of '.*cp850.dbc' says its text is in code page CP850, but it was read as latin1",
                 class = "quillmere_code_page_warning")
  expect_no_warning(read_dbc(cp850, encoding = "CP850"))
  expect_no_warning(read_dbc(altered(t$dbc, dir, "ansi.dbc", at = 30, value = as.raw(0x57))))
  info <- dbc_info(cp850)
  expect_identical(info[c("code_page", "code_page_encoding")], list(code_page = 2L, code_page_encoding = "CP850"))
  expect_output(print(info), "code page byte 0x02 \\(CP850\\)")
})

test_that("text in other encodings is converted, and invalid text is an error naming field and record", {
  dir <- scratch_dir()
  dbf <- file.path(dir, "t.dbf")
  foreign::write.dbf(data.frame(CITY = c("plain", "S\xc6o", "x"), stringsAsFactors = FALSE), dbf)
  expect_identical(read_dbf(dbf, encoding = "CP850")$CITY, c("plain", "S\u00e3o", "x"))
  e <- tryCatch(read_dbf(dbf, encoding = "UTF-8"), quillmere_error = function(e) e)
  expect_s3_class(e, "quillmere_encoding_error")
  expect_match(conditionMessage(e), "^Field 'CITY' of '.*t.dbf' holds text that is not valid UTF-8 in record 2: \"S<c6>o\"$")
  e <- tryCatch(read_dbf(dbf, encoding = "ASCII"), quillmere_error = function(e) e)
  expect_s3_class(e, "quillmere_encoding_error")
  expect_match(conditionMessage(e), "^Field 'CITY' of '.*t.dbf' holds text that is not valid ASCII in record 2")
})

test_that("an interrupt stops a read part way, and the session goes on", {
  skip_on_os("windows")
  skip_on_cran()
  dir <- scratch_dir()
  # A million records: the records of a small table written many times over.
  small <- table_files(dir, n = 5000, name = "small")
  bytes <- read_bytes(small$dbf)
  h <- small$header_length
  records <- bytes[(h + 1):(length(bytes) - 1)]
  big <- file.path(dir, "big.dbf")
  header <- bytes[seq_len(h)]
  header[5:8] <- le32(5000 * 200)
  writeBin(c(header, rep(records, 200), as.raw(0x1A)), big)
  dbc <- file.path(dir, "big.dbc")
  dbf2dbc(big, dbc)
  marker <- file.path(dir, "started")
  child <- start_child(sprintf(paste(
    "x <- read_dbc(%s, n_max = 10); writeLines('go', %s);",
    "r <- tryCatch({ x <- read_dbc(%s); 'finished' }, interrupt = function(i) 'interrupted');",
    "x <- read_dbc(%s, n_max = 10); cat(r, nrow(x), '\\n')"),
    deparse1(dbc), deparse1(marker), deparse1(dbc), deparse1(dbc)), dir)
  expect_true(wait_for(function() file.exists(marker)))
  Sys.sleep(0.1)
  tools::pskill(child$pid, tools::SIGINT)
  expect_true(wait_for(function() file.exists(child$status), seconds = 60))
  log <- readLines(list.files(dir, "^log-", full.names = TRUE))
  if (any(grepl("^finished", log))) skip("the read ended before it could be interrupted")
  # Stopped, the workers joined and released: the next read works.
  expect_identical(trimws(log[length(log)]), "interrupted 10")
  expect_identical(readLines(child$status), "0")
})

test_that("chunked reads give the table in pieces, and the callback can stop them", {
  dir <- scratch_dir()
  a <- table_files(dir, n = 2500, name = "a")
  b <- table_files(dir, n = 1200, name = "b")
  for (case in list(list(chunk = 1000, n_max = Inf), list(chunk = 700, n_max = 3000),
                    list(chunk = 5000, n_max = Inf))) {
    pieces <- list()
    starts <- numeric()
    read_dbc_chunked(c(a$dbc, b$dbc), function(x, pos) {
      pieces[[length(pieces) + 1L]] <<- x
      starts <<- c(starts, pos)
    }, chunk_size = case$chunk, n_max = case$n_max, id = "file", col_select = c(1, 3, 4))
    whole <- read_dbc(c(a$dbc, b$dbc), n_max = case$n_max, id = "file", col_select = c(1, 3, 4))
    expect_identical(do.call(rbind, pieces), whole, ignore_attr = "row.names")
    expect_identical(starts, cumsum(c(1, vapply(pieces, nrow, 0L)))[seq_along(pieces)])
  }
  seen <- 0
  read_dbf_chunked(a$dbf, function(x, pos) {
    seen <<- seen + nrow(x)
    seen < 1000
  }, chunk_size = 400)
  expect_identical(seen, 1200)
  # A failure comes when its chunk is reached: the chunks before it were
  # taken, and the error counts the failed file's rows among them.
  cut <- altered(b$dbc, dir, "cut.dbc", keep = file.size(b$dbc) %/% 2)
  taken <- 0
  e <- tryCatch(read_dbc_chunked(c(a$dbc, cut), function(x, pos) taken <<- taken + nrow(x),
                                 chunk_size = 1000),
                quillmere_batch_error = function(e) e)
  expect_identical(e$results$kind, c("done", "truncated"))
  expect_gte(taken, 2000)
  expect_identical(sum(e$results$rows), taken)
  expect_error(read_dbc_chunked(a$dbc, "f"), "`callback` must be a function", class = "quillmere_argument_error")
  expect_error(read_dbc_chunked(a$dbc, identity, chunk_size = 0), "`chunk_size` must be a whole number")
})

test_that("Latin-1 field names are read in any locale", {
  skip_on_os("windows")
  skip_on_cran()
  dir <- scratch_dir()
  dbc <- file.path(dir, "t.dbc")
  x <- data.frame(a = 1:2, b = c("S\u00e3o", "x"))
  names(x) <- c("MUNIC\u00cdPIO", "1 NOME")
  write_dbc(x, dbc)
  # Two fields of one Latin-1 name: the second needs a suffix (and the
  # read warns of it, as test-read-published.R tests).
  twice <- file.path(dir, "twice.dbf")
  latin1 <- as.raw(c(0x41, 0xc7, 0xc3, 0x4f))
  make_dbf(twice, dbf_fields(list(latin1, latin1), c("C", "C"), c(1, 1)), list("a", "b"))
  lib <- dirname(system.file(package = "quillmere"))
  code <- sprintf(paste0("library(quillmere, lib.loc = %s); x <- read_dbc(%s); ",
                         "y <- suppressWarnings(read_dbf(%s)); ",
                         "cat(vapply(c(names(x), x[[2]][1], names(y)), function(s) paste(charToRaw(s), collapse = ' '), ''), sep = '\\n')"),
                  deparse(lib), deparse(dbc), deparse(twice))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                 env = "LC_ALL=C", stdout = TRUE, stderr = TRUE)
  expected <- vapply(c("MUNIC\u00cdPIO", "X1.NOME", "S\u00e3o", "A\u00c7\u00c3O", "A\u00c7\u00c3O.1"),
                     function(s) paste(charToRaw(enc2utf8(s)), collapse = " "), "")
  expect_identical(out, unname(expected))
})
