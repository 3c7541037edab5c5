/*
 * value_format.cpp - numbers, dates and logicals as field bytes.
 *
 * A double that is not whole is written as the shortest decimal that the
 * reader's parser (values.h: the digits exact in long double, one division
 * by 10^k there, one rounding to double) reads back as that double. The
 * parser's double rounding differs now and then from a correctly rounded
 * reading, so every candidate is checked against the parser's own
 * arithmetic, not taken from a shortest-digits printer alone:
 *
 * - Of 15 significant digits or fewer there is at most one candidate, the
 *   one nearest the value (decimals of 15 digits lie further apart than a
 *   double's neighbours), found with a product in double. So a value that
 *   R read from text of up to 15 digits is written as that text again.
 * - Else the value's correctly rounded 16, then 17 digits (std::to_chars,
 *   or the C library's printf where the C++ library lacks it), each with
 *   its neighbours, since the parser's rounding may take the nearest to
 *   the next double and a neighbour to this one.
 *
 * Writing uses the same product: round(x * 10^d) is the shape's digits
 * followed by zeros while it stays below 2^50 (the value lies within half
 * a unit of its last bit of them, which the product keeps far below one
 * half). Larger products take the shape's digits themselves; a value of
 * more decimals than the field has is rounded from its exact binary value,
 * with "%.*f" where the product cannot decide.
 */
#include "value_format.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#if __has_include(<charconv>)
#include <charconv>
#endif

#include "values.h"

