/*
 * values.cpp - numbers, dates and logicals from their field bytes.
 *
 * r_strtod is R's own parser for decimal text (the one its C code calls
 * through R_atof), rewritten line for line: digits accumulate in long
 * double, a decimal point lowers the exponent, and the result is scaled by
 * a power of ten built by repeated squaring, all in long double, before one
 * rounding to double. A correctly rounded parser would differ from it in
 * the last bit now and then, and tables read before would no longer
 * compare equal, so its arithmetic is kept exactly, on every platform.
 */
#include "values.h"

#include <float.h>
#include <math.h>

namespace dbf {

namespace {

bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool starts_with_nocase(const char *text, const char *word) {
  for (; *word != '\0'; text++, word++) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *word) return false;
  }
  return true;
}

/* The longest N or F field; longer text would not be a number anyway. */
constexpr size_t number_buffer = 256;

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

/* strptime's get_number: spaces skipped, then 1 to `width` digits. */
bool get_number(const unsigned char **at, const unsigned char *end, int width, int low, int high,
                int *value) {
  const unsigned char *p = *at;
  while (p < end && *p == ' ') p++;
  if (p == end || *p < '0' || *p > '9') return false;
  int v = 0;
  do {
    v = v * 10 + (*p++ - '0');
  } while (--width > 0 && p < end && *p >= '0' && *p <= '9');
  if (v < low || v > high) return false;
  *value = v;
  *at = p;
  return true;
}

}  // namespace

double missing_real() {
  uint64_t bits = 0x7FF00000000007A2ULL;
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

bool is_missing_real(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return isnan(value) && static_cast<uint32_t>(bits) == 1954;
}

double r_strtod(const char *str, const char **endptr) {
  long double ans = 0.0;
  int sign = 1;
  const char *p = str;

  while (is_c_space(*p)) p++;
  switch (*p) {
    case '-': sign = -1; /* fall through */
    case '+': p++; break;
    default: break;
  }

  if (starts_with_nocase(p, "nan")) {
    ans = NAN;
    p += 3;
    goto done;
  } else if (starts_with_nocase(p, "infinity")) {
    ans = INFINITY;
    p += 8;
    goto done;
  } else if (starts_with_nocase(p, "inf")) {
    ans = INFINITY;
    p += 3;
    goto done;
  }

  {
    int n, expn = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && p[2] != '\0') { /* strlen(p) > 2 */
      int exph = -1;
      for (p += 2; p; p++) {
        if ('0' <= *p && *p <= '9')
          ans = 16 * ans + (*p - '0');
        else if ('a' <= *p && *p <= 'f')
          ans = 16 * ans + (*p - 'a' + 10);
        else if ('A' <= *p && *p <= 'F')
          ans = 16 * ans + (*p - 'A' + 10);
        else if (*p == '.') {
          exph = 0;
          continue;
        } else
          break;
        if (exph >= 0) exph += 4;
      }
      if (*p == 'p' || *p == 'P') {
        int expsign = 1;
        double p2 = 2.0;
        switch (*++p) {
          case '-': expsign = -1; /* fall through */
          case '+': p++; break;
          default: break;
        }
        for (n = 0; *p >= '0' && *p <= '9'; p++) n = (n < 9999) ? n * 10 + (*p - '0') : n;
        if (ans != 0.0) {
          long double fac = 1.0;
          expn += expsign * n;
          if (exph > 0) {
            if (expn - exph < -122) {
              for (n = exph, fac = 1.0; n; n >>= 1) {
                if (n & 1) fac *= p2;
                p2 *= p2;
              }
              ans /= fac;
              p2 = 2.0;
            } else {
              expn -= exph;
            }
          }
          if (expn < 0) {
            for (n = -expn, fac = 1.0; n; n >>= 1) {
              if (n & 1) fac *= p2;
              p2 *= p2;
            }
            ans /= fac;
          } else {
            for (n = expn, fac = 1.0; n; n >>= 1) {
              if (n & 1) fac *= p2;
              p2 *= p2;
            }
            ans *= fac;
          }
        }
      }
      goto done;
    }

    int ndigits = 0;
    for (; *p >= '0' && *p <= '9'; p++, ndigits++) ans = 10 * ans + (*p - '0');
    if (*p == '.')
      for (p++; *p >= '0' && *p <= '9'; p++, ndigits++, expn--) ans = 10 * ans + (*p - '0');
    if (ndigits == 0) {
      p = str;
      if (endptr) *endptr = p;
      return missing_real();
    }

    if (*p == 'e' || *p == 'E') {
      int expsign = 1;
      switch (*++p) {
        case '-': expsign = -1; /* fall through */
        case '+': p++; break;
        default: break;
      }
      for (n = 0; *p >= '0' && *p <= '9'; p++) n = (n < 9999) ? n * 10 + (*p - '0') : n;
      expn += expsign * n;
    }

    if (expn + ndigits < -300) {
      for (n = 0; n < ndigits; n++) ans /= 10.0;
      expn += ndigits;
    }
    long double p10 = 10., fac = 1.0;
    if (expn < -307) {
      for (n = -expn, fac = 1.0; n; n >>= 1) {
        if (n & 1) fac /= p10;
        p10 *= p10;
      }
      ans *= fac;
    } else if (expn < 0) {
      for (n = -expn, fac = 1.0; n; n >>= 1) {
        if (n & 1) fac *= p10;
        p10 *= p10;
      }
      ans /= fac;
    } else if (ans != 0.0) {
      for (n = expn, fac = 1.0; n; n >>= 1) {
        if (n & 1) fac *= p10;
        p10 *= p10;
      }
      ans *= fac;
    }

    if (ans > DBL_MAX) {
      if (endptr) *endptr = p;
      return sign > 0 ? INFINITY : -INFINITY;
    }
  }

done:
  if (endptr) *endptr = p;
  return sign * static_cast<double>(ans);
}

