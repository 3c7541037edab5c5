/*
 * test_dbf_values.cpp - field bytes read as values, as R's DBF reader
 * reads them: numbers by R's own parser, dates as strptime("%Y%m%d"),
 * logicals by their first letter, and which bytes are not values at all;
 * binary fields in both layouts, and written back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/binary_values.h"
#include "dbf/values.h"

namespace {

using dbf::reading;

// Each wrapper hands its reader the string's bytes and full length, embedded zeros included.
dbf::number number_of(const std::string &text) {
  return dbf::read_number(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

dbf::date date_of(const std::string &text) {
  return dbf::read_date(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

dbf::logical logical_of(const std::string &text) {
  return dbf::read_logical(reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

TEST(DbfValues, NumbersAsTheOldReaderReadsThem) {
  // "0x1A" reads as hex, 26; text after a number, as in "12ab" or "1,5", leaves the leading value
  // marked partial; a zero byte ends the field, so "12\0" "99" is a plain 12.
  struct {
    std::string field;
    double value;
    reading how;
  } cases[] = {
      {"      12", 12, reading::value},       {"-3.5    ", -3.5, reading::value},
      {"+3", 3, reading::value},              {"1e5", 100000, reading::value},
      {"  0x1A", 26, reading::value},         {"12ab", 12, reading::partial},
      {"1,5", 1, reading::partial},           {"12 34", 12, reading::partial},
      {".5", 0.5, reading::value},            {"7.", 7, reading::value},
      {"\t 8", 8, reading::value},            {"1e400", INFINITY, reading::value},
      {"-Inf", -INFINITY, reading::value},    {"123456789012345678", 123456789012345678.0, reading::value},
      {std::string("12\0" "99", 5), 12, reading::value},
  };
  for (const auto &c : cases) {
    dbf::number n = number_of(c.field);
    EXPECT_EQ(n.value, c.value) << c.field;
    EXPECT_EQ(n.how, c.how) << c.field;
  }
  // The sign of negative zero survives.
  EXPECT_TRUE(std::signbit(number_of("-0").value));
  // A parsed NaN is kept apart from the missing-value marker.
  EXPECT_TRUE(std::isnan(number_of("NaN").value) && !dbf::is_missing_real(number_of("NaN").value));
}

TEST(DbfValues, MissingAndUnparsedNumbersAreRsMissingValue) {
  // Empty, blank and star-filled fields, stars ahead of digits, and fields starting with zero
  // bytes are missing rather than unparsed.
  for (std::string field : {std::string(), std::string("     "), std::string("*****"), std::string("  **12"), std::string("\0\0 1", 4)}) {
    dbf::number n = number_of(field);
    EXPECT_EQ(n.how, reading::missing) << field;
    EXPECT_TRUE(dbf::is_missing_real(n.value)) << field;
  }
  // Fields with no number at their start.
  for (std::string field : {"abc", "-", ".", " e5", "+-1"}) {
    dbf::number n = number_of(field);
    EXPECT_EQ(n.how, reading::unparsed) << field;
    EXPECT_TRUE(dbf::is_missing_real(n.value)) << field;
  }
}

TEST(DbfValues, DecimalsScaleInLongDoubleBeforeOneRounding) {
  /* The parser gathers 0.1 as 1 / 10 and 123.456 as 123456 / 1000, each
   * divided in long double and rounded to double once. */
  long double tenth = 1.0L / 10.0L;
  long double scaled = 123456.0L / 1000.0L;
  EXPECT_EQ(number_of("0.1").value, static_cast<double>(tenth));
  EXPECT_EQ(number_of("123.456").value, static_cast<double>(scaled));
  const char *end = nullptr;
  // end points just past the last character the parser took.
  EXPECT_EQ(dbf::r_strtod("  2.5e-3xyz", &end), static_cast<double>(25.0L / 10000.0L));
  EXPECT_STREQ(end, "xyz");
}

TEST(DbfValues, IntegerRangeIsTheOldReaders) {
  // The range stops at 2147483647 above and -2147483646 below; fractions, infinity and NaN never
  // fit.
  EXPECT_TRUE(dbf::fits_integer(2147483647.0));
  EXPECT_FALSE(dbf::fits_integer(2147483648.0));
  EXPECT_TRUE(dbf::fits_integer(-2147483646.0));
  EXPECT_FALSE(dbf::fits_integer(-2147483647.0));
  EXPECT_FALSE(dbf::fits_integer(12.5));
  EXPECT_FALSE(dbf::fits_integer(INFINITY));
  EXPECT_FALSE(dbf::fits_integer(NAN));
}

