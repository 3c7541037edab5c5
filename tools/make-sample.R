# Makes inst/extdata/sample.dbc: fake public-health records written as a DBF
# by foreign::write.dbf, then compressed by the package itself.
# Run from the repository root with the package installed: make sample
source("tests/testthat/helper-records.R")
dbf <- tempfile(fileext = ".dbf")
foreign::write.dbf(fake_health_records(3000, seed = 7L), dbf)
quillmere::dbf2dbc(dbf, "inst/extdata/sample.dbc")
cat(sprintf("sample.dbc: %d bytes from a DBF of %d bytes\n",
            file.size("inst/extdata/sample.dbc"), file.size(dbf)))
unlink(dbf)
