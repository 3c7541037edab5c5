# DBF files written byte by byte, for cases that foreign::write.dbf() cannot
# make: garbage in numeric fields, `*` fills, embedded NULs, spaces on either
# side, Latin-1 bytes, deletion flags, a record count that the records do not
# match, no end byte, any type letter, character fields over 255 bytes.
#
# Layout: a 32-byte prefix (version, date of last update as YY-1900 MM DD,
# record count LE32, header length LE16, record length LE16, code page at
# offset 29), one 32-byte descriptor per field (name NUL-padded in bytes
# 0-10, type in 11, length in 16, decimals in 17; for types other than N
# and F, byte 17 is the high byte of the length), 0x0D, then the records
# (a flag byte, ' ' or '*', then the fields' bytes), then 0x1A.

# A field table: one row per field. `name` may be a list of raw vectors for
# names that are not text.
dbf_fields <- function(name, type, length, decimals = 0L) {
  if (is.raw(name)) name <- list(name)
  n <- length(type)
  fields <- data.frame(type = as.character(type), length = as.integer(length),
                       decimals = rep_len(as.integer(decimals), n),
                       stringsAsFactors = FALSE)
  fields$name <- if (is.list(name)) name else as.character(name)
  fields[c("name", "type", "length", "decimals")]
}

le_bytes <- function(x, n) {
  as.raw(vapply(seq_len(n) - 1L, function(i) (x %/% 256^i) %% 256, 0))
}

# Little-endian unsigned number from raw bytes, as a double (32-bit counts
# may exceed R's integers).
le_number <- function(bytes) sum(as.numeric(bytes) * 256^(seq_along(bytes) - 1L))

# The bytes of one field descriptor; with `long`, the name, type, length
# and decimals of a level 7 descriptor (bytes 0 to 34).
field_descriptor <- function(name, type, length, decimals, long = FALSE) {
  name <- if (is.raw(name)) name else charToRaw(name)
  room <- if (long) 32L else 11L
  if (length(name) > room) stop("a field name has at most ", room, " bytes: ", rawToChar(name))
  type <- charToRaw(type)
  if (length(type) != 1L) stop("a field type is one byte")
  numeric <- rawToChar(type) %in% c("N", "F", "I", "+", "O", "B", "Y", "T", "@", "M", "G", "P")
  if (numeric && length > 255L) stop("an N or F field has at most 255 bytes")
  if (!numeric && length > 255L && decimals != 0L) {
    stop("a field longer than 255 bytes keeps its length's high byte in the decimals byte")
  }
  at <- if (long) 32L else 11L
  d <- raw(if (long) 35L else 32L)
  d[seq_along(name)] <- name
  d[at + 1L] <- type
  d[at + 2L + (!long) * 4L] <- as.raw(length %% 256L)
  d[at + 3L + (!long) * 4L] <- as.raw(if (numeric || length <= 255L) decimals else length %/% 256L)
  d
}

# One field's cells as a matrix of bytes, a column per record. Text cells
# shorter than the field are padded with spaces: on the left for N and F
# (right-aligned, as writers do), on the right for the other types; `pad =
# FALSE` pads every type on the right. Raw cells are written as given and
# must fill the field exactly.
field_bytes <- function(cells, type, length, pad = TRUE) {
  n <- length(cells)
  if (n == 0L) return(matrix(raw(), nrow = length, ncol = 0L))
  if (is.list(cells)) {
    bad <- which(lengths(cells) != length)
    if (length(bad)) stop(sprintf("raw cell %d has %d bytes, not %d", bad[[1L]],
                                  length(cells[[bad[[1L]]]]), length))
    return(matrix(unlist(cells, use.names = FALSE), nrow = length))
  }
  cells[is.na(cells)] <- ""
  width <- nchar(cells, type = "bytes")
  if (any(width > length)) {
    stop(sprintf("cell \"%s\" is longer than its field of %d bytes",
                 cells[width > length][[1L]], length))
  }
  fill <- strrep(" ", length - width)
  right <- pad && type %in% c("N", "F")
  cells <- if (right) paste0(fill, cells) else paste0(cells, fill)
  bytes <- charToRaw(paste(cells, collapse = ""))
  matrix(bytes, nrow = length)
}

