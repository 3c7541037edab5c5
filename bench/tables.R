# Table reading: read_dbc() against foreign::read.dbf() on the expanded DBF
# and against data.table::fread() on the same table as CSV, reading 3 of 38
# columns against all, and the peak memory of a read against the size of
# its result. Inputs come from bench/make-tables.R.
#
#   R_LIBS=build/rlib Rscript bench/tables.R      (or: make bench-tables)
#
# Every target is timed in pairs: one run of each side right after the
# other (which side goes first alternates), the ratio taken within each
# pair, the median of the ratios reported. Prints a table of times, then
# PASS/FAIL lines; a FAIL is reported, not an error.
suppressPackageStartupMessages({
  library(quillmere)
  library(data.table)
})
source("tests/testthat/helper-dbf.R")

dir <- file.path("build", "bench-data", "tables")
path <- function(name) file.path(dir, name)
if (!file.exists(path("wide.dbc"))) stop("no ", path("wide.dbc"), ": run bench/make-tables.R first")
tables <- list(
  records = list(dbf = file.path("build", "bench-data", "records.dbf"),
                 dbc = path("records.dbc"), csv = path("records.csv")),
  wide = list(dbf = path("wide.dbf"), dbc = path("wide.dbc"), csv = path("wide.csv"))
)
# A code, a date and a number.
three_columns <- c("PROC_DONE", "DT_ADMIT", "VAL_TOTAL")
has_reader <- exists("read_dbf", asNamespace("quillmere"), inherits = FALSE)

# Seconds of one call, after a collection, so that the last run's garbage
# is not this run's cost.
seconds <- function(run) {
  invisible(gc(FALSE))
  system.time(run())[["elapsed"]]
}

# `pairs` pairs of one run of `a` and one of `b`; a's time over b's in each.
paired <- function(a, b, pairs) {
  a(); b() # first calls: byte compilation, file cache
  times <- matrix(NA_real_, pairs, 2L, dimnames = list(NULL, c("a", "b")))
  for (i in seq_len(pairs)) {
    if (i %% 2L) {
      times[i, "a"] <- seconds(a)
      times[i, "b"] <- seconds(b)
    } else {
      times[i, "b"] <- seconds(b)
      times[i, "a"] <- seconds(a)
    }
  }
  list(a = times[, "a"], b = times[, "b"], ratio = stats::median(times[, "a"] / times[, "b"]))
}

alone <- function(run, runs = 3L) {
  run()
  vapply(seq_len(runs), function(i) seconds(run), 0)
}

foreign_read <- function(t) function() foreign::read.dbf(t$dbf, as.is = TRUE)
fread_text <- function(t) function() fread(t$csv, colClasses = "character", showProgress = FALSE)
fread_typed <- function(t) function() fread(t$csv, integer64 = "character", showProgress = FALSE)
reader <- function(t, ...) function() read_dbc(t$dbc, as.is = TRUE, ...)

cat(sprintf("fread threads: %d (data.table's default, of %d cores); new reader: %s\n",
            getDTthreads(), parallel::detectCores(),
            if (has_reader) "read_dbf() present" else "absent (today's read_dbc())"))

rows <- list()
add_row <- function(table, step, times) {
  rows[[length(rows) + 1L]] <<- data.frame(
    table = table, step = step, seconds = stats::median(times), runs = length(times),
    dbf_mb_s = file.size(tables[[table]]$dbf) / 1e6 / stats::median(times))
}
ratios <- list()

for (name in names(tables)) {
  t <- tables[[name]]
  cat(sprintf("timing %s\n", name), file = stderr())
  if (has_reader) {
    p <- paired(foreign_read(t), reader(t), pairs = 5L)
    add_row(name, "foreign::read.dbf(dbf, as.is = TRUE)", p$a)
    add_row(name, "read_dbc(dbc, as.is = TRUE)", p$b)
    ratios[[paste0("foreign_", name)]] <- p$ratio
    p <- paired(fread_text(t), reader(t), pairs = 7L)
    add_row(name, "fread(csv, colClasses = \"character\")", p$a)
    add_row(name, "read_dbc(), paired with fread", p$b)
    ratios[[paste0("fread_", name)]] <- p$ratio
  } else {
    add_row(name, "foreign::read.dbf(dbf, as.is = TRUE)", alone(foreign_read(t)))
    add_row(name, "fread(csv, colClasses = \"character\")", alone(fread_text(t)))
    add_row(name, "read_dbc(dbc, as.is = TRUE), through a DBF", alone(reader(t)))
  }
  add_row(name, "fread(csv), types guessed", alone(fread_typed(t)))
}
if (has_reader) {
  p <- paired(reader(tables$wide), reader(tables$wide, col_select = three_columns), pairs = 7L)
  add_row("wide", "read_dbc(), paired with col_select", p$a)
  add_row("wide", sprintf("read_dbc(col_select = 3 of 38)"), p$b)
  ratios$col_select <- p$ratio
}

# The reader's tables are foreign's, after its documented departures.
same <- list()
if (has_reader) {
  for (name in names(tables)) {
    cat(sprintf("checking %s against foreign\n", name), file = stderr())
    ours <- read_dbc(tables[[name]]$dbc, as.is = TRUE)
    attr(ours, "dbf_fields") <- NULL # the readers' own, which foreign has not
    same[[name]] <- identical(ours, foreign_expected(tables[[name]]$dbf))
  }
}

