# Makes the benchmark's input files in build/bench-data/, each only when it
# is missing, always the same bytes for the same seed:
#   records.dbf  fake public-health records written by foreign::write.dbf,
#                about 50 MB (what the package is for)
#   random.bin   8 MiB of pseudo-random bytes (nothing to find: the worst
#                case for a match search, and literals cost 9 bits)
#   runs.bin     8 MiB of runs of one byte, 1 to 64 KiB long (every match
#                is of the longest length)
# Run from the repository root: Rscript bench/make-data.R
source("tests/testthat/helper-records.R")

out_dir <- file.path("build", "bench-data")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# Written to a temporary name first, so that an interrupted run leaves no
# partial file that would pass for a complete one next time. The temporary
# name keeps the extension: write.dbf adds ".dbf" to a name without it.
make_file <- function(name, write) {
  path <- file.path(out_dir, name)
  if (file.exists(path)) {
    return(invisible(path))
  }
  partial <- file.path(out_dir, paste0("partial-", name))
  write(partial)
  if (!file.rename(partial, path)) stop("could not rename ", partial)
  cat(sprintf("made %s (%s bytes)\n", path,
              format(file.size(path), big.mark = ",")))
  invisible(path)
}

bytes_8mib <- 8 * 1024 * 1024

make_file("records.dbf", function(path) {
  foreign::write.dbf(fake_health_records(520000L, seed = 20240L), path)
})

make_file("random.bin", function(path) {
  set.seed(1L, kind = "Mersenne-Twister", sample.kind = "Rejection")
  writeBin(as.raw(sample.int(256L, bytes_8mib, replace = TRUE) - 1L), path)
})

make_file("runs.bin", function(path) {
  set.seed(2L, kind = "Mersenne-Twister", sample.kind = "Rejection")
  lengths <- sample.int(65536L, bytes_8mib %/% 1024L, replace = TRUE)
  lengths <- lengths[cumsum(lengths) <= bytes_8mib]
  lengths <- c(lengths, bytes_8mib - sum(lengths))
  values <- as.raw(sample.int(256L, length(lengths), replace = TRUE) - 1L)
  writeBin(rep(values, lengths), path)
})
