/*
 * binary_values.cpp - binary field bytes to values and back.
 *
 * Bytes are assembled into integers by shifts, never copied as they lie,
 * so that big-endian machines read the same values.
 */
#include "binary_values.h"

#include <math.h>
#include <string.h>

namespace dbf {

namespace {

// Builds the value from the last byte down, so bytes[0] ends up least significant; for example,
// bytes 01 02 give 0x0201.
uint64_t load_le(const unsigned char *bytes, int n) {
  uint64_t value = 0;
  for (int i = n - 1; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

// The first byte ends up most significant; for example, bytes 01 02 give 0x0102.
uint64_t load_be(const unsigned char *bytes, int n) {
  uint64_t value = 0;
  for (int i = 0; i < n; i++) value = (value << 8) | bytes[i];
  return value;
}

// Writes the lowest byte first, keeping only the low n bytes of value.
void store_le(uint64_t value, unsigned char *field, int n) {
  for (int i = 0; i < n; i++) field[i] = static_cast<unsigned char>(value >> (8 * i));
}

double double_of(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

bool all_zero(const unsigned char *bytes, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (bytes[i] != 0) return false;
  return true;
}

// Any other NaN or infinity stays an ordinary value here, so callers that need a finite result
// check for themselves.
number value_of(double value) {
  /* R's missing value, written by R as it is, is missing again. */
  if (is_missing_real(value)) return {missing_real(), reading::missing};
  return {value, reading::value};
}

number missing() { return {missing_real(), reading::missing}; }

constexpr uint32_t ms_per_day = 86400000;

}  // namespace

bool all_spaces(const unsigned char *bytes, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (bytes[i] != ' ') return false;
  return true;
}

// The cast to int32_t reads the top bit as the sign; for example, FF FF FF FF gives -1.
number read_int32_le(const unsigned char *bytes) {
  if (all_spaces(bytes, binary_integer_width)) return missing();
  uint32_t bits = static_cast<uint32_t>(load_le(bytes, 4));
  return {static_cast<double>(static_cast<int32_t>(bits)), reading::value};
}

number read_uint32_le(const unsigned char *bytes) {
  if (all_spaces(bytes, binary_integer_width)) return missing();
  return {static_cast<double>(load_le(bytes, 4)), reading::value};
}

// The value is stored big-endian with its sign bit flipped, so the bytes compare in numeric order.
// For example, 80 00 00 01 gives 1 and 7F FF FF FF gives -1. All-zero bytes would decode to the
// lowest int32 but are read as missing.
number read_int32_sortable(const unsigned char *bytes) {
  if (all_zero(bytes, binary_integer_width) || all_spaces(bytes, binary_integer_width))
    return missing();
  uint32_t bits = static_cast<uint32_t>(load_be(bytes, 4)) ^ 0x80000000u;
  return {static_cast<double>(static_cast<int32_t>(bits)), reading::value};
}

number read_double_le(const unsigned char *bytes) {
  if (all_spaces(bytes, binary_double_width)) return missing();
  return value_of(double_of(load_le(bytes, 8)));
}

// Positive doubles are stored with the sign bit set, and negative ones with every bit inverted.
// For example, stored 0xBFF0000000000000 gives 1.0, while stored 0x400FFFFFFFFFFFFF inverts to
// -1.0.
number read_double_sortable(const unsigned char *bytes) {
  if (all_zero(bytes, binary_double_width) || all_spaces(bytes, binary_double_width))
    return missing();
  uint64_t bits = load_be(bytes, 8);
  const uint64_t sign = uint64_t{1} << 63;
  bits = (bits & sign) != 0 ? bits ^ sign : ~bits;
  return value_of(double_of(bits));
}

// The eight bytes are a signed count of ten-thousandths; for example, 12345 gives 1.2345.
number read_currency(const unsigned char *bytes) {
  if (all_spaces(bytes, binary_double_width)) return missing();
  int64_t units = static_cast<int64_t>(load_le(bytes, 8));
  /* As R's parser reads the same value written with four decimals: the
   * digits in long double, one division, one rounding. */
  long double value = static_cast<long double>(units) / 10000.0L;
  return {static_cast<double>(value), reading::value};
}

// The subtraction is done in int64_t, so days before julian_day_of_epoch give negative seconds
// instead of wrapping. For example, the day after it with ms 1500 gives 86401.5.
double seconds_of_julian(uint32_t day, uint32_t ms) {
  return static_cast<double>((static_cast<int64_t>(day) - julian_day_of_epoch) * 86400) +
         static_cast<double>(ms) / 1000.0;
}

// The first four bytes hold the day and the next four hold milliseconds into that day. A zero day
// is missing, and milliseconds past a full day cannot be read.
number read_julian_datetime(const unsigned char *bytes) {
  if (all_spaces(bytes, binary_double_width)) return missing();
  uint32_t day = static_cast<uint32_t>(load_le(bytes, 4));
  uint32_t ms = static_cast<uint32_t>(load_le(bytes + 4, 4));
  if (day == 0) return missing();
  if (ms >= ms_per_day) return {missing_real(), reading::unparsed};
  return {seconds_of_julian(day, ms), reading::value};
}

// Missing or unparsed results from the sortable read pass straight through.
number read_level7_timestamp(const unsigned char *bytes) {
  number ms = read_double_sortable(bytes);
  if (ms.how != reading::value) return ms;
  if (!isfinite(ms.value)) return {missing_real(), reading::unparsed};
  return {(ms.value - level7_epoch_ms) / 1000.0, reading::value};
}

void store_int32_le(int32_t value, unsigned char *field) {
  store_le(static_cast<uint32_t>(value), field, 4);
}

void store_double_le(double value, unsigned char *field) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  store_le(bits, field, 8);
}

void store_int64_le(int64_t value, unsigned char *field) {
  store_le(static_cast<uint64_t>(value), field, 8);
}

// roundl rounds halves away from zero; for example, 1.23456 scales to 12345.6 and becomes 12346.
// NaN fails both comparisons, so the function returns false and leaves *units untouched.
bool currency_units(double value, int64_t *units) {
  long double scaled = roundl(static_cast<long double>(value) * 10000.0L);
  /* 2^63, exactly: the first value past the last one that fits. */
  if (!(scaled > -9223372036854775808.0L && scaled < 9223372036854775808.0L)) return false;
  *units = static_cast<int64_t>(scaled);
  return true;
}

// floor keeps the milliseconds non-negative for times before the epoch. For example, -0.5 s
// becomes -500 ms, so days is -1 and ms is 86399500.
bool julian_parts(double seconds, uint32_t *day, uint32_t *ms) {
  if (!isfinite(seconds)) return false;
  double total_ms = round(seconds * 1000.0);
  double days = floor(total_ms / ms_per_day);
  /* Years 1 to 9999, as date fields hold. */
  if (days < -719162.0 || days > 2932896.0) return false;
  *day = static_cast<uint32_t>(static_cast<int64_t>(days) + julian_day_of_epoch);
  *ms = static_cast<uint32_t>(total_ms - days * ms_per_day);
  return true;
}

// Uses the same layout that read_julian_datetime reads: the day first, then the milliseconds.
void store_julian(uint32_t day, uint32_t ms, unsigned char *field) {
  store_le(day, field, 4);
  store_le(ms, field + 4, 4);
}

}  // namespace dbf
