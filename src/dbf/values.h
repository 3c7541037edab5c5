/*
 * values.h - one field's bytes read as a value, the way R's DBF reader in
 * the foreign package reads them.
 *
 * Users compare tables read here with tables they read before, so every
 * rule follows that reader: a field ends at its first zero byte; text and
 * the null tests drop leading and trailing spaces; numbers are read by R's
 * own number parser (digits gathered in long double, then scaled), so that
 * every value is the same double to the last bit; dates are YYYYMMDD as
 * R's strptime("%Y%m%d") reads them. Unlike that reader, each function
 * also says when bytes were not a value at all, or only began with one, so
 * that the caller can warn instead of changing a value silently.
 */
#ifndef QUILLMERE_DBF_VALUES_H
#define QUILLMERE_DBF_VALUES_H

#include <float.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace dbf {

/* How a field's bytes were read. */
enum class reading : uint8_t {
  value,   /* a whole value */
  missing, /* blank, or the format's own mark of a missing value */
  partial, /* a value followed by bytes that are not part of it */
  unparsed /* no value at all: read as missing */
};

/* The missing values, with R's bit patterns so that columns need no
 * second pass: an integer's is its most negative value, a double's a NaN
 * whose low word is 1954. */
constexpr int32_t missing_integer = INT32_MIN;
double missing_real();
bool is_missing_real(double value);

/* The bytes up to the first zero byte: what a C string of them would be.
 * Fields are short, so words of 8 bytes are tested inline. */
inline size_t until_zero(const unsigned char *bytes, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, 8);
    if (((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0) break;
  }
  while (i < length && bytes[i] != 0) i++;
  return i;
}

/* Leading and trailing spaces dropped (only 0x20, as the old reader does). */
struct span {
  const unsigned char *data;
  size_t length;
};

inline span trimmed(const unsigned char *bytes, size_t length) {
  size_t end = until_zero(bytes, length);
  size_t start = 0;
  while (start < end && bytes[start] == ' ') start++;
  while (end > start && bytes[end - 1] == ' ') end--;
  return {bytes + start, end - start};
}

/* An N or F field. A blank field, or one whose first non-blank byte is
 * '*' (an overflow fill), is missing. */
struct number {
  double value;
  reading how;
};
number read_number(const unsigned char *bytes, size_t length);

/* R's number parser on a zero-terminated string: its value and where the
 * number ended. */
double r_strtod(const char *text, const char **end);

/* The digits of a number field that the parser gathers exactly: its long
 * double holds every integer below 2^64 where it has a 64-bit significand
 * (x86) or more, and below 2^53 where it is a double. A field of no more
 * digits is read as its digits divided by a power of ten, one rounding in
 * long double and one to double. */
constexpr int exact_number_digits = LDBL_MANT_DIG >= 64 ? 19 : 15;

/* Whether a number read from an N or F field with no decimals stays an R
 * integer: the old reader switches a column to double beyond these bounds
 * (the lower one a little above R's missing integer). Values with a
 * fraction, and infinities, need a double too. */
inline bool fits_integer(double value) {
  return value >= -2147483646.0 && value <= 2147483647.0 &&
         value == static_cast<double>(static_cast<int32_t>(value));
}

/* A D field: days since 1970-01-01. Blank or 00000000 is missing; a date
 * that does not exist (the 30th of February) is unparsed. */
struct date {
  double days;
  reading how;
};
date read_date(const unsigned char *bytes, size_t length);

/* Days since 1970-01-01 of a day of the proleptic Gregorian calendar. */
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);

/* An L field: T, t, Y, y are true; F, f, N, n false; '?' and blank are
 * missing; anything else is unparsed. Only the first byte counts. */
struct logical {
  int32_t value; /* 1, 0 or missing_integer */
  reading how;
};
logical read_logical(const unsigned char *bytes, size_t length);

}  // namespace dbf

#endif
