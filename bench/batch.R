# Batches: many small files, and a few large ones, on 1 and 2 native
# threads, against one dbc2dbf() call per file in a plain R loop; the large
# ones' expansion with and without its writes in the background.
#
#   R_LIBS=build/rlib Rscript bench/batch.R DBF
#
# DBF is the bench's table (build/bench-data/records.dbf, bench/make-data.R).
# Every target compares times taken in one run, side by side: each round
# times every side once, one right after the other, and a target is judged
# on the median over the rounds of the ratio within a round, since this
# machine's speed moves by a fifth from one minute to the next. Outputs go
# to build/bench/batch/ and are removed at the end. A missed target prints
# FAIL and is only reported: the exit status stays 0; a wrong output makes
# it 1.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript bench/batch.R DBF")
dbf <- args[[1L]]
library(quillmere)
options(quillmere.progress = FALSE)

work <- file.path("build", "bench", "batch")
unlink(work, recursive = TRUE)
dir.create(work, recursive = TRUE)
on.exit(unlink(work, recursive = TRUE))
elapsed <- function(run) system.time(run())[["elapsed"]]
failed <- character()

# 200 copies of the bundled sample (63 KB each, 291 KB expanded).
sample <- system.file("extdata", "sample.dbc", package = "quillmere")
small <- file.path(work, "small")
dir.create(small)
inputs <- file.path(small, sprintf("f%03d.dbc", 1:200))
invisible(file.copy(sample, inputs))
outputs <- function(side) {
  dir <- file.path(work, side)
  unlink(dir, recursive = TRUE)
  dir.create(dir)
  file.path(dir, sprintf("f%03d.dbf", 1:200))
}
sides <- list(
  loop = function(out) for (i in seq_along(inputs)) dbc2dbf(inputs[[i]], out[[i]]),
  threads1 = function(out) dbc2dbf(inputs, out, threads = 1),
  threads2 = function(out) dbc2dbf(inputs, out, threads = 2)
)
for (side in names(sides)) sides[[side]](outputs(side))  # warm up
rounds <- 9L
small_times <- matrix(NA_real_, rounds, length(sides), dimnames = list(NULL, names(sides)))
for (r in seq_len(rounds)) {
  for (side in names(sides)) {
    out <- outputs(side)
    small_times[r, side] <- elapsed(function() sides[[side]](out))
  }
}
expected <- tools::md5sum(file.path(work, "loop", "f001.dbf"))
for (side in names(sides)) {
  sums <- tools::md5sum(file.path(work, side, sprintf("f%03d.dbf", 1:200)))
  if (any(sums != expected)) failed <- c(failed, sprintf("%s wrote a wrong DBF", side))
}

# 8 files of the bench's table, compressed: the same DBF 8 times over.
big_inputs <- rep(dbf, 8)
big_out <- function(side) {
  dir <- file.path(work, paste0("big-", side))
  unlink(dir, recursive = TRUE)
  dir.create(dir)
  file.path(dir, sprintf("t%d.dbc", 1:8))
}
big_rounds <- 3L
big_times <- matrix(NA_real_, big_rounds, 2, dimnames = list(NULL, c("threads1", "threads2")))
for (r in seq_len(big_rounds)) {
  for (n in 1:2) {
    out <- big_out(n)
    big_times[r, n] <- elapsed(function() dbf2dbc(big_inputs, out, threads = n))
  }
}
# The 8 DBCs expanded again with dbc2dbf(), on 1 and 2 threads, each with
# the full pieces of output written on a thread of their own and with
# every write left to the converting thread (QUILLMERE_BACKGROUND_WRITES=0).
expand_inputs <- file.path(work, "big-1", sprintf("t%d.dbc", 1:8))
expand_sides <- c("threads1", "threads1_plain", "threads2", "threads2_plain")
expand_rounds <- 9L
expand_times <- matrix(NA_real_, expand_rounds, length(expand_sides),
                       dimnames = list(NULL, expand_sides))
expand_once <- function(side) {
  if (endsWith(side, "_plain")) {
    Sys.setenv(QUILLMERE_BACKGROUND_WRITES = "0")
    on.exit(Sys.unsetenv("QUILLMERE_BACKGROUND_WRITES"))
  }
  out <- big_out(side)
  out <- sub("[.]dbc$", ".dbf", out)
  elapsed(function() dbc2dbf(expand_inputs, out, threads = if (startsWith(side, "threads1")) 1 else 2))
}
for (r in seq_len(expand_rounds)) {
  for (side in expand_sides) expand_times[r, side] <- expand_once(side)
}
expanded <- tools::md5sum(file.path(work, paste0("big-", expand_sides), rep(sprintf("t%d.dbf", 1:8),
                                                                     each = length(expand_sides))))
if (any(expanded != tools::md5sum(dbf))) failed <- c(failed, "dbc2dbf() wrote a wrong DBF")
for (side in expand_sides) unlink(file.path(work, paste0("big-", side)), recursive = TRUE)

