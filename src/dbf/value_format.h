/*
 * value_format.h - values written as the bytes of their fields, so that
 * the reader (values.h) reads every one back as it was.
 *
 * Numbers are right-aligned decimal text with a fixed number of decimals
 * per field; a double is written as the shortest decimal that the reader's
 * parser reads back as the same double (at most 17 significant digits),
 * which for a value read from text by R is that text. Before a field's
 * width can be chosen, every value's shape is measured: the digits before
 * the point, the decimals it needs, its sign. Dates are YYYYMMDD, logicals
 * T or F; a missing value is a blank field (a logical one "?").
 *
 * Nothing here knows of R: values come as doubles and 32-bit integers, with
 * R's missing values recognised by their bit patterns (values.h).
 */
#ifndef QUILLMERE_DBF_VALUE_FORMAT_H
#define QUILLMERE_DBF_VALUE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

namespace dbf {

/* The widest N field the writer chooses by itself: a sign and 18 digits,
 * what readers of the format take without loss. A caller may ask for wider
 * ones, up to the one-byte width of max_numeric_width. */
constexpr uint32_t chosen_numeric_width = 19;

/* The widest text field: the width is one byte, and 255 is what some
 * readers take for a high byte. */
constexpr uint32_t max_text_width = 254;

/* Date fields are YYYYMMDD. */
constexpr uint32_t date_width = 8;

/* Room for any number text: 309 digits of DBL_MAX, a point, up to 255
 * decimals and a sign. */
constexpr size_t max_number_text = 600;

/* What a finite double needs to be written so that it reads back. */
struct number_shape {
  uint32_t integer_digits; /* before the point, at least 1 ("0.5") */
  uint32_t decimals;       /* after the point */
  bool negative;           /* a sign is written */
  /* The text with `decimals` decimals (or more, the same digits followed
   * by zeros, within exact_number_digits digits in all) reads back as the
   * value. False where no decimal of 17 significant digits is known to:
   * those values' texts must be read back to be sure (a whole number of
   * more digits than the parser gathers exactly, a value the parser's
   * arithmetic cannot reach, as where long double is double). */
  bool exact;
};

number_shape shape_of(double value);

/* The characters before the point: digits and sign. */
inline uint32_t integer_width(const number_shape &shape) {
  return shape.integer_digits + (shape.negative ? 1 : 0);
}

/* The width a number of that integer width takes with `decimals`. */
inline uint32_t number_width(uint32_t integer_width, uint32_t decimals) {
  return integer_width + (decimals > 0 ? decimals + 1 : 0);
}

/*
 * The text of a finite `value` with `decimals` decimals, into `out` (at
 * least max_number_text bytes); returns its length. A value that needs no
 * more decimals is written as its shape's digits followed by zeros; one
 * that needs more is rounded to nearest (from its exact binary value).
 * Writes no sign for a value that rounds to zero.
 */
size_t number_text(double value, uint32_t decimals, char *out);

/* The number right-aligned in `width` bytes of `field`; false, with the
 * field untouched, when it needs more. */
bool format_number(double value, uint32_t width, uint32_t decimals, unsigned char *field);

/* An integer (not missing) with `decimals` zero decimals, right-aligned;
 * false when it needs more than `width`. */
bool format_integer(int32_t value, uint32_t width, uint32_t decimals, unsigned char *field);

/* The characters an integer takes, its sign included. */
uint32_t integer_text_width(int32_t value);

/* Days since 1970-01-01 from 0001-01-01 to 9999-12-31, the dates a D field
 * holds. */
constexpr int64_t first_date = -719162;
constexpr int64_t last_date = 2932896;

/* Whether a date (days, possibly with a fraction of a day) lies in those
 * years, its day being the one it falls on. */
bool date_in_range(double days);

/* The day `days` (in range) falls on, as YYYYMMDD into 8 bytes. */
void format_date(int64_t days, unsigned char *field);

/* The proleptic Gregorian calendar's day, from days since 1970-01-01. */
void civil_from_days(int64_t days, int64_t *year, unsigned *month, unsigned *day);

}  // namespace dbf

#endif