# Peak memory: each read in a fresh R process, which reads its resident
# size after two reads of warm.dbc and a collection (VmRSS), then its peak
# (VmHWM) after the read. "added" is the peak less the size before; the
# result is the size of the data frame read (see result_bytes()).
result_bytes <- function(x) {
  vector_bytes <- function(v) {
    48 + length(v) * switch(typeof(v), logical = , integer = 4, double = 8, character = 8, 8)
  }
  strings <- unique(unlist(lapply(x, function(v) {
    if (is.factor(v)) levels(v) else if (is.character(v)) unique(v)
  }), use.names = FALSE))
  strings <- strings[!is.na(strings)]
  # R's small vectors come in sizes of 8, 16, 32, 48, 64 and 128 bytes.
  need <- nchar(strings, type = "bytes") + 1
  classes <- c(8, 16, 32, 48, 64, 128)
  data <- ifelse(need > 128, 8 * ceiling(need / 8), classes[findInterval(need - 1, classes) + 1])
  string_bytes <- sum(48 + data)
  48 + 8 * length(x) + sum(vapply(x, vector_bytes, 0)) + string_bytes
}

peak_in_child <- function(dbc) {
  code <- c(
    "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep(paste0('^', key), readLines('/proc/self/status'), value = TRUE))) * 1024 / 1e6",
    "suppressWarnings(library(quillmere))",
    sprintf("result_bytes <- %s", paste(deparse(result_bytes), collapse = "\n")),
    sprintf("for (i in 1:2) invisible(quillmere::read_dbc(%s, as.is = TRUE))", deparse(path("warm.dbc"))),
    "invisible(gc())",
    "before <- status('VmRSS')",
    sprintf("x <- quillmere::read_dbc(%s, as.is = TRUE)", deparse(dbc)),
    "peak <- status('VmHWM')",
    "cat(before, peak, result_bytes(x) / 1e6, nrow(x), '\\n')")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE)
  values <- as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
  list(before = values[[1]], peak = values[[2]], result = values[[3]], rows = values[[4]])
}

# Without the native reader, today's read_dbc() on the 10 MB DBC only, for
# reference (on 1 GB it would need a temporary DBF of 4.7 GB).
memory <- list()
for (dbc in c(path("records.dbc"), if (has_reader) path("large.dbc"))) {
  if (!file.exists(dbc)) next
  cat(sprintf("peak memory of reading %s\n", dbc), file = stderr())
  memory[[basename(dbc)]] <- peak_in_child(dbc)
}

result <- do.call(rbind, rows)
cat("\nTable reading, seconds (median of the runs; MB/s of DBF bytes, MB = 10^6 bytes)\n")
print(format(result, digits = 3), row.names = FALSE)
if (length(memory)) {
  cat(sprintf("\nPeak memory of one read_dbc()%s in a fresh R process (MB = 10^6 bytes)\n",
              if (has_reader) "" else ", through a DBF,"))
  print(format(do.call(rbind, lapply(names(memory), function(n) {
    m <- memory[[n]]
    data.frame(file = n, dbc_mb = file.size(path(n)) / 1e6, rows = m$rows,
               before_mb = m$before, peak_mb = m$peak, added_mb = m$peak - m$before,
               result_mb = m$result)
  })), digits = 4), row.names = FALSE)
}

target <- function(label, value, limit, at_least = TRUE, why = "needs read_dbf()") {
  if (is.null(value) || is.na(value)) {
    cat(sprintf("FAIL %-58s (not measured: %s)\n", label, why))
    return(invisible())
  }
  pass <- if (at_least) value >= limit else value <= limit
  cat(sprintf("%s %-58s %8.2f (%s %.2f)\n", if (pass) "PASS" else "FAIL", label, value,
              if (at_least) "need >=" else "need <=", limit))
}
cat("\nTargets (time ratios of pairs, medians; a FAIL is reported, not an error):\n")
target("read_dbc / foreign::read.dbf on records (x faster)", ratios$foreign_records, 8)
target("read_dbc / foreign::read.dbf on wide (x faster)", ratios$foreign_wide, 5)
target("read_dbc / fread(colClasses = character) on records", ratios$fread_records, 1)
target("read_dbc / fread(colClasses = character) on wide", ratios$fread_wide, 1)
target("read_dbc(col_select = 3 of 38) / all 38 on wide", ratios$col_select, 3)
for (n in c("records.dbc", "large.dbc")) {
  m <- if (has_reader) memory[[n]]
  label <- sprintf("peak added - result on %s (MB)", n)
  if (is.null(m)) {
    target(label, NULL, 64, at_least = FALSE,
           why = if (has_reader) paste("no", path(n)) else "needs read_dbf()")
  } else {
    target(label, m$peak - m$before - m$result, 64, at_least = FALSE)
  }
}
for (name in names(tables)) {
  label <- sprintf("read_dbc() gives foreign's table, %s", name)
  if (is.null(same[[name]])) {
    cat(sprintf("FAIL %-58s (not measured: needs read_dbf())\n", label))
  } else {
    cat(sprintf("%s %s\n", if (same[[name]]) "PASS" else "FAIL", label))
  }
}