# The same 8 files read into one table, on 1 and 2 threads, and on 2
# threads with the large columns left to R's own allocation (on Linux,
# where they are otherwise mapped on huge pages).
huge_pages <- Sys.info()[["sysname"]] == "Linux"
read_inputs <- file.path(work, "big-1", sprintf("t%d.dbc", 1:8))
read_sides <- c("threads1", "threads2", if (huge_pages) "no_huge_pages")
read_times <- matrix(NA_real_, big_rounds, length(read_sides), dimnames = list(NULL, read_sides))
# Round 1 checks that every side gives the first side's table; only that
# one is kept meanwhile, and none in later rounds.
reference <- NULL
different <- FALSE
read_once <- function(side, check) {
  if (side == "no_huge_pages") {
    Sys.setenv(QUILLMERE_HUGE_PAGES = "0")
    on.exit(Sys.unsetenv("QUILLMERE_HUGE_PAGES"))
  }
  table <- read_dbc(read_inputs, threads = if (side == "threads1") 1 else 2)
  if (check) last_table <<- table
  invisible(NULL)
}
for (r in seq_len(big_rounds)) {
  for (side in read_sides) {
    invisible(gc(FALSE))
    last_table <- NULL
    read_times[r, side] <- elapsed(function() read_once(side, check = r == 1L))
    if (r == 1L) {
      if (is.null(reference)) reference <- last_table
      else if (!identical(last_table, reference)) different <- TRUE
      last_table <- NULL
    }
  }
  if (r == 1L) {
    read_rows <- nrow(reference)
    reference <- NULL
  }
}
if (different)
  failed <- c(failed, "read_dbc() gave different tables on 1 and 2 threads, or without huge pages")

big_sums <- tools::md5sum(c(file.path(work, "big-1", sprintf("t%d.dbc", 1:8)),
                            file.path(work, "big-2", sprintf("t%d.dbc", 1:8))))
if (length(unique(big_sums)) != 1L) failed <- c(failed, "the 16 DBCs of one DBF differ")

cat(sprintf("\nBatches (median seconds; rounds of every side in turn)\n"))
cat(sprintf("200 x %s (%s bytes) with dbc2dbf(), %d rounds:\n", basename(sample),
            format(file.size(sample), big.mark = ","), rounds))
for (side in names(sides)) {
  cat(sprintf("  %-34s %8.3f s  %7.0f files/s\n",
              c(loop = "plain R loop, one call per file", threads1 = "one call, threads = 1",
                threads2 = "one call, threads = 2")[[side]],
              stats::median(small_times[, side]), 200 / stats::median(small_times[, side])))
}
cat(sprintf("8 x %s (%s bytes) with dbf2dbc(), %d rounds:\n", basename(dbf),
            format(file.size(dbf), big.mark = ","), big_rounds))
for (n in 1:2) {
  t <- stats::median(big_times[, n])
  cat(sprintf("  %-34s %8.3f s  %7.1f MB/s of DBF\n", sprintf("one call, threads = %d", n), t,
              8 * file.size(dbf) / t / 1e6))
}

cat(sprintf("the 8 DBCs expanded with dbc2dbf(), %d rounds:\n", expand_rounds))
for (side in expand_sides) {
  t <- stats::median(expand_times[, side])
  cat(sprintf("  %-34s %8.3f s  %7.1f MB/s of DBF\n",
              c(threads1 = "one call, threads = 1", threads1_plain = "threads = 1, no background writes",
                threads2 = "one call, threads = 2",
                threads2_plain = "threads = 2, no background writes")[[side]],
              t, 8 * file.size(dbf) / t / 1e6))
}
cat(sprintf("the 8 DBCs read with read_dbc() into one table of %s rows, %d rounds:\n",
            format(read_rows, big.mark = ","), big_rounds))
for (side in read_sides) {
  cat(sprintf("  %-34s %8.3f s\n",
              c(threads1 = "one call, threads = 1", threads2 = "one call, threads = 2",
                no_huge_pages = "threads = 2, no huge pages")[[side]],
              stats::median(read_times[, side])))
}

ratio <- function(a, b) stats::median(a / b)
target <- function(label, value, limit, at_least = TRUE) {
  pass <- if (at_least) value >= limit else value <= limit
  cat(sprintf("%s %-58s %7.3f (%s %.2f)\n", if (pass) "PASS" else "FAIL", label, value,
              if (at_least) "need >=" else "need <=", limit))
}
cat("\nTargets, median of the ratios within a round (a FAIL is reported, not an error):\n")
target("200 small files: threads = 1 time / threads = 2 time",
       ratio(small_times[, "threads1"], small_times[, "threads2"]), 1)
target("200 small files: threads = 1 time / plain loop time",
       ratio(small_times[, "threads1"], small_times[, "loop"]), 2, at_least = FALSE)
target("200 small files: threads = 2 time / plain loop time",
       ratio(small_times[, "threads2"], small_times[, "loop"]), 2, at_least = FALSE)
target("8 large files, dbf2dbc(): threads = 1 time / threads = 2 time",
       ratio(big_times[, "threads1"], big_times[, "threads2"]), 1.7)
target("8 large files, dbc2dbf(), threads = 1: no background writes / background",
       ratio(expand_times[, "threads1_plain"], expand_times[, "threads1"]), 1.05)
target("8 large files, dbc2dbf(), threads = 2: no background writes / background",
       ratio(expand_times[, "threads2_plain"], expand_times[, "threads2"]), 1)
target("8 large files, read_dbc(): threads = 1 time / threads = 2 time",
       ratio(read_times[, "threads1"], read_times[, "threads2"]), 1.4)
if (huge_pages)
  target("8 large files, read_dbc(): no huge pages time / huge pages time",
         ratio(read_times[, "no_huge_pages"], read_times[, "threads2"]), 1)

if (length(failed)) {
  cat(sprintf("\nCHECK FAILED: %s\n", failed), sep = "")
  quit(status = 1L)
}
cat(paste("\nChecks: every DBF of the small batch, every DBC of the large one and every DBF",
          "expanded from them identical: OK\n"))
