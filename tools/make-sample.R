# Makes inst/extdata/sample.dbc: a DBF of fake records written by
# foreign::write.dbf, compressed by the native test support's sample tool.
# Run from the repository root: Rscript tools/make-sample.R <make_sample_dbc>
args <- commandArgs(trailingOnly = TRUE)
tool <- if (length(args)) args[[1]] else "build/native/tools/make_sample_dbc"
source("tools/fake-records.R")
dbf <- tempfile(fileext = ".dbf")
foreign::write.dbf(fake_health_records(1500, seed = 2026L), dbf)
status <- system2(tool, c(shQuote(dbf), shQuote("inst/extdata/sample.dbc")))
if (status != 0) stop("the sample tool failed")
cat(sprintf("sample.dbc: %d bytes from a DBF of %d bytes\n",
            file.size("inst/extdata/sample.dbc"), file.size(dbf)))
unlink(dbf)
