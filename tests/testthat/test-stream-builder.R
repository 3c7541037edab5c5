# The stream builder must produce the format's known encodings, or every
# fixture made with it proves nothing.

test_that("the builder reproduces known streams byte for byte", {
  hex <- function(x) as.raw(strtoi(strsplit(x, " ")[[1]], 16L))
  expect_identical(make_stream(list()), hex("00 06 01 FF"))
  expect_identical(make_stream(lit("abc")), hex("00 06 C2 88 19 0B F8 07"))
  expect_identical(make_stream(list(lit("a"), copy(3, 1))),
                   hex("00 06 C2 3E 10 F0 0F"))
  expect_identical(make_stream(list(lit("ab"), copy(2, 2)), dict = 4),
                   hex("00 04 C2 88 ED 05 FC 03"))
})

test_that("the canonical codes match the fixed code tables", {
  # Sent bits, first on the left, for a few length symbols and the
  # extremes of the distance code.
  sent <- function(bits) paste(bits, collapse = "")
  expect_identical(sent(length_symbol_bits(0)), "11")
  expect_identical(sent(length_symbol_bits(1)), "101")
  expect_identical(sent(length_symbol_bits(8)), "00100")
  expect_identical(sent(length_symbol_bits(15)), "0000000")
  expect_identical(sent(distance_symbol_bits(0)), "11")
  expect_identical(sent(distance_symbol_bits(1)), "1011")
  expect_identical(sent(distance_symbol_bits(63)), "00000000")
  # Both codes are complete.
  expect_equal(sum(2^-length_code_lengths), 1)
  expect_equal(sum(2^-distance_code_lengths), 1)
})

test_that("the output model repeats overlapping matches", {
  expect_identical(expand_tokens(list(lit("ab"), copy(3, 2))), charToRaw("ababa"))
  expect_identical(expand_tokens(list(lit("x"), copy(518, 1))),
                   rep(charToRaw("x"), 519))
})
