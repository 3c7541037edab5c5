# Tables for the writer's tests: seeded data frames of every column type
# the writer takes, with missing values and the extremes each type has,
# and what they read back as.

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
# reads back as: factors as text, every number exactly. PRECISE holds
# doubles of all 17 digits, signed, in a range whose decimals one N field
# of 19 characters holds.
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
      PRECISE = with_na(stats::runif(n, 1, 10) * sample(c(-1, 1), n, TRUE)),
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

# `back` holds the values of `expected`: integers, logicals, text and dates
# identical, numbers the same doubles (integer where the reader makes whole
# numbers integer).
expect_written_back <- function(back, expected, label = "table") {
  expect_identical(names(back), names(expected), label = label)
  expect_identical(nrow(back), nrow(expected), label = label)
  for (name in names(expected)) {
    b <- back[[name]]
    e <- expected[[name]]
    what <- sprintf("%s, column %s", label, name)
    if (is.double(e) && !inherits(e, "Date")) {
      expect_true(is.numeric(b), label = what)
      expect_identical(as.numeric(b), e, label = what)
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

# A small data frame of doubles, for round trips by the thousand: 1 to 8
# rows of 1 to 3 columns, each of one kind of number or a mix of kinds,
# some missing. Kinds: random doubles of all 17 digits at any scale;
# decimals of few digits; values R read from text of up to 15 digits;
# ratios of small integers (1/3); sums of tenths and hundredths (0.1 + 0.2);
# whole numbers up to 10^18.
random_number_frame <- function(seed) {
  with_seed(seed, {
    kinds <- list(
      full = function(n) stats::runif(n) * 10^sample(-9:12, n, TRUE),
      short = function(n) round(stats::runif(n) * 10^sample(0:9, 1), sample(0:6, 1)),
      text = function(n) as.numeric(sprintf("%.*g", sample(1:15, n, TRUE), stats::runif(n) * 10^sample(-6:9, n, TRUE))),
      ratio = function(n) sample(1:999, n, TRUE) / sample(1:999, n, TRUE) * 10^sample(-3:6, 1),
      sums = function(n) sample(0:99, n, TRUE) / 10 + sample(0:99, n, TRUE) / 100,
      whole = function(n) floor(stats::runif(n) * 10^sample(1:18, 1))
    )
    rows <- sample.int(8L, 1L)
    columns <- lapply(seq_len(sample.int(3L, 1L)), function(j) {
      picked <- if (stats::runif(1) < 0.25) sample(kinds, rows, TRUE) else rep(sample(kinds, 1), rows)
      v <- vapply(picked, function(kind) kind(1L), 0)
      v <- v * sample(c(-1, 1), rows, TRUE, prob = c(0.3, 0.7))
      v[stats::runif(rows) < 0.05] <- NA
      v
    })
    names(columns) <- sprintf("X%d", seq_along(columns))
    as.data.frame(columns)
  })
}

# Whether every value of `x` came back as it was in `back` (a whole double
# as an integer of the same value is fine), or else one rounded warning for
# its column counts every value that changed, with the largest change and
# the largest relative one: a description of each column where not.
silent_changes <- function(x, back, warnings, label) {
  problems <- character()
  for (name in names(x)) {
    e <- x[[name]]
    b <- as.numeric(back[[name]])
    changed <- which(is.na(b) != is.na(e) | (!is.na(e) & !is.na(b) & b != e))
    said <- Filter(function(w) identical(w$column, name), warnings)
    ok <- if (length(changed) == 0L) {
      length(said) == 0L
    } else {
      change <- abs(b[changed] - e[changed])
      length(said) == 1L && inherits(said[[1]], "quillmere_rounded_warning") &&
        identical(said[[1]]$count, as.numeric(length(changed))) &&
        identical(said[[1]]$largest_change, max(change)) &&
        identical(said[[1]]$largest_relative_change, max(change / abs(e[changed])))
    }
    if (!ok) {
      problems <- c(problems, sprintf("%s, column %s: %s written, %s read back, %d changed, %d warnings",
                                      label, name, paste(format(e, digits = 17), collapse = " "),
                                      paste(format(b, digits = 17), collapse = " "),
                                      length(changed), length(said)))
    }
  }
  problems
}
