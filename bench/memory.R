# Peak memory of dbc2dbf() and dbf2dbc() on a DBF of about 10 MB and one of
# about 1 GB: the conversions stream in fixed blocks, so the peak must not
# grow with the file. Each conversion runs in a fresh R process, which
# reads its peak resident size (VmHWM, Linux) before and after the call;
# the difference is what the conversion added on top of R itself.
# Every child warms up on a DBC of the small file, made first.
#
#   R_LIBS=build/rlib Rscript bench/memory.R      (or: make bench-memory)
#
# The files go to build/bench-data/memory/ and are removed afterwards,
# except the 10 MB DBF, which is kept for the next run.
source("tests/testthat/helper-records.R")

out_dir <- file.path("build", "bench-data", "memory")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
if (!file.exists("/proc/self/status")) stop("needs /proc/self/status (Linux)")

small <- file.path(out_dir, "small.dbf")
if (!file.exists(small)) {
  foreign::write.dbf(fake_health_records(104000L, seed = 3L), small)
}

# The 1 GB DBF: the small one's records a hundred times over, with the
# record count at offsets 4..7 made to match. Written in pieces.
large <- file.path(out_dir, "large.dbf")
make_large <- function(copies) {
  bytes <- readBin(small, "raw", file.size(small))
  h <- as.integer(bytes[9]) + 256 * as.integer(bytes[10])
  record_length <- as.integer(bytes[11]) + 256 * as.integer(bytes[12])
  records <- bytes[(h + 1):(length(bytes) - 1)] # the last byte is 0x1A
  count <- length(records) %/% record_length * copies
  header <- bytes[seq_len(h)]
  header[5:8] <- as.raw((count %/% 256^(0:3)) %% 256)
  con <- file(large, "wb")
  on.exit(close(con))
  writeBin(header, con)
  for (i in seq_len(copies)) writeBin(records, con)
  writeBin(as.raw(0x1A), con)
}
make_large(100L)

child <- function(fun, input, output) {
  code <- sprintf(paste(
    "peak <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "suppressWarnings(library(quillmere))",
    "# Two calls on a small file first, so that what R itself sets up on a",
    "# function's first calls (its byte compiler, say) is not counted.",
    "for (i in 1:2) quillmere::%s(%s, tempfile())",
    "before <- peak()",
    "quillmere::%s(%s, %s)",
    "cat(before, peak(), '\\n')", sep = "\n"),
    fun, deparse(if (fun == "dbf2dbc") small else warm_dbc),
    fun, deparse(input), deparse(output))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

warm_dbc <- file.path(out_dir, "warm-up.dbc")
quillmere::dbf2dbc(small, warm_dbc)

rows <- list()
for (dbf in c(small, large)) {
  dbc <- sub("\\.dbf$", ".dbc", dbf)
  back <- sub("\\.dbf$", "-back.dbf", dbf)
  packed <- child("dbf2dbc", dbf, dbc)
  unpacked <- child("dbc2dbf", dbc, back)
  if (!identical(unname(tools::md5sum(back)), unname(tools::md5sum(dbf)))) {
    stop("the round trip of ", dbf, " differs")
  }
  rows[[length(rows) + 1]] <- data.frame(
    file = basename(dbf), dbf_mb = file.size(dbf) / 1e6,
    dbf2dbc_peak_mb = packed[2], dbf2dbc_added_mb = packed[2] - packed[1],
    dbc2dbf_peak_mb = unpacked[2], dbc2dbf_added_mb = unpacked[2] - unpacked[1])
  unlink(c(dbc, back))
}
unlink(c(large, warm_dbc))
result <- do.call(rbind, rows)
cat("Peak resident memory of one conversion in a fresh R process (MB = 10^6 bytes;",
    "'added': above R's own peak before the call)\n")
print(format(result, digits = 3), row.names = FALSE)
growth <- max(abs(result$dbf2dbc_added_mb[2] - result$dbf2dbc_added_mb[1]),
              abs(result$dbc2dbf_added_mb[2] - result$dbc2dbf_added_mb[1]))
cat(sprintf("Largest difference between the 10 MB and the 1 GB file: %.2f MB: %s\n",
            growth, if (growth < 2) "PASS (does not grow with the file)" else "FAIL"))
