# The main job on the bundled sample: expand the DBC into a DBF and show
# what came out.
library(quillmere)
dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
out_dir <- file.path("build", "demo")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
dbf <- file.path(out_dir, "sample.dbf")

elapsed <- system.time(dbc2dbf(dbc, dbf))[["elapsed"]]
cat(sprintf("dbc2dbf: %s (%s bytes) -> %s (%s bytes) in %.3f s\n",
            basename(dbc), format(file.size(dbc), big.mark = ","),
            dbf, format(file.size(dbf), big.mark = ","), elapsed))

records <- foreign::read.dbf(dbf, as.is = TRUE)
cat(sprintf("the DBF holds %d records of %d fields; the first five:\n",
            nrow(records), ncol(records)))
print(utils::head(records, 5))
