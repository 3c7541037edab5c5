/*
 * value_format.cpp - numbers, dates and logicals as field bytes.
 *
 * A double's decimals are found without printing it in the common case:
 * the shortest k for which the digits round(x * 10^k) with k decimals give
 * back x exactly when R's parser reads them (values.h: the digits exact in
 * long double, one division by 10^k there, one rounding to double), so that
 * a value read from text by R, or from a DBF, is written as that text
 * again. Values with no such decimal within 15 significant digits are
 * printed once with "%.14e", which the C library rounds correctly.
 *
 * Writing uses the same product: round(x * 10^d) is exact for values of at
 * most d decimals while it stays below 2^50 (the product's error is then
 * far below one half). Larger products, more decimals than the powers
 * table holds, and products so near a half that their error could decide
 * the rounding go through "%.*f", which rounds the exact binary value.
 */
#include "value_format.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace dbf {

namespace {

/* The powers of ten that doubles hold exactly. */
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int exact_powers = 22;

/* The same powers as R's parser builds them, in long double. */
constexpr long double parser_powers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,
                                         1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L,
                                         1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L};

/* Below this, a product rounded to an integer is the integer it is closest
 * to by far more than the product's error. */
constexpr double exact_product_limit = 1125899906842624.0; /* 2^50 */

constexpr int significant_digits = 15;

/* Digits before the point of a (finite, non-negative) value. */
uint32_t digits_before_point(double value) {
  uint32_t digits = 1;
  while (digits <= exact_powers && value >= powers_of_ten[digits]) digits++;
  if (digits <= exact_powers) return digits;
  char text[max_number_text];
  int n = snprintf(text, sizeof text, "%.0f", floor(value));
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

/* The exponent after the 'e' of printed text: a sign and digits. */
int printed_exponent(const char *text) {
  int sign = 1;
  if (*text == '-' || *text == '+') sign = *text++ == '-' ? -1 : 1;
  int value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return sign * value;
}

/* The shape from the 15 significant digits the C library prints. */
number_shape printed_shape(double magnitude, bool negative) {
  char text[64];
  int n = snprintf(text, sizeof text, "%.*e", significant_digits - 1, magnitude);
  const char *mark = n > 0 ? strchr(text, 'e') : nullptr;
  if (mark == nullptr) return {digits_before_point(magnitude), 0, negative};
  int exponent = printed_exponent(mark + 1);
  /* Digits "d.dddd...": significant up to the last that is not zero. */
  int digits = 0;
  int last_nonzero = 0;
  for (const char *p = text; p < mark; p++) {
    if (*p == '.') continue;
    digits++;
    if (*p != '0') last_nonzero = digits;
  }
  int decimals = last_nonzero - 1 - exponent;
  number_shape shape;
  shape.integer_digits = exponent >= 0 ? static_cast<uint32_t>(exponent) + 1 : 1;
  shape.decimals = decimals > 0 ? static_cast<uint32_t>(decimals) : 0;
  shape.negative = negative;
  return shape;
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

}  // namespace

number_shape shape_of(double value) {
  bool negative = value < 0;
  double magnitude = fabs(value);
  if (magnitude == 0) return {1, 0, false};
  if (magnitude == floor(magnitude)) return {digits_before_point(magnitude), 0, negative};
  /* Not whole, so below 2^52: the decimals for 15 significant digits. */
  int exponent = static_cast<int>(floor(log10(magnitude)));
  int most = significant_digits - 1 - exponent;
  if (most > exact_powers) most = exact_powers;
  for (int k = 1; k <= most; k++) {
    double scaled = nearbyint(magnitude * powers_of_ten[k]);
    /* What R's parser makes of those digits with k decimals: the digits
     * gathered exactly in long double, divided by 10^k there, then
     * rounded to double. */
    long double parsed = static_cast<long double>(scaled) / parser_powers[k];
    if (static_cast<double>(parsed) == magnitude)
      return {digits_before_point(magnitude), static_cast<uint32_t>(k), negative};
  }
  return printed_shape(magnitude, negative);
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
