# The writer: write_dbc() against foreign::write.dbf() followed by
# dbf2dbc() (the way write_dbc() went before), on the bench's table and on
# a wide one, timed in pairs; then the peak memory of write_dbc() on about
# 10 MB and 1 GB of records, each in a fresh R process.
#
#   R_LIBS=build/rlib Rscript bench/write.R build/bench-data/records.dbf
#   (or: make bench-write)
#
# Each pair runs both sides one after the other, in alternating order, so
# that both meet the same machine; the target is on the median of the
# pairs' time ratios. The compressor alone (dbf2dbc() of the DBF that
# write_dbf() writes) is the floor, and its ratio is shown too. Outputs go
# to build/bench/write/ and are removed at the end. A missed target is only
# reported: the exit status stays 0.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript bench/write.R RECORDS_DBF")
library(quillmere)
source("tests/testthat/helper-records.R")

out_dir <- file.path("build", "bench", "write")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
dbc <- file.path(out_dir, "t.dbc")
dbf <- file.path(out_dir, "t.dbf")
old_dbf <- file.path(out_dir, "old.dbf")
old_dbc <- file.path(out_dir, "old.dbc")

# A wide table like hospital admissions: 38 fields, identifiers whose
# values are mostly distinct, codes that repeat, dates, counts, amounts.
wide_table <- function(n, seed = 1L) {
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  ids <- function(width) sprintf(paste0("%0", width, ".0f"), floor(stats::runif(n, 0, 10^width)))
  codes <- function(k, width) {
    sample(sprintf(paste0("%0", width, "d"), sample.int(10^width - 1, k)), n, TRUE)
  }
  day <- function() as.Date("2015-01-01") + sample.int(3650, n, TRUE)
  notes <- c("ALTA MELHORADO", "TRANSFER\u00caNCIA", "\u00d3BITO", "ALTA A PEDIDO", "EVAS\u00c3O")
  data.frame(
    N_AIH = ids(13), CNES = codes(3000, 7), CNS = ids(15), CPF_AUT = ids(11),
    NASC_ID = ids(10), PROT = ids(12), UF_ZI = codes(27, 6), MUNIC_RES = codes(5570, 6),
    MUNIC_MOV = codes(5570, 6), CEP = ids(8), ESPEC = codes(20, 2), IDENT = codes(3, 1),
    SEXO = codes(3, 1), RACA_COR = codes(6, 2), COMPLEX = codes(3, 2), FINANC = codes(6, 2),
    CAR_INT = codes(6, 2), COBRANCA = codes(30, 2), DIAG_PRINC = codes(9000, 4),
    DIAG_SECUN = codes(9000, 4), DT_INTER = day(), DT_SAIDA = day(), NASC = day(),
    DT_EMISSAO = day(), DT_ALTA = day(), DT_NOTIF = day(), IDADE = sample(0:110, n, TRUE),
    DIAS_PERM = sample(0:60, n, TRUE), UTI_MES = sample(0:31, n, TRUE),
    QT_DIARIAS = sample(0:90, n, TRUE), PROC_REA = sample(30000000L:40000000L, n, TRUE),
    SEQ = seq_len(n), NUM_FILHOS = sample(0:12, n, TRUE), INSTRU = sample(0:9, n, TRUE),
    VAL_SH = as.numeric(sprintf("%.2f", stats::runif(n, 0, 50000))),
    VAL_SP = as.numeric(sprintf("%.2f", stats::runif(n, 0, 9000))),
    MORTE = sample(c(TRUE, FALSE), n, TRUE, c(0.05, 0.95)), OBS = sample(notes, n, TRUE),
    stringsAsFactors = FALSE)
}

seconds <- function(run) system.time(run())[["elapsed"]]

# Pairs of runs, alternating which side goes first; the median of the
# ratios (other / write_dbc) and of each side's times.
paired <- function(write, other, pairs) {
  ratios <- numeric(pairs)
  mine <- numeric(pairs)
  theirs <- numeric(pairs)
  for (i in seq_len(pairs)) {
    if (i %% 2 == 1) {
      mine[[i]] <- seconds(write)
      theirs[[i]] <- seconds(other)
    } else {
      theirs[[i]] <- seconds(other)
      mine[[i]] <- seconds(write)
    }
    ratios[[i]] <- theirs[[i]] / mine[[i]]
  }
  c(ratio = stats::median(ratios), write = stats::median(mine), other = stats::median(theirs))
}