# Writes a DBF file byte by byte.
#
# `fields`: a table from dbf_fields(). `cells`: one element per field, each
# a character vector (bytes as they are, padded as field_bytes() says) or a
# list of raw vectors of the field's exact length. `records`: the record
# count the header claims (default: the records written). `deleted`: a
# logical per record, TRUE writes the flag `*`; it also gives the number of
# records of a table without fields. `n`: the number of records, for a
# table of no fields and no flags. `after`: bytes written after the end
# byte (or after the records when `end_byte = FALSE`).
#
# Published files also hold what the usual writers do not make: `terminator`
# is the byte after the descriptors (raw() for none at all, the header
# length still right), `slack` bytes follow every record's fields (counted
# in the record length), and `level7 = TRUE` lays the header out as level 7
# tables do (a 68-byte prefix, 48-byte descriptors, names of up to 32
# bytes; give `version = 4` too).
make_dbf <- function(path, fields, cells = list(), records = NULL, deleted = NULL,
                     end_byte = TRUE, code_page = 0L, version = 3L,
                     date = c(124L, 1L, 15L), pad = TRUE, n = NULL, after = raw(),
                     terminator = as.raw(0x0D), slack = raw(), level7 = FALSE) {
  nf <- nrow(fields)
  if (length(cells) != nf) stop("one element of `cells` per field")
  n <- n %||% if (nf) length(cells[[1L]]) else length(deleted)
  if (any(lengths(cells) != n)) stop("every field needs the same number of cells")
  if (is.null(deleted)) deleted <- rep(FALSE, n)
  if (length(deleted) != n) stop("one deletion flag per record")
  records <- records %||% n
  prefix <- if (level7) 68L else 32L
  size <- if (level7) 48L else 32L
  header <- raw(prefix)
  header[1L] <- as.raw(version)
  header[2:4] <- as.raw(date)
  header[5:8] <- le_bytes(records, 4L)
  header[9:10] <- le_bytes(prefix + size * nf + length(terminator), 2L)
  header[11:12] <- le_bytes(1L + sum(fields$length) + length(slack), 2L)
  header[30L] <- as.raw(code_page)
  descriptors <- unlist(lapply(seq_len(nf), function(i) {
    d <- field_descriptor(fields$name[[i]], fields$type[[i]], fields$length[[i]],
                          fields$decimals[[i]], long = level7)
    if (level7) c(d[1:32], d[33:35], raw(13)) else d
  }))
  flags <- matrix(as.raw(ifelse(deleted, 0x2A, 0x20)), nrow = 1L)
  body <- do.call(rbind, c(list(flags), lapply(seq_len(nf), function(i) {
    field_bytes(cells[[i]], fields$type[[i]], fields$length[[i]], pad)
  }), if (length(slack) && n) list(matrix(rep(slack, n), nrow = length(slack)))))
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(c(header, descriptors, terminator), con)
  writeBin(as.vector(body), con)
  if (end_byte) writeBin(as.raw(0x1A), con)
  writeBin(after, con)
  invisible(path)
}

# Cells of binary fields, as most writers lay them out: little-endian
# integers and doubles, currency in ten-thousandths (given as numbers, or
# as decimal text for exact counts), date-times as the Julian day and the
# milliseconds since midnight. NA gives spaces.
binary_cells <- function(x, type) {
  lapply(x, function(v) {
    width <- if (type %in% c("I", "+")) 4L else 8L
    if (is.na(v) && !is.nan(v)) return(rep(as.raw(0x20), width))
    switch(type,
      I = , "+" = writeBin(as.integer(v), raw(), size = 4L, endian = "little"),
      O = , B = writeBin(as.double(v), raw(), size = 8L, endian = "little"),
      Y = {
        # Decimal text ("12.3456") gives the count exactly, below 2^53.
        units <- if (is.character(v)) {
          parts <- strsplit(sub("^-", "", v), ".", fixed = TRUE)[[1L]]
          fraction <- substr(paste0(if (length(parts) > 1L) parts[[2L]] else "", "0000"), 1L, 4L)
          (if (startsWith(v, "-")) -1 else 1) * as.numeric(paste0(parts[[1L]], fraction))
        } else {
          round(v * 10000)
        }
        low <- units %% 2^32
        c(le_bytes(low, 4L), le_bytes(((units - low) / 2^32) %% 2^32, 4L))
      },
      T = , "@" = {
        ms <- round(unclass(v) * 1000)
        day <- floor(ms / 86400000)
        c(le_bytes(day + 2440588, 4L), le_bytes(ms - day * 86400000, 4L))
      })
  })
}

