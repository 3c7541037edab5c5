# The main jobs on the bundled sample: what the DBC holds (dbc_info), the
# records as a data frame (read_dbc), a batch of DBC files expanded into a
# temporary directory with one broken file among them (dbc2dbf), and the
# sample compressed again, which must give back the same bytes (dbf2dbc).
library(quillmere)
dbc <- system.file("extdata", "sample.dbc", package = "quillmere")

cat("== dbc_info(): the header alone\n")
print(dbc_info(dbc))

cat("\n== read_dbc(): the records, text as UTF-8\n")
elapsed <- system.time(records <- read_dbc(dbc, as.is = TRUE))[["elapsed"]]
cat(sprintf("%d records of %d fields in %.3f s; the first five:\n",
            nrow(records), ncol(records), elapsed))
print(utils::head(records, 5))

cat("\n== dbc2dbf(): a batch into a directory, one file cut short\n")
dir <- tempfile("quillmere-demo-")
dir.create(dir)
inputs <- file.path(dir, c("north.dbc", "south.dbc", "cut.dbc"))
invisible(file.copy(dbc, inputs[1:2]))
writeBin(readBin(dbc, "raw", 20000), inputs[[3]])
out <- file.path(dir, "dbf")
dir.create(out)
results <- tryCatch(dbc2dbf(inputs, out, threads = 2),
                    quillmere_batch_error = function(e) {
                      message(conditionMessage(e))
                      e$results
                    })
results$input <- basename(results$input)
results$output <- basename(results$output)
print(results[c("input", "output", "status", "input_bytes", "output_bytes")])
cat("in the directory:", list.files(out, all.files = TRUE, no.. = TRUE), "\n")

cat("\n== dbf2dbc(): the DBF compressed again\n")
dbf <- file.path(out, "north.dbf")
again <- file.path(dir, "again.dbc")
elapsed <- system.time(dbf2dbc(dbf, again))[["elapsed"]]
cat(sprintf("%s bytes of DBF -> %s bytes of DBC in %.3f s, %.1f%% of the DBF\n",
            format(file.size(dbf), big.mark = ","), format(file.size(again), big.mark = ","),
            elapsed, 100 * file.size(again) / file.size(dbf)))
same <- identical(unname(tools::md5sum(again)), unname(tools::md5sum(dbc)))
cat(sprintf("the DBC made again is %s the bundled one\n",
            if (same) "byte for byte" else "NOT"))
unlink(dir, recursive = TRUE)
if (!same) quit(status = 1)
