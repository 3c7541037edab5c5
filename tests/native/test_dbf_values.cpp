/*
 * test_dbf_values.cpp - field bytes read as values, as R's DBF reader
 * reads them: numbers by R's own parser, dates as strptime("%Y%m%d"),
 * logicals by their first letter, and which bytes are not values at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "dbf/values.h"

namespace {

using dbf::reading;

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
  EXPECT_TRUE(std::signbit(number_of("-0").value));
  EXPECT_TRUE(std::isnan(number_of("NaN").value) && !dbf::is_missing_real(number_of("NaN").value));
}

TEST(DbfValues, MissingAndUnparsedNumbersAreRsMissingValue) {
  for (std::string field : {std::string(), std::string("     "), std::string("*****"), std::string("  **12"), std::string("\0\0 1", 4)}) {
    dbf::number n = number_of(field);
    EXPECT_EQ(n.how, reading::missing) << field;
    EXPECT_TRUE(dbf::is_missing_real(n.value)) << field;
  }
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
  EXPECT_EQ(dbf::r_strtod("  2.5e-3xyz", &end), static_cast<double>(25.0L / 10000.0L));
  EXPECT_STREQ(end, "xyz");
}

TEST(DbfValues, IntegerRangeIsTheOldReaders) {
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
  EXPECT_EQ(date_of("20240229").days, 19782);
  EXPECT_EQ(date_of("00010101").days, static_cast<double>(dbf::days_from_civil(1, 1, 1)));
  EXPECT_EQ(dbf::days_from_civil(1, 1, 1), -719162);
  EXPECT_EQ(date_of(" 2024 1 5").days, static_cast<double>(dbf::days_from_civil(2024, 1, 5)));
  EXPECT_EQ(date_of("2024011").days, static_cast<double>(dbf::days_from_civil(2024, 1, 1)));
  EXPECT_EQ(date_of("20240101xy").how, reading::partial);
  for (std::string field : {"", "        ", "00000000", "00000000xx"})
    EXPECT_EQ(date_of(field).how, reading::missing) << field;
  for (std::string field : {"20230229", "20241301", "20240100", "2024-01-01", "abcdefgh", "2024"}) {
    dbf::date d = date_of(field);
    EXPECT_EQ(d.how, reading::unparsed) << field;
    EXPECT_TRUE(dbf::is_missing_real(d.days)) << field;
  }
}

TEST(DbfValues, LogicalsByTheirFirstLetter) {
  for (char c : std::string("TtYy")) EXPECT_EQ(logical_of(std::string(1, c)).value, 1);
  for (char c : std::string("FfNn")) EXPECT_EQ(logical_of(std::string(1, c)).value, 0);
  EXPECT_EQ(logical_of(" True").value, 1);
  EXPECT_EQ(logical_of("?").how, reading::missing);
  EXPECT_EQ(logical_of(" ").how, reading::missing);
  EXPECT_EQ(logical_of("x").how, reading::unparsed);
  EXPECT_EQ(logical_of("x").value, dbf::missing_integer);
}

TEST(DbfValues, TextIsTrimmedOfSpacesOnlyAndEndsAtZero) {
  std::string field(" \tA B  \0CD", 10);
  dbf::span s = dbf::trimmed(reinterpret_cast<const unsigned char *>(field.data()), field.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.data), s.length), "\tA B");
}

}  // namespace