# Cells of binary fields as level 7 tables lay them out, so that their bytes
# sort: integers big-endian with the sign bit flipped; doubles big-endian
# with the sign bit set on positive values and every bit flipped on
# negative ones; @ as such a double of milliseconds from the start of the
# day before 1 January of year 1. NA gives zero bytes.
level7_cells <- function(x, type) {
  lapply(x, function(v) {
    width <- if (type %in% c("I", "+")) 4L else 8L
    if (is.na(v)) return(raw(width))
    if (type %in% c("I", "+")) return(rev(le_bytes((as.integer(v) + 2^31) %% 2^32, 4L)))
    if (type == "@") v <- unclass(v) * 1000 + 62135683200000
    b <- writeBin(as.double(v), raw(), size = 8L, endian = "big")
    if (as.integer(b[[1L]]) < 0x80) {
      b[[1L]] <- as.raw(as.integer(b[[1L]]) + 0x80)
      b
    } else {
      xor(b, as.raw(0xFF))
    }
  })
}

# Outside readers as oracles, when installed: dbfread (Debian's
# python3-dbfread) gives each record's values as Python prints them, a
# tab-separated row per record ("None" for none); GDAL's ogr2ogr, the table
# as CSV. NULL when the tool is missing.
dbfread_rows <- function(path) {
  python <- Filter(nzchar, unique(c("/usr/bin/python3", Sys.which("python3"))))
  script <- paste(
    "import sys, dbfread",
    "t = dbfread.DBF(sys.argv[1], ignore_missing_memofile=True)",
    "for r in t:",
    "    print('\\t'.join(repr(v) if isinstance(v, float) else str(v) for v in r.values()))",
    sep = "\n")
  for (p in python[file.exists(python)]) {
    if (system2(p, c("-c", shQuote("import dbfread")), stdout = FALSE, stderr = FALSE) != 0L) next
    out <- system2(p, c("-c", shQuote(script), shQuote(path)), stdout = TRUE, stderr = FALSE)
    return(do.call(rbind, strsplit(out, "\t", fixed = TRUE)))
  }
  NULL
}

gdal_table <- function(path) {
  if (!nzchar(Sys.which("ogr2ogr"))) return(NULL)
  csv <- tempfile(fileext = ".csv")
  on.exit(unlink(csv))
  status <- system2("ogr2ogr", c("-f", "CSV", shQuote(csv), shQuote(path)), stdout = FALSE,
                    stderr = FALSE)
  if (status != 0L) return(NULL)
  utils::read.csv(csv, colClasses = "character", check.names = FALSE)
}

# The DBC of a DBF, made by the package itself, next to it.
dbc_of <- function(dbf, dbc = sub("\\.dbf$", ".dbc", dbf)) {
  stopifnot(dbc != dbf)
  quillmere::dbf2dbc(dbf, dbc)
  invisible(dbc)
}

`%||%` <- function(x, y) if (is.null(x)) y else x

# ---------------------------------------------------------------------------
# Random tables. random_dbf_table(seed) gives a list with what make_dbf()
# takes (`fields`, `cells`, `deleted`, `end_byte`) and, per field:
#   kinds  the kind of each cell ("number", "blank", "stars", "garbage", ...)
#   value  what the cell holds for a reader: the number, logical, Date or
#          text (trimmed of spaces, cut at a NUL, NA when empty)
#   known  whether `value` is certain; FALSE for cells whose reading is a
#          matter of the reader's rules (garbage, fractions in a field of no
#          decimals, NaN), which the tests take from foreign itself
# and `clean`, TRUE when no field holds garbage of any kind. The same seed
# gives the same table; the caller's random numbers are left as they were.

with_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
    get(".Random.seed", globalenv(), inherits = FALSE)
  }
  old_kind <- RNGkind()
  on.exit({
    RNGkind(old_kind[[1L]], old_kind[[2L]], old_kind[[3L]])
    if (is.null(old)) {
      if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
        rm(".Random.seed", envir = globalenv())
      }
    } else {
      assign(".Random.seed", old, envir = globalenv())
    }
  })
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion",
           sample.kind = "Rejection")
  code
}

pick <- function(x, size = 1L, prob = NULL) {
  x[sample.int(length(x), size, replace = TRUE, prob = prob)]
}