TEST(DbfValues, DatesAsStrptimeReadsThem) {
  EXPECT_EQ(date_of("19700101").days, 0);
  // 2024-01-01 is day 19723; 31 days of January and 28 of February more give 19782.
  EXPECT_EQ(date_of("20240229").days, 19782);
  EXPECT_EQ(date_of("00010101").days, static_cast<double>(dbf::days_from_civil(1, 1, 1)));
  EXPECT_EQ(dbf::days_from_civil(1, 1, 1), -719162);
  // Spaces and one-digit months and days are read as strptime reads them; "2024011" ends with day
  // 1.
  EXPECT_EQ(date_of(" 2024 1 5").days, static_cast<double>(dbf::days_from_civil(2024, 1, 5)));
  EXPECT_EQ(date_of("2024011").days, static_cast<double>(dbf::days_from_civil(2024, 1, 1)));
  EXPECT_EQ(date_of("20240101xy").how, reading::partial);
  // Zero dates are missing even with text after them.
  for (std::string field : {"", "        ", "00000000", "00000000xx"})
    EXPECT_EQ(date_of(field).how, reading::missing) << field;
  // February 29 of a year that is not leap, month 13, day 0, dashes, letters and a year alone.
  for (std::string field : {"20230229", "20241301", "20240100", "2024-01-01", "abcdefgh", "2024"}) {
    dbf::date d = date_of(field);
    EXPECT_EQ(d.how, reading::unparsed) << field;
    EXPECT_TRUE(dbf::is_missing_real(d.days)) << field;
  }
}

TEST(DbfValues, LogicalsByTheirFirstLetter) {
  for (char c : std::string("TtYy")) EXPECT_EQ(logical_of(std::string(1, c)).value, 1);
  for (char c : std::string("FfNn")) EXPECT_EQ(logical_of(std::string(1, c)).value, 0);
  // Leading spaces are skipped before the first letter.
  EXPECT_EQ(logical_of(" True").value, 1);
  EXPECT_EQ(logical_of("?").how, reading::missing);
  EXPECT_EQ(logical_of(" ").how, reading::missing);
  EXPECT_EQ(logical_of("x").how, reading::unparsed);
  // Unparsed logicals hold the integer missing value.
  EXPECT_EQ(logical_of("x").value, dbf::missing_integer);
}

TEST(DbfValues, TextIsTrimmedOfSpacesOnlyAndEndsAtZero) {
  std::string field(" \tA B  \0CD", 10);
  dbf::span s = dbf::trimmed(reinterpret_cast<const unsigned char *>(field.data()), field.size());
  // Leading and trailing spaces go, the tab stays, and the zero byte ends the text before "CD".
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.data), s.length), "\tA B");
}