namespace dbf {

namespace {

/* The powers of ten that doubles hold exactly. */
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int exact_powers = 22;

/* The doubles nearest 10^-1 ... 10^-22, for a value's decimal exponent. */
constexpr double negative_powers[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                      1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                      1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

/* The powers of ten as the parser builds them, in long double; exact up to
 * parser_exact_powers. */
constexpr long double parser_powers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                         1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                         1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                         1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

/* Long double holds 10^k exactly while 5^k fits its significand. */
constexpr int significand_bits = LDBL_MANT_DIG < 63 ? LDBL_MANT_DIG : 63;
constexpr int count_exact_powers() {
  int k = 0;
  uint64_t five = 1;
  while (k < 27 && five * 5 < (uint64_t{1} << significand_bits)) {
    five *= 5;
    k++;
  }
  return k;
}
constexpr int parser_exact_powers = count_exact_powers();

/* The largest integer the parser gathers exactly. */
constexpr uint64_t parser_exact_digits =
    LDBL_MANT_DIG >= 64 ? UINT64_MAX : (uint64_t{1} << significand_bits);

/* Below this, a product rounded to an integer is the integer it is closest
 * to by far more than the product's error. */
constexpr double exact_product_limit = 1125899906842624.0; /* 2^50 */

/* Digits before the point of a (finite, non-negative) value. */
uint32_t digits_before_point(double value) {
  uint32_t digits = 1;
  while (digits <= exact_powers && value >= powers_of_ten[digits]) digits++;
  if (digits <= exact_powers) return digits;
  char text[max_number_text];
  int n = snprintf(text, sizeof text, "%.0f", floor(value));
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

/* floor(log10(m)) for a positive finite m below 1. Near a power of ten
 * it may be one too high (m the double just below it), which only
 * coarsens the 15-digit candidate; it is never too low. */
int exponent_below_one(double m) {
  int e = -1;
  while (e > -exact_powers && m < negative_powers[-e]) e--;
  if (e == -exact_powers && m < negative_powers[exact_powers])
    e = static_cast<int>(floor(log10(m)));
  return e;
}

/* |m| with `decimals` decimals, and a sign when asked. */
size_t fixed_text(bool negative, uint64_t m, uint32_t decimals, char *out) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  size_t length = 0;
  if (negative) out[length++] = '-';
  /* At least one digit before the point. */
  size_t before = count > decimals ? count - decimals : 0;
  if (before == 0) out[length++] = '0';
  for (size_t i = 0; i < before; i++) out[length++] = digits[count - 1 - i];
  if (decimals > 0) {
    out[length++] = '.';
    for (size_t i = decimals; i > 0; i--) out[length++] = i <= count ? digits[i - 1] : '0';
  }
  return length;
}

/* Where the parser gathers the digits and builds 10^decimals exactly in
 * long double. */
bool in_exact_arithmetic(uint64_t digits, uint32_t decimals) {
  return digits <= parser_exact_digits && decimals <= static_cast<uint32_t>(parser_exact_powers);
}

/* What the reader makes of `digits` with `decimals` decimals: the digits
 * divided by 10^decimals in long double, then rounded to double, where
 * both are exact in long double (the reader's arithmetic then comes to
 * that, for any number of leading or trailing zeros); else the reader
 * itself reads the text. */
double read_back(uint64_t digits, uint32_t decimals) {
  if (in_exact_arithmetic(digits, decimals))
    return static_cast<double>(static_cast<long double>(digits) / parser_powers[decimals]);
  char text[max_number_text];
  size_t length = fixed_text(false, digits, decimals, text);
  return read_number(reinterpret_cast<const unsigned char *>(text), length).value;
}

/* A decimal: `digits` / 10^`decimals`. */
struct decimal {
  uint64_t digits;
  uint32_t decimals;
  bool exact; /* read back as the value it was made for */
};

/* The decimal without the zeros it ends in: the same value, and the same
 * reading where the parser's arithmetic is exact; elsewhere a zero goes
 * only when the shorter text still reads back as m. */
decimal without_trailing_zeros(uint64_t digits, uint32_t decimals, bool exact, double m) {
  if (exact && !in_exact_arithmetic(digits, decimals)) {
    while (decimals > 0 && digits % 10 == 0 && read_back(digits / 10, decimals - 1) == m) {
      digits /= 10;
      decimals--;
    }
    return {digits, decimals, exact};
  }
  /* Four zeros at a time first: a value of few decimals found among 15
   * digits ends in many. */
  while (decimals >= 4 && digits % 10000 == 0) {
    digits /= 10000;
    decimals -= 4;
  }
  while (decimals > 0 && digits % 10 == 0) {
    digits /= 10;
    decimals--;
  }
  return {digits, decimals, exact};
}

/* m (positive, finite) rounded to `n` significant digits from its exact
 * binary value: the digits, and the power of ten of the first. */
bool rounded_digits(double m, int n, uint64_t *digits, int *exponent) {
  char text[64];
  size_t length;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  std::to_chars_result r =
      std::to_chars(text, text + sizeof text, m, std::chars_format::scientific, n - 1);
  if (r.ec != std::errc()) return false;
  length = static_cast<size_t>(r.ptr - text);
#else
  int written = snprintf(text, sizeof text, "%.*e", n - 1, m);
  if (written <= 0 || static_cast<size_t>(written) >= sizeof text) return false;
  length = static_cast<size_t>(written);
#endif
  /* "d.ddd...e[+-]x" */
  uint64_t value = 0;
  size_t i = 0;
  for (; i < length && text[i] != 'e'; i++)
    if (text[i] >= '0' && text[i] <= '9') value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  if (i + 1 >= length) return false;
  i++;
  int sign = 1;
  if (text[i] == '-' || text[i] == '+') sign = text[i++] == '-' ? -1 : 1;
  int e = 0;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; i++) e = e * 10 + (text[i] - '0');
  *digits = value;
  *exponent = sign * e;
  return true;
}

/* The shortest decimal that reads back as m (positive, finite, not whole,
 * so below 2^52, of `integer_digits` before the point), or its 17 digits
 * marked inexact where none is found. */
decimal shortest_decimal(double m, uint32_t integer_digits) {
  /* Values of one or two decimals, the most common, at once: any decimal
   * that reads back will do, and none has fewer. */
  for (uint32_t k = 1; k <= 2; k++) {
    double scaled = nearbyint(m * powers_of_ten[k]);
    if (scaled < exact_product_limit && read_back(static_cast<uint64_t>(scaled), k) == m)
      return {static_cast<uint64_t>(scaled), k, true};
  }
  int e = m >= 1 ? static_cast<int>(integer_digits) - 1 : exponent_below_one(m);
  int k15 = 14 - e;
  if (k15 >= 1 && k15 <= exact_powers) {
    uint64_t digits = static_cast<uint64_t>(nearbyint(m * powers_of_ten[k15]));
    if (read_back(digits, static_cast<uint32_t>(k15)) == m)
      return without_trailing_zeros(digits, static_cast<uint32_t>(k15), true, m);
  }
  uint64_t digits = 0;
  int decimals = 0;
  for (int n = k15 > exact_powers ? 15 : 16; n <= 17; n++) {
    int exponent;
    if (!rounded_digits(m, n, &digits, &exponent)) break;
    decimals = n - 1 - exponent;
    if (decimals < 1) continue;
    const uint64_t candidates[] = {digits, digits - 1, digits + 1};
    for (uint64_t candidate : candidates)
      if (read_back(candidate, static_cast<uint32_t>(decimals)) == m)
        return without_trailing_zeros(candidate, static_cast<uint32_t>(decimals), true, m);
  }
  return without_trailing_zeros(digits, decimals > 0 ? static_cast<uint32_t>(decimals) : 0, false,
                                m);
}

}  // namespace

number_shape shape_of(double value) {
  bool negative = value < 0;
  double magnitude = fabs(value);
  if (magnitude == 0) return {1, 0, false, true};
  uint32_t digits = digits_before_point(magnitude);
  /* Whole numbers are written as their digits, which the parser gathers
   * exactly up to its limit. */
  if (magnitude == floor(magnitude))
    return {digits, 0, negative, digits <= static_cast<uint32_t>(exact_number_digits)};
  decimal d = shortest_decimal(magnitude, digits);
  return {digits, d.decimals, negative, d.exact};
}

size_t number_text(double value, uint32_t decimals, char *out) {
  if (decimals <= static_cast<uint32_t>(exact_powers)) {
    double product = value * powers_of_ten[decimals];
    double magnitude = fabs(product);
    if (magnitude < exact_product_limit) {
      double rounded = nearbyint(product);
      /* Near a half, the product's own rounding may have decided the
       * direction: the C library rounds the exact value instead. */
      double from_half = fabs(fabs(product - rounded) - 0.5);
      if (from_half > magnitude * 0x1p-52) {
        uint64_t m = static_cast<uint64_t>(fabs(rounded));
        return fixed_text(rounded < 0 && m != 0, m, decimals, out);
      }
    }
  }
  /* Digits past what the product holds: the shape's own, when the field
   * has room for them. */
  double magnitude = fabs(value);
  if (isfinite(magnitude) && magnitude != floor(magnitude)) {
    decimal d = shortest_decimal(magnitude, digits_before_point(magnitude));
    if (d.decimals <= decimals) {
      size_t length = fixed_text(value < 0, d.digits, d.decimals, out);
      memset(out + length, '0', decimals - d.decimals);
      return length + (decimals - d.decimals);
    }
  }
  int n = snprintf(out, max_number_text, "%.*f", static_cast<int>(decimals), value);
  if (n <= 0) return 0;
  size_t length =
      static_cast<size_t>(n) < max_number_text ? static_cast<size_t>(n) : max_number_text - 1;
  /* "-0.00": a value that rounds to zero has no sign. */
  if (out[0] == '-' && strspn(out + 1, "0.") == length - 1) {
    memmove(out, out + 1, length - 1);
    length--;
  }
  return length;
}

bool format_number(double value, uint32_t width, uint32_t decimals, unsigned char *field) {
  char text[max_number_text];
  size_t length = number_text(value, decimals, text);
  if (length > width) return false;
  memset(field, ' ', width - length);
  memcpy(field + (width - length), text, length);
  return true;
}

uint32_t integer_text_width(int32_t value) {
  int64_t v = value;
  uint32_t width = v < 0 ? 2 : 1;
  uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
  while (m >= 10) {
    m /= 10;
    width++;
  }
  return width;
}

bool format_integer(int32_t value, uint32_t width, uint32_t decimals, unsigned char *field) {
  char text[40];
  int64_t v = value;
  size_t length = fixed_text(v < 0, static_cast<uint64_t>(v < 0 ? -v : v), 0, text);
  if (decimals > 0) {
    if (length + 1 + decimals > width) return false;
    memset(field, ' ', width - length - 1 - decimals);
    unsigned char *at = field + (width - length - 1 - decimals);
    memcpy(at, text, length);
    at[length] = '.';
    memset(at + length + 1, '0', decimals);
    return true;
  }
  if (length > width) return false;
  memset(field, ' ', width - length);
  memcpy(field + (width - length), text, length);
  return true;
}

bool date_in_range(double days) {
  if (!isfinite(days)) return false;
  double day = floor(days);
  return day >= static_cast<double>(first_date) && day <= static_cast<double>(last_date);
}

void civil_from_days(int64_t days, int64_t *year, unsigned *month, unsigned *day) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  *day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  *month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

void format_date(int64_t days, unsigned char *field) {
  int64_t year;
  unsigned month, day;
  civil_from_days(days, &year, &month, &day);
  unsigned y = static_cast<unsigned>(year);
  field[0] = static_cast<unsigned char>('0' + y / 1000 % 10);
  field[1] = static_cast<unsigned char>('0' + y / 100 % 10);
  field[2] = static_cast<unsigned char>('0' + y / 10 % 10);
  field[3] = static_cast<unsigned char>('0' + y % 10);
  field[4] = static_cast<unsigned char>('0' + month / 10);
  field[5] = static_cast<unsigned char>('0' + month % 10);
  field[6] = static_cast<unsigned char>('0' + day / 10);
  field[7] = static_cast<unsigned char>('0' + day % 10);
}

}  // namespace dbf