# Values that are text to foreign (and so to any reader like it).
text_types <- c("C", "M", "I", "B", "G", "@", "+", "O", "T", "Y", "0", "c", "n", "d", "l", "f")

# Bytes of text: letters, digits, punctuation, spaces inside, Latin-1
# letters and symbols, C1 bytes, and now and then a tab, 0x1A or 0x0D.
text_bytes <- function(n) {
  if (n == 0L) return(raw())
  classes <- pick(1:5, n, prob = c(60, 10, 12, 14, 4))
  codes <- vapply(classes, function(class) {
    switch(class,
           pick(c(65:90, 97:122)),
           pick(c(48:57, 33:47)),
           32L,
           pick(c(0xC0:0xFF, 0xA0:0xBF, 0x80:0x9F), prob = rep(c(6, 2, 1), c(64, 32, 32))),
           pick(c(9L, 0x1AL, 0x0DL, 0x7FL)))
  }, 0L)
  as.raw(codes)
}

# Spaces off both ends, cut at the first NUL, NA when nothing is left: how
# foreign (and the reader) take a text cell.
cell_text <- function(bytes) {
  nul <- match(as.raw(0L), bytes, nomatch = 0L)
  if (nul) bytes <- bytes[seq_len(nul - 1L)]
  keep <- which(bytes != as.raw(0x20))
  if (!length(keep)) return(NA_character_)
  rawToChar(bytes[min(keep):max(keep)])
}

pad_raw <- function(bytes, width) c(bytes, rep(as.raw(0x20), width - length(bytes)))

text_cell <- function(width, clean) {
  kinds <- c("text", "leading", "blank", "full", "latin1", "stars", "nul")
  kind <- pick(kinds, prob = c(45, 10, 12, 10, 12, 3, if (clean) 0 else 8))
  bytes <- switch(kind,
    text = text_bytes(sample.int(width, 1L)),
    leading = c(rep(as.raw(0x20), sample.int(max(1L, width %/% 2L), 1L)),
                text_bytes(sample.int(max(1L, width %/% 2L), 1L)))[seq_len(width)],
    blank = raw(),
    full = text_bytes(width),
    latin1 = as.raw(pick(0xC0:0xFF, sample.int(width, 1L))),
    stars = rep(charToRaw("*"), width),
    nul = {
      b <- text_bytes(width)
      b[sample.int(width, 1L)] <- as.raw(0L)
      b
    })
  bytes <- pad_raw(bytes[!is.na(bytes)], width)
  list(bytes = bytes, value = cell_text(bytes), known = TRUE, kind = kind)
}

digits <- function(k, lead_zero = FALSE) {
  d <- sample(0:9, k, replace = TRUE)
  if (!lead_zero && k > 1L && d[[1L]] == 0L) d[[1L]] <- sample(1:9, 1L)
  paste(d, collapse = "")
}

# A number that fits `width` with `decimals` decimals (at most 20 digits).
number_text <- function(width, decimals) {
  negative <- runif(1L) < 0.3 && width >= decimals + 2L + (decimals > 0L)
  room <- width - negative - if (decimals > 0L) decimals + 1L else 0L
  most <- min(room, 20L - decimals)
  k <- if (runif(1L) < 0.5) sample.int(min(most, 3L), 1L) else sample.int(most, 1L)
  s <- digits(k)
  if (decimals > 0L) s <- paste0(s, ".", digits(decimals, lead_zero = TRUE))
  if (negative) paste0("-", s) else s
}

# Garbage for numeric fields. Those of `numeric_none` hold no number at all;
# the others hold one that a reader may or may not take (a prefix, a sign, an
# exponent, hexadecimal, infinities, NaN).
numeric_none <- c("abc", "-", ".", "e5", "--1", " - 3", "+-1")
numeric_odd <- c("12ab", "1e5", "+3", "0x1A", "Inf", "NaN", "*12", "12*", "1,5", "1e", "0x",
                 "-inf", "nan", "1e400", "5.", ".5", "1 2", "1d5")

