# Makes the table-reading bench's inputs in build/bench-data/tables/, each
# only when it is missing, always the same bytes (fixed seeds):
#   records.dbc  the DBC of build/bench-data/records.dbf (bench/make-data.R:
#                520 000 fake health records, 10 fields), 10.8 MB
#   records.csv  the same table as CSV, by data.table::fwrite
#   wide.dbf     300 000 fake hospital admissions of 38 fields, written byte
#                by byte (tests/testthat/helper-dbf.R), about 90 MB
#   wide.dbc     its DBC
#   wide.csv     the same table as CSV
#   warm.dbc     the first 20 000 records of records.dbf, to warm up a
#                fresh R process before its memory is measured
#   large.dbc    records.dbf's records written many times over, a DBC of
#                about 1 GB (its DBF, about 4.7 GB, is made, compressed and
#                removed; BENCH_LARGE=0 skips it)
# The CSV files hold what foreign::read.dbf(as.is = TRUE) reads from the
# DBF, so that fread reads the same values.
#
# Run from the repository root, with the package installed:
#   R_LIBS=build/rlib Rscript bench/make-tables.R
source("tests/testthat/helper-dbf.R")
suppressPackageStartupMessages(library(quillmere))

data_dir <- file.path("build", "bench-data")
out_dir <- file.path(data_dir, "tables")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
records_dbf <- file.path(data_dir, "records.dbf")
if (!file.exists(records_dbf)) stop("no ", records_dbf, ": run bench/make-data.R first")

# Written to a temporary name first (with the same extension), so that an
# interrupted run leaves no partial file to pass for a complete one.
make_file <- function(name, write) {
  path <- file.path(out_dir, name)
  if (file.exists(path)) return(invisible(path))
  partial <- file.path(out_dir, paste0("partial-", name))
  unlink(partial)
  write(partial)
  if (!file.rename(partial, path)) stop("could not rename ", partial)
  cat(sprintf("made %s (%s bytes)\n", path, format(file.size(path), big.mark = ",")))
  invisible(path)
}

# Fake hospital admissions: identifiers whose values are mostly distinct (a
# 13-digit admission number, an 8-digit postal code, a birth date kept as
# text, a patient sequence), area, unit, procedure and diagnosis codes of
# hundreds to thousands of values, many codes of a few values, dates,
# counts, ages and money, and columns that are mostly blank. Returns the
# field table and the cells for make_dbf().
fake_admissions <- function(n, seed) {
  with_seed(seed, {
    code <- function(values, width) sprintf(paste0("%0", width, "d"), values)
    some <- function(values, prob = NULL) values[sample.int(length(values), n, TRUE, prob)]
    blank_mostly <- function(x, share) ifelse(runif(n) < share, "", x)
    areas <- code(sample(110000:530000, 5000), 6)
    units <- code(sample(1e6:9999999, 3000), 7)
    procedures <- code(sample(201010000:417010000, 3500), 10)
    diagnoses <- paste0(sample(LETTERS[-21], 2000, TRUE), code(sample(0:999, 2000, TRUE), 3))
    start <- as.Date("2024-01-01")
    admitted <- start + sample(0:365, n, TRUE)
    stay <- pmin(rgeom(n, 0.18), 180L)
    born <- admitted - sample(0:(100 * 365), n, TRUE)
    ymd <- function(d) format(d, "%Y%m%d")
    icu <- runif(n) < 0.08
    service <- round(rlnorm(n, 6.2, 1.1), 2)
    professional <- round(service * runif(n, 0.1, 0.4), 2)
    icu_value <- ifelse(icu, round(rlnorm(n, 7, 0.8), 2), 0)
    notes <- c("TRANSFER\xcaNCIA", "ALTA A PEDIDO", "INTERNA\xc7\xc3O PROLONGADA", "OBS")
    cells <- list(
      YEAR = rep("2024", n),
      MONTH = format(admitted, "%m"),
      REGION = code(some(11:53), 2),
      AREA_MGR = some(areas[1:500]),
      UNIT_ID = some(units),
      ADM_NO = paste0("2024", code(sample.int(999999999L, n), 9)),
      ADM_KIND = some(c("1", "3", "5"), c(85, 10, 5)),
      POSTCODE = code(sample.int(99999999L, n, TRUE), 8),
      AREA_RES = some(areas),
      BIRTH_TXT = ymd(born),
      SEX = some(c("1", "3"), c(48, 52)),
      ICU_DAYS = as.character(ifelse(icu, sample(1:30, n, TRUE), 0L)),
      ICU_KIND = ifelse(icu, some(c("74", "75", "76", "81", "85")), "00"),
      ICU_INT = as.character(ifelse(icu, sample(1:10, n, TRUE), 0L)),
      COMP_DAYS = as.character(ifelse(runif(n) < 0.2, stay, 0L)),
      DAILY_QTY = as.character(stay),
      PROC_REQ = some(procedures),
      PROC_DONE = some(procedures),
      VAL_SERV = sprintf("%.2f", service),
      VAL_PROF = sprintf("%.2f", professional),
      VAL_TOTAL = sprintf("%.2f", service + professional + icu_value),
      VAL_ICU = sprintf("%.2f", icu_value),
      DT_ADMIT = ymd(admitted),
      DT_LEAVE = ymd(admitted + stay),
      DIAG_MAIN = some(diagnoses),
      DIAG_SEC = blank_mostly(some(diagnoses), 0.85),
      DIAG_DEATH = blank_mostly(some(diagnoses), 0.96),
      BILLING = some(c("11", "12", "14", "15", "16", "18", "19", "21", "22", "23", "24",
                       "25", "26", "27", "28", "29", "31", "32", "41", "42", "43")),
      NATURE = some(c("00", "20", "30", "40", "50", "60", "61", "80")),
      MGMT = some(c("M", "E", "D"), c(60, 30, 10)),
      AREA_CARE = some(areas[1:1500]),
      AGE_UNIT = some(c("2", "3", "4"), c(2, 3, 95)),
      AGE = as.character(as.integer((admitted - born) / 365.25)),
      STAY_DAYS = as.character(stay),
      DIED = some(c("0", "1"), c(95, 5)),
      NATION = some(c("010", "020", "045", "170"), c(97, 1, 1, 1)),
      ADM_CHAR = some(c("01", "02", "03", "04", "05", "06"), c(40, 50, 3, 3, 2, 2)),
      NOTE = blank_mostly(some(notes), 0.9)
    )
    widths <- c(4, 2, 2, 6, 7, 13, 1, 8, 6, 8, 1, 3, 2, 3, 3, 3, 10, 10, 13, 13, 14, 10,
                8, 8, 4, 4, 4, 2, 2, 1, 6, 1, 3, 3, 1, 3, 2, 30)
    types <- rep("C", length(cells))
    numbers <- c("ICU_DAYS", "ICU_INT", "COMP_DAYS", "DAILY_QTY", "VAL_SERV", "VAL_PROF",
                 "VAL_TOTAL", "VAL_ICU", "AGE", "STAY_DAYS")
    types[names(cells) %in% numbers] <- "N"
    types[names(cells) %in% c("DT_ADMIT", "DT_LEAVE")] <- "D"
    decimals <- ifelse(startsWith(names(cells), "VAL_"), 2L, 0L)
    list(fields = dbf_fields(names(cells), types, widths, decimals), cells = unname(cells))
  })
}