TEST(DbfBinaryValues, BothLayoutsFromTheirBytes) {
  using bytes8 = std::vector<unsigned char>;
  using reader = dbf::number (*)(const unsigned char *);
  // Y max is the largest int64 divided by 10000 in long double, rounded to double once; currency
  // is little-endian units of 1/10000, so -10000 is F0 D8 FF FF FF FF FF FF.
  const long double int64_max = 9223372036854775807.0L;
  struct {
    const char *what;
    reader read;
    bytes8 field;
    double value;
    reading how;
  } cases[] = {
      {"I 256", dbf::read_int32_le, {0x00, 0x01, 0, 0}, 256, reading::value},
      {"I 32", dbf::read_int32_le, {0x20, 0, 0, 0}, 32, reading::value},
      {"I max", dbf::read_int32_le, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647, reading::value},
      {"I min", dbf::read_int32_le, {0, 0, 0, 0x80}, -2147483648.0, reading::value},
      {"I blank", dbf::read_int32_le, {0x20, 0x20, 0x20, 0x20}, NAN, reading::missing},
      {"memo 4", dbf::read_uint32_le, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0, reading::value},
      {"level 7 I 0", dbf::read_int32_sortable, {0x80, 0, 0, 0}, 0, reading::value},
      {"level 7 I 1", dbf::read_int32_sortable, {0x80, 0, 0, 1}, 1, reading::value},
      {"level 7 I -1", dbf::read_int32_sortable, {0x7F, 0xFF, 0xFF, 0xFF}, -1, reading::value},
      {"level 7 I none", dbf::read_int32_sortable, {0, 0, 0, 0}, NAN, reading::missing},
      {"O 1.5", dbf::read_double_le, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 1.5, reading::value},
      {"O blank", dbf::read_double_le, bytes8(8, 0x20), NAN, reading::missing},
      {"level 7 O 1.5", dbf::read_double_sortable, {0xBF, 0xF8, 0, 0, 0, 0, 0, 0}, 1.5, reading::value},
      {"level 7 O -1.5", dbf::read_double_sortable, {0x40, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       -1.5, reading::value},
      {"level 7 O 0", dbf::read_double_sortable, {0x80, 0, 0, 0, 0, 0, 0, 0}, 0, reading::value},
      {"level 7 O none", dbf::read_double_sortable, bytes8(8, 0), NAN, reading::missing},
      {"Y -1", dbf::read_currency, {0xF0, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, reading::value},
      {"Y max", dbf::read_currency, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       static_cast<double>(int64_max / 10000.0L), reading::value},
      /* Julian day 2440588 is 1970-01-01; 1500 ms past midnight. */
      {"T", dbf::read_julian_datetime, {0x8C, 0x3D, 0x25, 0, 0xDC, 0x05, 0, 0}, 1.5, reading::value},
      {"T day 0", dbf::read_julian_datetime, {0, 0, 0, 0, 5, 0, 0, 0}, NAN, reading::missing},
      {"T past midnight", dbf::read_julian_datetime, {0x8C, 0x3D, 0x25, 0, 0, 0x5C, 0x26, 0x05},
       NAN, reading::unparsed},
  };
  // Sortable integers are big-endian with the sign bit flipped (80 00 00 01 is 1, 7F FF FF FF is
  // -1); sortable doubles set the sign bit on positives and invert every bit of negatives (1.5, 3F
  // F8..., is stored BF F8...); all-zero sortable fields are missing.
  for (const auto &c : cases) {
    dbf::number n = c.read(c.field.data());
    EXPECT_EQ(n.how, c.how) << c.what;
    // 8C 3D 25 00 is day 2440588 and DC 05 is 1500 ms; 00 5C 26 05 is 86400000 ms, a whole day, so
    // unparsed; a NaN here means the missing marker is expected.
    if (std::isnan(c.value))
      EXPECT_TRUE(dbf::is_missing_real(n.value)) << c.what;
    else
      EXPECT_EQ(n.value, c.value) << c.what;
  }
  /* Level 7 date-times: a sortable double of milliseconds, 1 January of
   * year 1 being day 1. */
  unsigned char stamp[8];
  // A positive value, so its sortable form is its bits with the sign bit set.
  double ms = dbf::level7_epoch_ms + 1500;
  uint64_t bits;
  std::memcpy(&bits, &ms, 8);
  bits |= uint64_t{1} << 63;
  // Bytes go most significant first, as the sortable layout stores them.
  for (int i = 0; i < 8; i++) stamp[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  EXPECT_EQ(dbf::read_level7_timestamp(stamp).value, 1.5);
}

TEST(DbfBinaryValues, WrittenAsTheyAreRead) {
  unsigned char field[8];
  // Each value, INT32_MIN included, must come back unchanged through the little-endian writer.
  for (int32_t v : {0, 1, -1, 256, 2147483647, -2147483647 - 1}) {
    dbf::store_int32_le(v, field);
    EXPECT_EQ(dbf::read_int32_le(field).value, v);
  }
  // Includes negative zero, negative infinity and the smallest subnormal.
  for (double v : {0.1 + 0.2, -0.0, 1e300, -HUGE_VAL, 5e-324}) {
    dbf::store_double_le(v, field);
    EXPECT_EQ(dbf::read_double_le(field).value, v);
  }
  // 900719925474.0991 × 10000 is 9007199254740991, which is 2^53 - 1.
  for (double v : {12.3456, -1.0, 0.0001, 900719925474.0991}) {
    int64_t units;
    ASSERT_TRUE(dbf::currency_units(v, &units));
    dbf::store_int64_le(units, field);
    EXPECT_EQ(dbf::read_currency(field).value, v) << v;
  }
  int64_t units;
  // A value too large for 64-bit units, and NaN, are refused.
  EXPECT_FALSE(dbf::currency_units(1e300, &units));
  EXPECT_FALSE(dbf::currency_units(NAN, &units));
  // Seconds since 1970, from -62135596800 (0001-01-01) up to 253402300799.999 (9999-12-31
  // 23:59:59.999).
  for (double v : {0.0, 1.5, -1.5, 1704164645.678, -62135596800.0, 253402300799.999}) {
    uint32_t day, ms;
    ASSERT_TRUE(dbf::julian_parts(v, &day, &ms)) << v;
    dbf::store_julian(day, ms, field);
    EXPECT_EQ(dbf::read_julian_datetime(field).value, dbf::seconds_of_julian(day, ms)) << v;
    // Milliseconds are whole, so the round trip lands within half of one.
    EXPECT_NEAR(dbf::seconds_of_julian(day, ms), v, 5e-4) << v;
  }
  uint32_t day, ms;
  // One second past either end of that range is refused.
  EXPECT_FALSE(dbf::julian_parts(253402300800.0, &day, &ms));
  EXPECT_FALSE(dbf::julian_parts(-62135596801.0, &day, &ms));
}

}  // namespace
