# Builds implode streams and DBC files for the tests.
#
# A stream is two header bytes (literal flag, dictionary size) and then a bit
# sequence packed least significant bit first. Numbers (plain literals, extra
# length bits, low distance bits) go least significant bit first; Huffman
# codes go most significant bit first with every bit inverted. The codes are
# the canonical ones for the fixed code lengths below. Only plain literals
# (literal flag 0) are built here; coded literals appear in the tests as
# literal byte strings.

length_code_lengths <- c(2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7)
length_base <- c(3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264)
length_extra <- c(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8)
distance_code_lengths <- rep(c(2, 4, 5, 6, 7, 8), c(1, 2, 4, 15, 26, 16))

# Canonical codes: shorter codes first, consecutive numbers within a length
# in increasing symbol order.
canonical_codes <- function(lengths) {
  codes <- integer(length(lengths))
  code <- 0
  for (len in seq_len(max(lengths))) {
    for (symbol in which(lengths == len)) {
      codes[symbol] <- code
      code <- code + 1
    }
    code <- code * 2
  }
  codes
}

length_codes <- canonical_codes(length_code_lengths)
distance_codes <- canonical_codes(distance_code_lengths)

# `n` bits of `value`, least significant first.
number_bits <- function(value, n) {
  if (n == 0) return(integer(0))
  as.integer(intToBits(value))[seq_len(n)]
}

# A Huffman code as sent: most significant bit first, every bit inverted.
code_bits <- function(code, n) 1L - rev(number_bits(code, n))

length_symbol_bits <- function(symbol) {
  code_bits(length_codes[symbol + 1], length_code_lengths[symbol + 1])
}

distance_symbol_bits <- function(symbol) {
  code_bits(distance_codes[symbol + 1], distance_code_lengths[symbol + 1])
}

# Tokens: literal bytes and matches (length 2..518, distance >= 1).
lit <- function(bytes) {
  if (is.character(bytes)) bytes <- charToRaw(bytes)
  list(type = "literal", bytes = as.integer(bytes))
}

copy <- function(length, distance) {
  stopifnot(length >= 2, length <= 518, distance >= 1)
  list(type = "match", length = length, distance = distance)
}

token_bits <- function(token, dict) {
  if (token$type == "literal") {
    return(unlist(lapply(token$bytes, function(b) c(0L, number_bits(b, 8)))))
  }
  len <- token$length
  symbol <- which(length_base <= len & len < length_base + 2^length_extra) - 1
  low <- if (len == 2) 2 else dict
  d <- token$distance - 1
  c(1L, length_symbol_bits(symbol),
    number_bits(len - length_base[symbol + 1], length_extra[symbol + 1]),
    distance_symbol_bits(d %/% 2^low), number_bits(d %% 2^low, low))
}

end_bits <- function() c(1L, length_symbol_bits(15), number_bits(255, 8))

# The stream for `tokens`, closed by the end code unless `end` is FALSE.
# The last byte is filled with 0 bits.
make_stream <- function(tokens, dict = 6L, literal_flag = 0L, end = TRUE) {
  if (!is.null(tokens$type)) tokens <- list(tokens)
  bits <- c(number_bits(literal_flag, 8), number_bits(dict, 8),
            unlist(lapply(tokens, token_bits, dict = dict)),
            if (end) end_bits())
  bits <- c(bits, integer((-length(bits)) %% 8))
  packBits(bits, "raw")
}

# What `tokens` decode to: the model of the output, built from the tokens.
expand_tokens <- function(tokens) {
  if (!is.null(tokens$type)) tokens <- list(tokens)
  out <- raw(0)
  for (token in tokens) {
    if (token$type == "literal") {
      out <- c(out, as.raw(token$bytes))
    } else {
      n <- length(out)
      stopifnot(token$distance <= n)
      recent <- out[(n - token$distance + 1):n]
      out <- c(out, rep_len(recent, token$length))
    }
  }
  out
}

# Random literals and matches that decode to exactly `total` bytes, with
# distances up to the farthest that `dict` allows (256 for length 2).
random_tokens <- function(total, dict = 6L, seed = 1L) {
  set.seed(seed)
  tokens <- list()
  n <- 0
  while (n < total) {
    left <- total - n
    if (n < 8 || left == 1 || runif(1) < 0.3) {
      k <- min(left, sample(1:12, 1))
      tokens[[length(tokens) + 1]] <- lit(as.raw(sample(0:255, k, TRUE)))
      n <- n + k
    } else {
      len <- min(left, sample(c(2:20, 200:518), 1))
      far <- min(n, if (len == 2) 256 else bitwShiftL(64L, dict))
      # Favour the farthest distances, where window arithmetic goes wrong.
      dist <- if (runif(1) < 0.3) far else sample.int(far, 1)
      tokens[[length(tokens) + 1]] <- copy(len, dist)
      n <- n + len
    }
  }
  tokens
}

# A DBF header of `h` bytes: a DBF version byte first (so that R's
# functions take it for a table's), the length at offsets 8 (low) and 9
# (high), the other bytes a pattern so that a misplaced copy shows.
dbf_header <- function(h) {
  header <- as.raw((seq_len(h) * 7 + 3) %% 256)
  if (h >= 1) header[1] <- as.raw(3)
  if (h >= 10) {
    header[9] <- as.raw(h %% 256)
    header[10] <- as.raw(h %/% 256)
  }
  header
}

# Writes a DBC file: the header, 4 padding bytes, the stream, trailing bytes.
make_dbc <- function(path, stream, h = 32L, header = dbf_header(h),
                      padding = as.raw(c(0, 0, 0, 0)), trailing = raw(0)) {
  writeBin(c(header, padding, stream, trailing), path)
  invisible(path)
}

# The bytes that a stream for `tokens`, cut after its first `kept` bytes,
# still decodes to: every token whose last bit lies within the kept bytes.
decoded_prefix <- function(tokens, kept, dict = 6L) {
  singles <- unlist(lapply(tokens, function(token) {
    if (token$type == "match") return(list(token))
    lapply(token$bytes, function(b) lit(as.raw(b)))
  }), recursive = FALSE)
  ends <- 16 + cumsum(vapply(singles, function(t) length(token_bits(t, dict)), 0))
  expand_tokens(singles[ends <= 8 * kept])
}
