# What R and the native side agree on (R/native.R): the vocabulary that
# the native side exports, read by R once.

test_that("the vocabulary names every outcome once, with R's families and completeness", {
  vocabulary <- .Call(quillmere:::C_quillmere_vocabulary)
  outcomes <- vocabulary$outcomes
  expect_s3_class(outcomes, "data.frame")
  expect_identical(lapply(outcomes, typeof),
                   list(kind = "character", family = "character", complete = "logical"))
  expect_false(anyDuplicated(outcomes$kind) > 0)
  expect_true(all(grepl("^[a-z][a-z_]*$", outcomes$kind)))
  families <- c(missing = "unreadable", not_regular = "unreadable", not_table = "header",
                same_file = "output", unwritable = "output", disk_full = "output",
                write_failed = "output")
  expect_identical(setNames(outcomes$family, outcomes$kind)[!is.na(outcomes$family)], families)
  expect_setequal(outcomes$kind[outcomes$complete], c("done", "unused_bytes", "size"))
  # The kinds R's conditions are raised with, the native failures among them.
  expect_true(all(c("header", "corrupt", "truncated", "changed", "encoding", "oversized",
                    "memory", "stopped", "argument", "limit") %in% outcomes$kind))
  expect_identical(vocabulary$column_kinds,
                   c("text", "integer", "double", "logical", "date", "datetime"))
})