number_cell <- function(width, decimals, clean) {
  kinds <- c("number", "boundary", "fraction", "decimals", "left", "both", "blank",
             "stars", "garbage", "nul")
  prob <- c(50, if (width >= 10L && decimals == 0L) 6 else 0,
            if (width >= 3L && decimals == 0L && !clean) 5 else 0,
            if (decimals > 0L) 6 else 0, 8, 5, 10, 5, if (clean) 0 else 10,
            if (clean || width < 2L) 0 else 3)
  kind <- pick(kinds, prob = prob)
  known <- TRUE
  text <- switch(kind,
    number = , left = , both = number_text(width, decimals),
    boundary = pick(Filter(function(x) nchar(x) <= width,
                           c("2147483647", "-2147483646", "2147483648", "-2147483647",
                             "-2147483648", "4294967296", "99999999999", "-1e10"))),
    fraction = {
      known <- FALSE
      s <- paste0(digits(sample.int(width - 2L, 1L)), ".", digits(1L))
      if (runif(1L) < 0.3 && nchar(s) < width) paste0("-", s) else s
    },
    decimals = if (runif(1L) < 0.5) digits(sample.int(min(width, 6L), 1L)) else {
      paste0(digits(1L), ".", digits(sample.int(min(width - 2L, 3L), 1L)))
    },
    blank = "",
    stars = strrep("*", width),
    garbage = {
      known <- FALSE
      pick(Filter(function(x) nchar(x) <= width, c(numeric_none, numeric_odd)))
    },
    nul = NULL)
  if (kind == "nul") {
    # Digits, a NUL, digits: a NUL anywhere, first place included.
    bytes <- charToRaw(digits(width, lead_zero = TRUE))
    bytes[sample.int(width, 1L)] <- as.raw(0L)
    return(list(bytes = bytes, value = NA_real_, known = FALSE, kind = kind))
  }
  if (length(text) == 0L || is.na(text)) text <- ""
  fill <- width - nchar(text)
  left <- switch(kind, left = 0L, both = sample(0:fill, 1L), fill)
  bytes <- charToRaw(paste0(strrep(" ", left), text, strrep(" ", fill - left)))
  value <- if (kind %in% c("blank", "stars")) NA_real_ else suppressWarnings(as.numeric(text))
  if (kind == "garbage") {
    kind <- if (text %in% numeric_none) "garbage" else "odd"
  }
  list(bytes = bytes, value = value, known = known, kind = kind)
}

logical_cell <- function(width, clean) {
  kinds <- c("true", "false", "unknown", "blank", "leading", "word", "garbage")
  kind <- pick(kinds, prob = c(30, 30, 8, 12, if (width > 1L) 6 else 0,
                               if (width > 1L && !clean) 4 else 0, if (clean) 0 else 10))
  text <- switch(kind,
    true = pick(c("T", "t", "Y", "y")), false = pick(c("F", "f", "N", "n")),
    unknown = "?", blank = "",
    leading = paste0(strrep(" ", sample.int(width - 1L, 1L)), pick(c("T", "F", "y", "n"))),
    word = substr(pick(c("Tx", "yes", "no", "F.", "?x")), 1L, width),
    garbage = pick(c("x", "1", "0", "*", ".", "-")))
  first <- substr(trimws(text, "left"), 1L, 1L)
  value <- if (first %in% c("T", "t", "Y", "y")) TRUE else if (first %in% c("F", "f", "N", "n")) FALSE else NA
  bytes <- pad_raw(charToRaw(text), width)
  list(bytes = bytes, value = value, known = kind != "word", kind = kind)
}

# Dates: valid ones from 1900 to 2099 (and now and then from years 1 to
# 9999), blank, zeros, impossible, short, garbage, spaced.
date_cell <- function(width, clean) {
  kinds <- c("date", "blank", "zeros", "padded", "impossible", "short", "spaced", "garbage")
  fits <- width >= 8L
  kind <- pick(kinds, prob = c(if (fits) 55 else 0, 15, if (fits) 5 else 0,
                               if (width > 8L) 8 else 0, if (fits && !clean) 6 else 0,
                               if (clean) 0 else 5, if (fits && !clean) 4 else 0,
                               if (clean) 0 else 4))
  day <- as.Date("1900-01-01") + sample.int(73048L, 1L) - 1L
  if (runif(1L) < 0.05) day <- as.Date(sprintf("%04d-%s", sample.int(9999L, 1L),
                                               format(day, "%m-%d")), optional = TRUE)
  if (is.na(day)) day <- as.Date("2000-02-29")
  lt <- as.POSIXlt(day)
  ymd <- sprintf("%04d%02d%02d", lt$year + 1900L, lt$mon + 1L, lt$mday)
  known <- TRUE
  value <- as.Date(NA)
  text <- switch(kind,
    date = { value <- day; ymd },
    blank = "", zeros = "00000000",
    padded = { value <- day; paste0(strrep(" ", sample.int(width - 8L, 1L)), ymd) },
    impossible = pick(c("20230230", "20231301", "20230229", "20230001", "20230100",
                        "20231232", "19000229")),
    short = { known <- FALSE; substr(ymd, 1L, sample.int(min(width, 7L), 1L)) },
    spaced = {
      known <- FALSE
      pick(Filter(function(x) nchar(x) <= width, c("2023 1 5", "2023 0105", "2023015x", "1 1 1")))
    },
    garbage = { known <- FALSE; substr(pick(c("abcdefgh", "2023-1-5", "--------", "x")), 1L, width) })
  list(bytes = pad_raw(charToRaw(text), width), value = value, known = known, kind = kind)
}

