# Parquet: dbc2parquet() against read_dbc() followed by
# nanoparquet::write_parquet() of the whole table, timed in pairs, and the
# peak memory of each route in a fresh R process on a 10 MB and a 1 GB DBC
# (the chunked route stays flat, the whole-table route grows with the file).
#
#   R_LIBS=build/rlib Rscript bench/parquet.R
#
# Inputs: build/bench-data/tables/records.dbc and large.dbc, made by
# bench/make-tables.R (BENCH_LARGE=0 there skips the large one, and the
# memory lines for it then say FAIL, not measured). A FAIL is reported, not
# an error.
suppressPackageStartupMessages(library(quillmere))
options(quillmere.progress = FALSE)
if (!requireNamespace("nanoparquet", quietly = TRUE)) stop("bench/parquet.R needs nanoparquet")
dir <- file.path("build", "bench-data", "tables")
small <- file.path(dir, "records.dbc")
large <- file.path(dir, "large.dbc")
work <- file.path("build", "bench", "parquet")
unlink(work, recursive = TRUE)
dir.create(work, recursive = TRUE)

chunked <- function(dbc, out) dbc2parquet(dbc, out)
whole <- function(dbc, out) nanoparquet::write_parquet(read_dbc(dbc), out)

# Pairs of one run of each route, which goes first alternating.
pairs <- 5L
times <- matrix(NA_real_, pairs, 2, dimnames = list(NULL, c("chunked", "whole")))
for (i in seq_len(pairs)) {
  order <- if (i %% 2L) c("chunked", "whole") else c("whole", "chunked")
  for (side in order) {
    out <- file.path(work, paste0(side, ".parquet"))
    invisible(gc(FALSE))
    times[i, side] <- system.time(if (side == "chunked") chunked(small, out) else whole(small, out))[["elapsed"]]
  }
}
same <- isTRUE(all.equal(nanoparquet::read_parquet(file.path(work, "chunked.parquet")),
                         nanoparquet::read_parquet(file.path(work, "whole.parquet")),
                         check.attributes = FALSE))

# Peak resident memory of one conversion in a fresh R process, after R's
# own start: VmHWM less VmRSS before, in MB.
peak <- function(route, dbc) {
  if (!file.exists(dbc)) return(NA_real_)
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(quillmere)); options(quillmere.progress = FALSE)",
    "status <- function(key) { l <- grep(paste0('^', key, ':'), readLines('/proc/self/status'), value = TRUE); as.numeric(gsub('[^0-9]', '', l)) / 1000 }",
    "invisible(gc()); before <- status('VmRSS')",
    sprintf("out <- %s", deparse(file.path(work, "memory.parquet"))),
    if (route == "chunked") sprintf("dbc2parquet(%s, out)", deparse(dbc))
    else sprintf("nanoparquet::write_parquet(read_dbc(%s), out)", deparse(dbc)),
    "cat(status('VmHWM') - before, '\\n')"), script)
  on.exit(unlink(c(script, file.path(work, "memory.parquet"))))
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                 env = sprintf("R_LIBS=%s", Sys.getenv("R_LIBS")))
  as.numeric(out[length(out)])
}
memory <- data.frame(
  file = basename(c(small, large)),
  dbc_mb = round(file.size(c(small, large)) / 1e6, 1),
  chunked_mb = c(peak("chunked", small), peak("chunked", large)),
  whole_mb = c(peak("whole", small), if (file.exists(large)) peak("whole", large) else NA))

cat(sprintf("\nParquet, seconds (%d pairs, medians) on %s:\n", pairs, small))
cat(sprintf("  dbc2parquet()                            %7.3f\n", stats::median(times[, "chunked"])))
cat(sprintf("  read_dbc() then write_parquet()          %7.3f\n", stats::median(times[, "whole"])))
cat("\nPeak memory above the R process's own (MB = 10^6 bytes):\n")
print(memory, row.names = FALSE)

target <- function(label, value, limit, at_least = TRUE) {
  if (is.na(value)) return(cat(sprintf("FAIL %-56s (not measured)\n", label)))
  pass <- if (at_least) value >= limit else value <= limit
  cat(sprintf("%s %-56s %8.3f (%s %.2f)\n", if (pass) "PASS" else "FAIL", label, value,
              if (at_least) "need >=" else "need <=", limit))
}
cat("\nTargets (a FAIL is reported, not an error):\n")
target("dbc2parquet() / read_dbc() + write_parquet(), time", stats::median(times[, "chunked"] / times[, "whole"]), 1, at_least = FALSE)
target("dbc2parquet() peak, 1 GB less 10 MB (MB)", memory$chunked_mb[[2]] - memory$chunked_mb[[1]], 64, at_least = FALSE)
cat(sprintf("%s the two routes write the same table\n", if (same) "PASS" else "FAIL"))
unlink(work, recursive = TRUE)