namespace {

constexpr int exact_digits = exact_number_digits;

/* Powers of ten, exact in long double up to 10^27 (5^27 < 2^63), as the
 * parser's repeated squaring makes them. */
struct powers_of_ten {
  long double value[exact_digits + 1];
  constexpr powers_of_ten() : value() {
    long double p = 1;
    for (int i = 0; i <= exact_digits; i++) {
      value[i] = p;
      p *= 10;
    }
  }
};
constexpr powers_of_ten tens;

}  // namespace

number read_number(const unsigned char *bytes, size_t length) {
  /* Most fields are plain: spaces, a sign, digits with a point, spaces.
   * Their digits are gathered exactly and scaled by one division in long
   * double, which is what the parser's arithmetic comes to for them. */
  size_t i = 0;
  while (i < length && bytes[i] == ' ') i++;
  if (i < length && bytes[i] != '*' && bytes[i] != 0) {
    double sign = 1;
    if (bytes[i] == '-' || bytes[i] == '+') sign = bytes[i++] == '-' ? -1 : 1;
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false;
    for (; i < length; i++) {
      unsigned char c = bytes[i];
      if (c >= '0' && c <= '9') {
        mantissa = mantissa * 10 + (c - '0');
        digits++;
        decimals += point;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    size_t rest = i;
    while (rest < length && bytes[rest] == ' ') rest++;
    if (digits > 0 && digits <= exact_digits && (rest == length || bytes[rest] == 0) &&
        (i == length || bytes[i] == ' ' || bytes[i] == 0)) {
      long double ans = static_cast<long double>(mantissa);
      if (decimals > 0) ans /= tens.value[decimals];
      return {sign * static_cast<double>(ans), reading::value};
    }
  }
  span value = trimmed(bytes, length);
  if (value.length == 0 || value.data[0] == '*') return {missing_real(), reading::missing};
  /* The parser reads a zero-terminated string, from the field's start. */
  char text[number_buffer + 1];
  size_t n = until_zero(bytes, length);
  if (n > number_buffer) n = number_buffer;
  memcpy(text, bytes, n);
  text[n] = '\0';
  const char *end;
  double parsed = r_strtod(text, &end);
  if (end == text) return {parsed, reading::unparsed};
  while (*end == ' ') end++;
  return {parsed, *end == '\0' ? reading::value : reading::partial};
}

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

date read_date(const unsigned char *bytes, size_t length) {
  span value = trimmed(bytes, length);
  if (value.length == 0) return {missing_real(), reading::missing};
  if (value.length == 8) {
    /* YYYYMMDD, as nearly every date field holds it. */
    unsigned digit[8];
    bool all = true;
    for (int i = 0; i < 8; i++) {
      digit[i] = static_cast<unsigned>(value.data[i]) - '0';
      all &= digit[i] <= 9;
    }
    if (all) {
      int year = static_cast<int>(digit[0] * 1000 + digit[1] * 100 + digit[2] * 10 + digit[3]);
      unsigned month = digit[4] * 10 + digit[5];
      unsigned day = digit[6] * 10 + digit[7];
      if (year == 0 && month == 0 && day == 0) return {missing_real(), reading::missing};
      if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return {missing_real(), reading::unparsed};
      return {static_cast<double>(days_from_civil(year, month, day)), reading::value};
    }
  }
  if (value.length >= 8 && memcmp(value.data, "00000000", 8) == 0)
    return {missing_real(), reading::missing};
  const unsigned char *p = value.data;
  const unsigned char *end = value.data + value.length;
  int year, month, day;
  if (!get_number(&p, end, 4, 0, 9999, &year) || !get_number(&p, end, 2, 1, 12, &month) ||
      !get_number(&p, end, 2, 1, 31, &day) ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)))
    return {missing_real(), reading::unparsed};
  double days = static_cast<double>(
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
  return {days, p == end ? reading::value : reading::partial};
}

logical read_logical(const unsigned char *bytes, size_t length) {
  span value = trimmed(bytes, length);
  if (value.length == 0) return {missing_integer, reading::missing};
  switch (value.data[0]) {
    case 'T':
    case 't':
    case 'Y':
    case 'y': return {1, reading::value};
    case 'F':
    case 'f':
    case 'N':
    case 'n': return {0, reading::value};
    case '?': return {missing_integer, reading::missing};
    default: return {missing_integer, reading::unparsed};
  }
}

}  // namespace dbf
