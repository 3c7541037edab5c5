# Tables for the writer's tests: seeded data frames of every column type
# the writer takes, with missing values and the extremes each type has,
# what they read back as, and a comparison to 15 significant digits.

# Runs `code` with the random numbers of `seed`, leaving the caller's alone.
with_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  code
}

# Text of 1 to `longest` characters from letters, digits, Latin-1 letters
# and inner spaces; never empty, never with spaces at either end.
random_text <- function(n, longest, alphabet = c(letters, LETTERS, 0:9, " ", "\u00e3", "\u00e9",
                                                 "\u00e7", "\u00fc", "\u00f1", "\u00df", "\u00ff")) {
  vapply(sample.int(longest, n, replace = TRUE), function(k) {
    chars <- sample(alphabet, k, replace = TRUE)
    chars[c(1L, k)] <- sample(c(letters, "\u00c9"), 2L, replace = TRUE)
    paste(chars, collapse = "")
  }, "")
}

with_na <- function(x, p = 0.1) {
  x[stats::runif(length(x)) < p] <- NA
  x
}

# A data frame of every type, `n` rows (at least 10), and the table it
# reads back as: factors as text; numbers equal to 15 significant digits
# (exactly for those that came from text, as R and DBF readers make them).
random_table <- function(n, seed, extra_text = character()) {
  with_seed(seed, {
    edges <- c(.Machine$integer.max, -.Machine$integer.max + 1L, 0L, NA)
    money <- as.numeric(sprintf("%.2f", stats::runif(n, -1e6, 1e6)))
    big <- c(1e15, 1234567890123456789, 999999999999999872, 1e18)
    tiny <- c(1e-15, -0, 0, -9e-15, 5e-15)
    days <- c(-719162, 2932896, 19782)
    x <- data.frame(
      INT = with_na(c(edges, sample(-99999L:99999L, n - length(edges), TRUE))),
      MONEY = with_na(money),
      PRECISE = with_na(stats::runif(n, 1, 100) * sample(c(-1, 1), n, TRUE)),
      BIG = c(big, sample(big, n - length(big), TRUE)),
      TINY = c(tiny, sample(tiny, n - length(tiny), TRUE)),
      WHOLE = with_na(as.numeric(sample(-1000:1000, n, TRUE))),
      FLAG = with_na(sample(c(TRUE, FALSE), n, TRUE)),
      DAY = with_na(as.Date(c(days, sample(-719162:2932896, n - length(days), TRUE)),
                            origin = "1970-01-01")),
      TEXT = with_na(c(strrep("\u00e9", 254), random_text(n - 1L, 60))),
      LABEL = with_na(factor(sample(c("alfa", "S\u00e3o Paulo", "\u00e7\u00e3o"), n, TRUE))),
      LEVEL = with_na(factor(sample(c("low", "high"), n, TRUE), levels = c("low", "high"),
                             ordered = TRUE)),
      stringsAsFactors = FALSE
    )
    if (length(extra_text)) x$EXTRA <- with_na(sample(extra_text, n, TRUE))
    expected <- x
    for (name in names(expected)) {
      if (is.factor(expected[[name]])) expected[[name]] <- as.character(expected[[name]])
    }
    list(x = x, expected = expected)
  })
}

# Half a unit of the 15th significant digit of each value, and the last bit
# that a decimal's rounding to double may add.
fifteen_digit_tolerance <- function(x) {
  magnitude <- abs(x)
  unit <- ifelse(magnitude > 0, 10^(floor(log10(magnitude)) - 14), 0)
  0.5 * unit + magnitude * .Machine$double.eps
}

# `back` holds the values of `expected`: integers, logicals, text and dates
# identical, numbers to 15 significant digits (integer where the reader
# makes whole numbers integer), and exactly those in `exact`.
expect_written_back <- function(back, expected, exact = character(), label = "table") {
  expect_identical(names(back), names(expected), label = label)
  expect_identical(nrow(back), nrow(expected), label = label)
  for (name in names(expected)) {
    b <- back[[name]]
    e <- expected[[name]]
    what <- sprintf("%s, column %s", label, name)
    if (is.double(e) && !inherits(e, "Date")) {
      expect_true(is.numeric(b), label = what)
      b <- as.numeric(b)
      expect_identical(is.na(b), is.na(e), label = what)
      off <- which(!is.na(e) & abs(b - e) > fifteen_digit_tolerance(e))
      expect_identical(off, integer(0), label = sprintf("%s: rows differing beyond 15 digits", what))
      if (name %in% exact) expect_identical(b, e, label = what)
    } else {
      expect_identical(b, e, label = what)
    }
  }
}

# foreign::read.dbf() of a DBF written in Latin-1, text converted to UTF-8.
foreign_read <- function(dbf) {
  x <- foreign::read.dbf(dbf, as.is = TRUE)
  for (name in names(x)) {
    if (is.character(x[[name]])) x[[name]] <- iconv(x[[name]], "latin1", "UTF-8")
  }
  attr(x, "data_types") <- NULL
  x
}
