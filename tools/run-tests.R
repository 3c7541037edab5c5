# Runs the testthat suite against the installed package (R_LIBS points at
# the development library) and fails the process on any failure. Tests
# skipped on CRAN (child processes and signals) run here unless NOT_CRAN
# says otherwise. QUILLMERE_TEST_FILTER, when set, picks test files as
# testthat's `filter` does.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
library(testthat)
library(quillmere)
filter <- Sys.getenv("QUILLMERE_TEST_FILTER")
result <- test_dir("tests/testthat", filter = if (nzchar(filter)) filter,
                   package = "quillmere",
                   load_package = "installed", reporter = "summary",
                   stop_on_failure = TRUE)
df <- as.data.frame(result)
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(df$passed), sum(df$failed), sum(df$skipped)))
