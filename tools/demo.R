# The main job on the bundled sample: expand the DBC into a DBF, show what
# it holds, then compress the DBF again and check that the same DBC comes
# back.
library(quillmere)
dbc <- system.file("extdata", "sample.dbc", package = "quillmere")
out_dir <- file.path("build", "demo")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
dbf <- file.path(out_dir, "sample.dbf")
again <- file.path(out_dir, "sample-again.dbc")

size <- function(path) format(file.size(path), big.mark = ",")

elapsed <- system.time(dbc2dbf(dbc, dbf))[["elapsed"]]
cat(sprintf("dbc2dbf: %s (%s bytes) -> %s (%s bytes) in %.3f s\n",
            basename(dbc), size(dbc), dbf, size(dbf), elapsed))

records <- foreign::read.dbf(dbf, as.is = TRUE)
cat(sprintf("the DBF holds %d records of %d fields; the first five:\n",
            nrow(records), ncol(records)))
print(utils::head(records, 5))

elapsed <- system.time(dbf2dbc(dbf, again))[["elapsed"]]
cat(sprintf("dbf2dbc: %s (%s bytes) -> %s (%s bytes) in %.3f s, %.1f%% of the DBF\n",
            dbf, size(dbf), again, size(again), elapsed,
            100 * file.size(again) / file.size(dbf)))
same <- identical(unname(tools::md5sum(again)), unname(tools::md5sum(dbc)))
cat(sprintf("the DBC made again is %s the bundled one\n",
            if (same) "byte for byte" else "NOT"))
if (!same) quit(status = 1)
