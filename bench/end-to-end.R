# End to end: dbf2dbc() and dbc2dbf(), file to file through R, against
# gzip -c and gzip -dc of the same DBF; then the speed targets, judged on
# these timings and on the codec bench's figures for the DBF records.
#
#   R_LIBS=build/rlib Rscript bench/end-to-end.R DBF CODEC_RESULTS
#
# Each time is the median of at least 5 runs, more until 3 s have passed
# (15 at most), but of 3 when the first run takes over 2 s (so that today's
# slow compressor does not hold the bench up for minutes). Outputs go to build/bench/e2e/ and are removed at the end. The
# round trips are checked byte for byte; a mismatch makes the exit status 1.
# A missed target is only reported: the exit status stays 0.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) {
  stop("usage: Rscript bench/end-to-end.R DBF CODEC_RESULTS")
}
dbf <- args[[1L]]
results_file <- args[[2L]]
library(quillmere)

out_dir <- file.path("build", "bench", "e2e")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
dbc <- file.path(out_dir, "records.dbc")
dbf_again <- file.path(out_dir, "records-again.dbf")
gz <- file.path(out_dir, "records.dbf.gz")
gz_again <- file.path(out_dir, "records-gunzip.dbf")

median_time <- function(run) {
  times <- system.time(run())[["elapsed"]]
  slow <- times[[1L]] > 2
  more <- function(n) {
    if (slow) n < 3L else n < 5L || (n < 15L && sum(times) < 3)
  }
  while (more(length(times))) {
    times <- c(times, system.time(run())[["elapsed"]])
  }
  c(seconds = stats::median(times), reps = length(times))
}

gzip <- function(flags, from, to) {
  status <- system2("gzip", c(flags, shQuote(from)), stdout = to)
  if (status != 0L) stop("gzip ", flags, " failed")
}

same_bytes <- function(a, b) {
  identical(unname(tools::md5sum(a)), unname(tools::md5sum(b)))
}

dbf_size <- file.size(dbf)
cat(sprintf("\nEnd to end on %s (%s bytes), files in %s\n", dbf,
            format(dbf_size, big.mark = ","), out_dir))
steps <- list(
  "dbf2dbc()" = list(run = function() dbf2dbc(dbf, dbc), out = dbc),
  "gzip -c" = list(run = function() gzip("-c", dbf, gz), out = gz),
  "dbc2dbf()" = list(run = function() dbc2dbf(dbc, dbf_again), out = dbf_again),
  "gzip -dc" = list(run = function() gzip("-dc", gz, gz_again), out = gz_again)
)
timings <- list()
for (name in names(steps)) {
  cat(sprintf("  timing %s\n", name), file = stderr())
  timings[[name]] <- median_time(steps[[name]]$run)
}

failed <- character()
if (!same_bytes(dbf_again, dbf)) failed <- c(failed, "dbc2dbf(dbf2dbc(x)) differs from x")
if (!same_bytes(gz_again, dbf)) failed <- c(failed, "gzip -dc of gzip -c differs from the DBF")

cat(sprintf("%-12s %10s %10s %5s %16s\n", "", "seconds", "MB/s", "runs",
            "output bytes"))
for (name in names(timings)) {
  t <- timings[[name]]
  cat(sprintf("%-12s %10.3f %10.1f %5d %16s\n", name, t[["seconds"]],
              dbf_size / t[["seconds"]] / 1e6, as.integer(t[["reps"]]),
              format(file.size(steps[[name]]$out), big.mark = ",")))
}
cat("(MB/s of DBF bytes, MB = 10^6 bytes; medians)\n")
seconds <- function(name) timings[[name]][["seconds"]]
cat(sprintf("dbf2dbc() / gzip -c time:  %.3f (below 1: faster than gzip)\n",
            seconds("dbf2dbc()") / seconds("gzip -c")))
cat(sprintf("dbc2dbf() / gzip -dc time: %.3f\n",
            seconds("dbc2dbf()") / seconds("gzip -dc")))
cat(sprintf("DBC size / DBF size: %.4f; gzip: %.4f\n", file.size(dbc) / dbf_size,
            file.size(gz) / dbf_size))

unlink(c(dbc, dbf_again, gz, gz_again))

# The targets. Codec figures are on the DBF records, but for the decoder
# on random bytes (all literals); each is timed in pairs, and each
# comparison with a model is on the same 4 MiB slice for both.
codec <- if (file.exists(results_file)) {
  r <- utils::read.table(results_file, col.names = c("name", "value"))
  stats::setNames(r$value, r$name)
} else {
  c()
}
target <- function(label, value, limit, at_least = TRUE) {
  if (is.null(value) || is.na(value)) {
    cat(sprintf("FAIL %-52s (not measured: no %s)\n", label, results_file))
    return(invisible())
  }
  pass <- if (at_least) value >= limit else value <= limit
  cat(sprintf("%s %-52s %8.3f (%s %.2f)\n", if (pass) "PASS" else "FAIL",
              label, value, if (at_least) "need >=" else "need <=", limit))
}
get <- function(name) if (name %in% names(codec)) codec[[name]] else NULL
cat("\nTargets, on the DBF records (a FAIL is reported, not an error):\n")
target("blast / zlib uncompress", get("blast_over_uncompress"), 1.5)
target("blast / libdeflate decompress", get("blast_over_libdeflate"), 1.0)
target("blast / reference_blast", get("blast_over_reference"), 3)
target("blast / reference_blast on random bytes", get("blast_over_reference_random"), 2)
target("implode / zlib compress2 -6", get("implode_over_zlib6"), 1.5)
target("implode / literal_implode", get("implode_over_literal"), 30)
# Both times from the codec bench's one process: the native conversion file
# to new file against the in-memory blast of the same stream.
target("dbc2dbf file time / in-memory blast time", get("dbc2dbf_file_over_blast"), 1.3,
       at_least = FALSE)
# Room reserved before an expansion writes (Linux) must not make the
# write slower: the records to a new file, without over with.
target("write to a new file, no room reserved / reserved", get("unreserved_over_reserved"), 1.0)

if (length(failed)) {
  cat(sprintf("\nCHECK FAILED: %s\n", failed), sep = "")
  quit(status = 1L)
}
cat("\nChecks: dbc2dbf(dbf2dbc(x)) == x and gzip's round trip: OK\n")