read_foreign <- function(path) foreign::read.dbf(path, as.is = TRUE)

make_file("records.dbc", function(path) dbf2dbc(records_dbf, path))
make_file("records.csv", function(path) data.table::fwrite(read_foreign(records_dbf), path))

wide_dbf <- make_file("wide.dbf", function(path) {
  table <- fake_admissions(300000L, seed = 38L)
  make_dbf(path, table$fields, table$cells)
})
make_file("wide.dbc", function(path) dbf2dbc(wide_dbf, path))
make_file("wide.csv", function(path) data.table::fwrite(read_foreign(wide_dbf), path))

# records.dbf's header with the record count of `copies` times its records
# or of its first `first` records, then those records, then 0x1A; written in
# pieces, so that no copy of the whole file is held in memory.
repeat_records <- function(path, copies = 1L, first = NULL) {
  bytes <- readBin(records_dbf, "raw", file.size(records_dbf))
  layout <- dbf_layout(records_dbf)
  records <- bytes[layout$header_length + seq_len(layout$records * layout$record_length)]
  if (!is.null(first)) records <- records[seq_len(first * layout$record_length)]
  count <- length(records) %/% layout$record_length * copies
  header <- bytes[seq_len(layout$header_length)]
  header[5:8] <- le_bytes(count, 4L)
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(header, con)
  for (i in seq_len(copies)) writeBin(records, con)
  writeBin(as.raw(0x1A), con)
}

make_file("warm.dbc", function(path) {
  dbf <- tempfile(fileext = ".dbf", tmpdir = out_dir)
  on.exit(unlink(dbf))
  repeat_records(dbf, first = 20000L)
  dbf2dbc(dbf, path)
})

if (!identical(Sys.getenv("BENCH_LARGE"), "0")) {
  make_file("large.dbc", function(path) {
    copies <- ceiling(1e9 / file.size(file.path(out_dir, "records.dbc")))
    dbf <- file.path(out_dir, "large-partial.dbf")
    on.exit(unlink(dbf))
    cat(sprintf("writing a DBF of %d copies of the records, then its DBC (a minute or two)\n",
                copies))
    repeat_records(dbf, copies = copies)
    dbf2dbc(dbf, path)
  })
}