field_name <- function(taken) {
  kind <- pick(c("plain", "odd"), prob = c(85, 15))
  if (kind == "plain") {
    repeat {
      name <- paste0(pick(LETTERS), paste(pick(c(LETTERS, 0:9, "_"), sample(0:9, 1L)), collapse = ""))
      if (!name %in% taken) return(name)
    }
  }
  odd <- c("lower", "AB  ", "1X", "A B", "ABCDEFGHIJK", "", "if", "TRUE", "X.1", "_Y",
           if (length(taken)) taken[[1L]])
  pick(odd)
}

random_dbf_table <- function(seed, records = NULL, fields = NULL) {
  with_seed(seed, {
    clean <- runif(1L) < 0.25
    n <- records %||% pick(c(0L, 1L, 2:40), prob = c(6, 8, rep(86 / 39, 39)))
    nf <- fields %||% sample.int(12L, 1L)
    types <- pick(c("C", "N", "F", "L", "D", "other"), nf, prob = c(28, 26, 8, 12, 12, 14))
    types[types == "other"] <- pick(setdiff(text_types, "C"), sum(types == "other"))
    widths <- vapply(types, function(type) {
      switch(type,
        N = , F = if (runif(1L) < 0.85) sample.int(20L, 1L) else sample(21:40, 1L),
        L = if (runif(1L) < 0.8) 1L else sample(2:5, 1L),
        D = if (runif(1L) < 0.8) 8L else sample(c(4:7, 9:12), 1L),
        pick(pick(list(1:20, 21:100, 101:254), prob = c(6, 3, 1))[[1L]]))
    }, 0L, USE.NAMES = FALSE)
    decimals <- vapply(seq_len(nf), function(i) {
      if (types[[i]] %in% c("N", "F") && widths[[i]] >= 3L && runif(1L) < 0.5) {
        sample.int(min(widths[[i]] - 2L, 15L), 1L)
      } else {
        0L
      }
    }, 0L)
    names <- character()
    for (i in seq_len(nf)) names <- c(names, field_name(names))
    table <- list(fields = dbf_fields(names, types, widths, decimals), cells = list(),
                  kinds = list(), value = list(), known = list())
    for (i in seq_len(nf)) {
      made <- lapply(seq_len(n), function(j) {
        switch(types[[i]],
               N = , F = number_cell(widths[[i]], decimals[[i]], clean),
               L = logical_cell(widths[[i]], clean),
               D = date_cell(widths[[i]], clean),
               text_cell(widths[[i]], clean))
      })
      empty <- switch(types[[i]], N = , F = double(), L = logical(), D = as.Date(character()),
                      character())
      table$cells[[i]] <- lapply(made, `[[`, "bytes")
      table$kinds[[i]] <- vapply(made, `[[`, "", "kind")
      table$known[[i]] <- vapply(made, `[[`, NA, "known")
      table$value[[i]] <- do.call(c, c(list(empty), lapply(made, `[[`, "value")))
    }
    table$deleted <- if (runif(1L) < 0.3) runif(n) < 0.2 else rep(FALSE, n)
    table$end_byte <- runif(1L) < 0.75
    table$clean <- clean
    table
  })
}

# Writes a random table as DBF; returns the path. `records` keeps only
# those records (by position), for the tables a reader should give with
# n_max or skip_deleted; `decimals` overrides the decimals of the fields.
write_table <- function(table, path, records = NULL, decimals = NULL) {
  fields <- table$fields
  if (!is.null(decimals)) fields$decimals <- decimals
  keep <- records %||% seq_along(table$deleted)
  make_dbf(path, fields, lapply(table$cells, `[`, keep), deleted = table$deleted[keep],
           end_byte = table$end_byte, n = length(keep))
}