target <- function(label, value, limit) {
  cat(sprintf("%s %-60s %7.2f (need >= %.2f)\n", if (value >= limit) "PASS" else "FAIL",
              label, value, limit))
}

tables <- list(
  records = read_dbf(args[[1L]]),
  wide = wide_table(300000L)
)
results <- list()
for (name in names(tables)) {
  x <- tables[[name]]
  cat(sprintf("  timing %s (%d records, %d fields)\n", name, nrow(x), ncol(x)), file = stderr())
  write_dbc(x, dbc) # once untimed: R's first calls set things up
  write_dbf(x, dbf)
  old_way <- paired(function() write_dbc(x, dbc),
                    function() {
                      foreign::write.dbf(x, old_dbf)
                      dbf2dbc(old_dbf, old_dbc)
                    }, pairs = 5L)
  floor <- paired(function() write_dbc(x, dbc), function() dbf2dbc(dbf, old_dbc), pairs = 5L)
  results[[name]] <- data.frame(
    table = name, records = nrow(x), fields = ncol(x), dbf_mb = file.size(dbf) / 1e6,
    write_dbc_s = old_way[["write"]], foreign_dbf2dbc_s = old_way[["other"]],
    ratio = old_way[["ratio"]], dbf2dbc_alone_s = floor[["other"]],
    write_over_dbf2dbc = 1 / floor[["ratio"]])
}
timings <- do.call(rbind, results)
cat("\nwrite_dbc() against foreign::write.dbf() + dbf2dbc(): seconds are medians of 5 runs,",
    "ratios medians of 5 pairs\n")
print(format(timings, digits = 3), row.names = FALSE)
cat("(write_over_dbf2dbc: write_dbc() time over the compressor alone on the same records; 1 is the floor)\n")

# Peak memory: a fresh R process makes the table, warms up, resets its peak
# resident size to what it holds (Linux: /proc/self/clear_refs), and reads
# the peak after one write_dbc().
memory_child <- function(copies, output) {
  code <- sprintf(paste(
    "suppressWarnings(library(quillmere))",
    "source('tests/testthat/helper-records.R')",
    "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep(paste0('^', key), readLines('/proc/self/status'), value = TRUE))) / 1024",
    "x <- fake_health_records(104000L, seed = 3L)",
    "x[x == ''] <- NA",
    "x <- as.data.frame(lapply(x, rep, times = %d), stringsAsFactors = FALSE)",
    "for (i in 1:2) write_dbc(x[1:1000, ], tempfile())",
    "invisible(gc())",
    "writeLines('5', '/proc/self/clear_refs')",
    "before <- status('VmRSS')",
    "write_dbc(x, %s)",
    "cat(before, status('VmHWM'), file.size(%s) / 1e6, nrow(x), '\\n')", sep = "\n"),
    copies, deparse(output), deparse(output))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}

cat("  measuring memory\n", file = stderr())
memory <- do.call(rbind, lapply(c(1L, 100L), function(copies) {
  m <- memory_child(copies, dbc)
  data.frame(records = as.integer(m[[4]]), dbf_mb = m[[4]] * 97 / 1e6, dbc_mb = m[[3]],
             rss_before_mb = m[[1]], peak_mb = m[[2]], added_mb = m[[2]] - m[[1]])
}))
cat("\nPeak resident memory of write_dbc() in a fresh R process (MB = 10^6 bytes;",
    "'added': above what R held before the call, the table included)\n")
print(format(memory, digits = 4, nsmall = 1), row.names = FALSE)
unlink(c(dbc, dbf, old_dbf, old_dbc))

growth <- abs(memory$added_mb[[2]] - memory$added_mb[[1]])
cat("\nTargets (a FAIL is reported, not an error):\n")
target("write_dbc() / (foreign::write.dbf() + dbf2dbc()), bench table", timings$ratio[[1]], 4)
target("write_dbc() / (foreign::write.dbf() + dbf2dbc()), wide table", timings$ratio[[2]], 4)
cat(sprintf("%s %-60s %7.2f (need <= 2.00)\n", if (growth <= 2) "PASS" else "FAIL",
            "memory added, 1 GB table less 10 MB table (MB)", growth))