# ---------------------------------------------------------------------------
# What quillmere's readers give for a DBF, made from foreign::read.dbf() and
# the readers' deliberate departures from it:
# - row names are compact integers (foreign's are "1".."n" with as.is);
# - text is converted from `encoding` to UTF-8 (NULL keeps foreign's bytes);
# - an N or F field of no decimals that holds a fraction is double with every
#   value as written, and so is one that foreign makes double for its range.
#   foreign truncates values to integers until one out of integer range
#   switches the column to double, so it keeps only the fractions read after
#   that value, and reads NaN as NA before it: the values are taken from the
#   same records read with one decimal declared, which foreign reads whole;
# - binary fields (reader_departures()) are their values, decoded here from
#   their bytes, where foreign gives the bytes as text; memo fields of 10
#   digits are numbers, which foreign reads from the same records typed N;
# - `as.is = FALSE` makes text columns factor(x) of the converted text, so
#   levels sort in the session's collation.
# Field names must be ASCII (foreign fails on others in a UTF-8 session).
foreign_expected <- function(dbf, encoding = "latin1", as.is = TRUE) {
  read <- function(path, as.is) {
    suppressMessages(suppressWarnings(foreign::read.dbf(path, as.is = as.is)))
  }
  layout <- dbf_layout(dbf)
  fields <- layout$fields
  departures <- reader_departures(fields)
  memo <- which(departures$decode == "digits")
  source <- dbf
  bytes <- readBin(dbf, "raw", file.size(dbf))
  copy <- tempfile(fileext = ".dbf")
  on.exit(unlink(copy))
  if (length(memo)) {
    source <- tempfile(fileext = ".dbf")
    on.exit(unlink(source), add = TRUE)
    bytes[32L + 32L * (memo - 1L) + 12L] <- charToRaw("N")
    writeBin(bytes, source)
  }
  x <- read(source, TRUE)
  whole <- which((fields$type %in% c("N", "F") & fields$decimals == 0L) |
                   departures$decode %in% "digits")
  if (length(whole)) {
    bytes[32L + 32L * (whole - 1L) + 18L] <- as.raw(1L)
    writeBin(bytes, copy)
    y <- read(copy, TRUE)
    for (i in whole) {
      fraction <- any(is.finite(y[[i]]) & y[[i]] != trunc(y[[i]]))
      if (fraction || is.double(x[[i]])) x[[i]] <- y[[i]]
    }
  }
  for (i in which(!is.na(departures$decode) & departures$decode != "digits")) {
    x[[i]] <- decoded_cells(field_cells(dbf, layout, i), departures$decode[[i]])
  }
  attr(x, "data_types") <- fields$type
  factors <- if (!as.is) read(dbf, FALSE)
  for (i in seq_along(x)) {
    if (!is.character(x[[i]])) next
    text <- if (as.is) x[[i]] else as.character(factors[[i]])
    if (!is.null(encoding)) text <- iconv(text, encoding, "UTF-8")
    x[[i]] <- if (as.is) text else factor(text)
  }
  attr(x, "row.names") <- .set_row_names(nrow(x))
  x
}

# How the readers read each field of a table of the usual level, where
# foreign reads text: `decode`, the layout of a binary field, "digits" for
# a memo field of 10 digits, NA for fields read as foreign reads them;
# `note`, "memo" or "unknown" for the fields that get a warning.
reader_departures <- function(fields) {
  type <- fields$type
  width <- fields$length
  decode <- rep(NA_character_, length(type))
  decode[type %in% c("I", "+") & width == 4L] <- "int"
  decode[type %in% c("O", "B") & width == 8L] <- "double"
  decode[type == "Y" & width == 8L] <- "currency"
  decode[type %in% c("T", "@") & width == 8L] <- "datetime"
  memo <- (type %in% c("M", "G", "P") & width %in% c(4L, 10L)) | (type == "B" & width == 10L)
  decode[memo] <- ifelse(width[memo] == 10L, "digits", "block")
  known <- type %in% c("C", "N", "F", "L", "D") | !is.na(decode)
  data.frame(decode = decode, note = ifelse(memo, "memo", ifelse(known, "none", "unknown")),
             stringsAsFactors = FALSE)
}

# The bytes of field `i` in every record of a DBF.
field_cells <- function(dbf, layout, i) {
  bytes <- readBin(dbf, "raw", file.size(dbf))
  offset <- 1L + sum(layout$fields$length[seq_len(i - 1L)])
  n <- min(layout$records, (length(bytes) - layout$header_length) %/% layout$record_length)
  lapply(seq_len(n) - 1L, function(r) {
    bytes[layout$header_length + r * layout$record_length + offset + seq_len(layout$fields$length[[i]])]
  })
}

# Cells of a binary field as the readers read them (see "Values" in
# ?read_dbc), computed another way: unsigned halves put together in
# doubles, currency through the decimal text of its exact count.
decoded_cells <- function(cells, decode) {
  u32 <- function(b) sum(as.numeric(b) * 256^(0:3))
  spaces <- vapply(cells, function(b) all(b == as.raw(0x20)), NA)
  values <- switch(decode,
    int = , block = vapply(cells, function(b) {
      v <- u32(b)
      if (decode == "int" && v >= 2^31) v - 2^32 else v
    }, 0),
    double = vapply(cells, function(b) readBin(b, "double", size = 8L, endian = "little"), 0),
    currency = vapply(cells, function(b) as.numeric(int64_decimal(u32(b[1:4]), u32(b[5:8]), 4L)), 0),
    datetime = vapply(cells, function(b) {
      day <- u32(b[1:4])
      ms <- u32(b[5:8])
      if (day == 0 || ms >= 86400000) NA_real_ else (day - 2440588) * 86400 + ms / 1000
    }, 0))
  values[spaces] <- NA
  if (decode %in% c("int", "block")) {
    fits <- is.na(values) | (values >= -2147483646 & values <= 2147483647)
    if (all(fits)) values <- as.integer(values)
  }
  if (decode == "datetime") values <- .POSIXct(values, tz = "UTC")
  values
}

# The decimal text of the signed 64-bit integer hi * 2^32 + lo divided by
# 10^scale, exactly: long division of its four 16-bit limbs.
int64_decimal <- function(lo, hi, scale) {
  negative <- hi >= 2^31
  limbs <- c(hi %/% 65536, hi %% 65536, lo %/% 65536, lo %% 65536)
  if (negative) {
    limbs <- 65535 - limbs
    carry <- 1
    for (k in 4:1) {
      limbs[[k]] <- limbs[[k]] + carry
      carry <- limbs[[k]] %/% 65536
      limbs[[k]] <- limbs[[k]] %% 65536
    }
  }
  digits <- character()
  repeat {
    rest <- 0
    for (k in 1:4) {
      current <- rest * 65536 + limbs[[k]]
      limbs[[k]] <- current %/% 10
      rest <- current %% 10
    }
    digits <- c(as.character(rest), digits)
    if (all(limbs == 0)) break
  }
  digits <- c(rep("0", max(0L, scale + 1L - length(digits))), digits)
  n <- length(digits)
  paste0(if (negative) "-", paste(digits[seq_len(n - scale)], collapse = ""), ".",
         paste(digits[n - scale + seq_len(scale)], collapse = ""))
}

# The header of a DBF as the bytes say, lengths over 255 included.
dbf_layout <- function(path) {
  bytes <- readBin(path, "raw", 65536L)
  number <- function(b) sum(as.numeric(b) * 256^(seq_along(b) - 1L))
  header_length <- number(bytes[9:10])
  count <- (header_length - 33L) %/% 32L
  d <- lapply(seq_len(count), function(i) bytes[32L * i + 1:32])
  type <- vapply(d, function(x) rawToChar(x[12L]), "")
  wide <- !type %in% c("N", "F")
  list(records = number(bytes[5:8]), header_length = header_length,
       record_length = number(bytes[11:12]), code_page = as.integer(bytes[[30L]]),
       fields = data.frame(
         name = vapply(d, function(x) rawToChar(x[1:11][cumsum(x[1:11] == as.raw(0)) == 0]), ""),
         type = type,
         length = vapply(seq_len(count), function(i) {
           as.integer(d[[i]][[17L]]) + if (wide[[i]]) 256L * as.integer(d[[i]][[18L]]) else 0L
         }, 0L),
         decimals = vapply(seq_len(count), function(i) {
           if (wide[[i]]) 0L else as.integer(d[[i]][[18L]])
         }, 0L),
         stringsAsFactors = FALSE))
}
