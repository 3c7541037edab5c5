/*
 * test_dbf_writing.cpp - values into field bytes that the reader reads
 * back as they were, fields chosen from the values, headers that the
 * reader's own parser takes, and records written by the output thread as
 * a DBF-to-DBC conversion would compress them.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "convert/dbc_conversions.h"
#include "convert/table_writing.h"
#include "dbf/column_profile.h"
#include "dbf/header_builder.h"
#include "dbf/record_formatter.h"
#include "dbf/record_parser.h"
#include "dbf/schema.h"
#include "dbf/text_writing.h"
#include "dbf/value_format.h"
#include "dbf/values.h"
#include "files.h"
#include "lcg.h"
#include "temp_dir.h"

namespace {

// Formats into a stack buffer sized for the longest text number_text can produce, and builds the
// string from the character count it returns.
std::string text_of(double value, uint32_t decimals) {
  char out[dbf::max_number_text];
  return std::string(out, dbf::number_text(value, decimals, out));
}

/* As the reader reads a field's bytes. */
double read_back(const std::string &text) {
  // Only the parsed value is kept; the cast is needed because read_number takes raw field bytes
  // and a length.
  return dbf::read_number(reinterpret_cast<const unsigned char *>(text.data()), text.size()).value;
}

/* A double with all 53 bits random, between 10^-9 and 10^16. */
double random_double(quillmere_test::lcg &random) {
  // Three draws are shifted and XORed so that the low 52 bits kept below get random bits from more
  // than one draw.
  uint64_t bits = (uint64_t{random.next()} << 29) ^ (uint64_t{random.next()} << 5) ^ random.next();
  // The fraction times 2^-52 added to 1 gives a mantissa in [1, 2), so all 53 significand bits
  // vary.
  double mantissa = 1.0 + static_cast<double>(bits & ((uint64_t{1} << 52) - 1)) * 0x1p-52;
  // The exponent runs from -30 to 53, so results lie between 2^-30 (about 9.3e-10) and just under
  // 2^54 (about 1.8e16).
  return std::ldexp(mantissa, static_cast<int>(random.below(84)) - 30);
}

/* "123.4500" as "123.45", "7.0" as "7". */
std::string without_zeros(std::string text) {
  // Without a point every zero is significant ("100" stays "100"), so only decimal text is
  // trimmed.
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  // A point left with no digits after it goes too: "7.0" becomes "7." and then "7".
  if (text.back() == '.') text.pop_back();
  return text;
}

// Leading zeros are skipped until the first nonzero digit, and sign and point never count:
// "-0.00120" keeps "120", which gives 3.
size_t significant_digits(const std::string &text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits += c;
  return digits.size();
}

// shape_of reports a value's integer digits, its shortest decimals, its sign and whether the
// reader would read that text back exactly; -0.0 reports no sign, and values below one still have
// one integer digit.
TEST(DbfWriting, ShapesOfDoubles) {
  struct {
    double value;
    uint32_t digits, decimals;
    bool negative, exact;
  } cases[] = {
      {0.0, 1, 0, false, true},
      {-0.0, 1, 0, false, true},
      {3.5, 1, 1, false, true},
      {0.1, 1, 1, false, true},
      {-2.5, 1, 1, true, true},
      {123.456, 3, 3, false, true},
      {1e15, 16, 0, false, true},
      {1e-15, 1, 15, false, true},
      {1e-20, 1, 20, false, true},
      {1.2345678901234e-10, 1, 23, false, true},
      {2147483647.0, 10, 0, false, true},
      /* The digits past 15 that used to be lost. */
      {1.0 / 3, 1, 16, false, true},
      {0.1 + 0.2, 1, 17, false, true},
      {123456789.12345679, 9, 8, false, true},
      {99.99999999999999, 2, 14, false, true},
      {1e15 + 0.5, 16, 1, false, true},
      /* Whole numbers: exact while the parser gathers their digits exactly. */
      {1e16 + 2, 17, 0, false, true},
      {-1234567890123456789.0, 19, 0, true, dbf::exact_number_digits >= 19},
      {1e22, 23, 0, false, false},
  };
  for (const auto &c : cases) {
    dbf::number_shape s = dbf::shape_of(c.value);
    EXPECT_EQ(s.integer_digits, c.digits) << c.value;
    EXPECT_EQ(s.decimals, c.decimals) << c.value;
    EXPECT_EQ(s.negative, c.negative) << c.value;
    EXPECT_EQ(s.exact, c.exact) << c.value;
  }
  // 1e300 needs 301 integer digits, far past any field, yet shape_of still counts them.
  EXPECT_EQ(dbf::shape_of(1e300).integer_digits, 301u);
}

/* Every double is written as the shortest decimal that the reader reads
 * back as that very double: with its shape's decimals, with more (the
 * zeros that a wider field adds, within the digits the reader gathers
 * exactly), never with fewer; and a value that R read from text of up to
 * 15 significant digits is written as that text, even where R's parser
 * rounds it differently from a correctly rounded one. */
TEST(DbfWriting, DoublesReadBackExactly) {
  // A fixed seed makes every run draw the same values, so a failure repeats.
  quillmere_test::lcg random{7};
  int from_text = 0;
  for (int i = 0; i < 300000; i++) {
    double x;
    std::string written_as;
    // The three sources take turns: random doubles, decimal text read by R's parser, and values
    // rounded to hundredths.
    switch (i % 3) {
      case 0: x = random_double(random); break;
      case 1: {
        /* Up to 15 digits with up to 17 decimals, read by R's parser. */
        int n = 1 + static_cast<int>(random.below(15));
        uint64_t digits = (uint64_t{random.next()} << 24 | random.next()) % static_cast<uint64_t>(std::pow(10.0, n));
        // Decimals run from 0 to n + 2, so texts with up to 17 decimals occur.
        int decimals = static_cast<int>(random.below(static_cast<uint32_t>(n) + 3));
        std::string text = std::to_string(digits);
        if (decimals > 0) {
          // Zeros are padded on the left so that at least one digit stays before the point: digits
          // "5" with 3 decimals become "0005" and then "0.005".
          if (text.size() <= static_cast<size_t>(decimals))
            text.insert(0, static_cast<size_t>(decimals) + 1 - text.size(), '0');
          text.insert(text.size() - static_cast<size_t>(decimals), ".");
        }
        // The value is whatever R's own parser makes of the text, which may not be the correctly
        // rounded double.
        x = dbf::r_strtod(text.c_str(), nullptr);
        // The expected output is the input text minus trailing decimal zeros, since the writer
        // emits the shortest form.
        written_as = without_zeros(text);
        break;
      }
      default: x = std::round(random_double(random) * 100) / 100; /* short decimals */
    }
    // Because the sources cycle every 3 and the sign every 2, each source is drawn with both
    // signs.
    if (i % 2 == 0) x = -x;
    // Zero digits or rounding to hundredths can give zero, and both zeros compare equal to 0, so
    // both are skipped.
    if (x == 0) continue;
    // The sign goes onto the expected text only after x itself has been negated.
    if (!written_as.empty() && x < 0) written_as.insert(0, "-");
    dbf::number_shape s = dbf::shape_of(x);
    ASSERT_TRUE(s.exact) << x;
    std::string text = text_of(x, s.decimals);
    ASSERT_EQ(read_back(text), x) << text;
    // The computed field width must match the text's actual length, so a field sized from the
    // shape holds the text exactly.
    ASSERT_EQ(text.size(), dbf::number_width(dbf::integer_width(s), s.decimals)) << x;
    // Seventeen significant digits are enough for any double, so the shortest text never needs
    // more.
    ASSERT_LE(significant_digits(text), 17u) << text;
    if (!written_as.empty()) {
      ASSERT_EQ(text, written_as);
      from_text++;
    }
    // More decimals are tried in steps of two, only while integer digits plus decimals stay within
    // the digits the reader gathers exactly.
    for (uint32_t more = s.decimals + 1;
         s.integer_digits + more <= static_cast<uint32_t>(dbf::exact_number_digits); more += 2)
      ASSERT_EQ(read_back(text_of(x, more)), x) << x << " with " << more << " decimals";
    // Only values that have decimals are checked, and only up to 22 of them.
    if (s.decimals > 0 && s.decimals <= 22) {
      /* One decimal fewer: neither the value rounded nor its neighbours. */
      std::string fewer = text_of(x, s.decimals - 1);
      ASSERT_NE(read_back(fewer), x) << fewer;
      // One unit in the last place that the shorter text keeps; with 3 decimals that is 0.01.
      double unit = std::pow(10.0, -static_cast<double>(s.decimals - 1));
      // Neither neighbour of the shorter text reads back as x either, so the shape's decimals are
      // a true minimum.
      ASSERT_NE(read_back(text_of(read_back(fewer) + unit, s.decimals - 1)), x) << fewer;
      ASSERT_NE(read_back(text_of(read_back(fewer) - unit, s.decimals - 1)), x) << fewer;
    }
  }
  // About a third of the 300000 draws come from text; allowing for those skipped as zero, more
  // than 90000 must have been checked.
  EXPECT_GT(from_text, 90000);
  /* Texts that R's parser reads, with x86's long double, as a double other
   * than the correctly rounded one: written as they were read. */
  for (const char *text : {"0.569180770530822", "0.304851701490193", "0.070567071028443"}) {
    double x = dbf::r_strtod(text, nullptr);
    // Only with a 64-bit long double mantissa is R's result known to differ from strtod, so the
    // difference is asserted only there.
    if (LDBL_MANT_DIG == 64) {
      ASSERT_NE(x, std::strtod(text, nullptr)) << text;
    }
    // Whatever the platform, the value is written back as the text it was read from.
    EXPECT_EQ(text_of(x, dbf::shape_of(x).decimals), text);
  }
}

// Ties round to even on the exact binary value: 0.125 is exact and gives "0.12", 2.5 gives "2" and
// 3.5 gives "4", while 2.675 is stored just below its text and gives "2.67"; a result that rounds
// to zero loses its minus sign.
TEST(DbfWriting, NumberTextRoundsAndDropsTheSignOfZero) {
  struct {
    double value;
    uint32_t decimals;
    const char *text;
  } cases[] = {
      {3.5, 2, "3.50"},         {-0.001, 2, "0.00"},       {-0.0, 0, "0"},
      {0.125, 2, "0.12"},       {2.675, 2, "2.67"},        {3.5, 0, "4"},
      {2.5, 0, "2"},            {-12.5, 1, "-12.5"},       {0.05, 1, "0.1"},
      {1e16 + 2, 1, "10000000000000002.0"}, {1e22, 0, "10000000000000000000000"},
      {-1e-300, 3, "0.000"},    {1234567890123456789.0, 0, "1234567890123456768"},
      {7, 25, "7.0000000000000000000000000"},
  };
  for (const auto &c : cases) EXPECT_EQ(text_of(c.value, c.decimals), c.text) << c.value;
}

/* The fast path agrees with the C library wherever the value needs no
 * more decimals than written. */
TEST(DbfWriting, NumberTextAgreesWithPrintf) {
  // A second fixed seed, for reproducible draws.
  quillmere_test::lcg random{11};
  for (int i = 0; i < 100000; i++) {
    uint32_t decimals = static_cast<uint32_t>(random.next() % 6);
    double scale = std::pow(10.0, static_cast<double>(random.next() % 10));
    // A whole number in [-1e6, 1e6], scaled by 10^0 to 10^9, is rounded and then divided by
    // 10^decimals, so the value has at most that many decimals in text.
    double x = std::round((static_cast<double>(random.next() % 2000001) - 1000000.0) * scale) /
               std::pow(10.0, decimals);
    if (dbf::shape_of(x).decimals > decimals) continue;
    char expected[dbf::max_number_text];
    snprintf(expected, sizeof expected, "%.*f", static_cast<int>(decimals), x);
    std::string want = expected;
    // printf keeps the minus on a result such as "-0.00", while number_text drops it, so the
    // expected text loses the sign when only '-', '0' and '.' remain.
    if (want[0] == '-' && want.find_first_not_of("-0.") == std::string::npos) want.erase(0, 1);
    ASSERT_EQ(text_of(x, decimals), want) << x;
  }
}

TEST(DbfWriting, FieldsAreRightAlignedAndNeverCut) {
  unsigned char field[8];
  // The text is padded on the left with spaces to fill the field.
  ASSERT_TRUE(dbf::format_number(-3.25, 8, 2, field));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(field), 8), "   -3.25");
  // Filling the field with 'x' first shows whether a refused value still wrote anything.
  memset(field, 'x', sizeof field);
  // 123456.5 with 2 decimals needs the 9 characters "123456.50", one more than the field, so it is
  // refused and the field keeps its 'x'.
  EXPECT_FALSE(dbf::format_number(123456.5, 8, 2, field));
  EXPECT_EQ(field[0], 'x');
  unsigned char wide[12];
  ASSERT_TRUE(dbf::format_integer(-2147483647, 11, 0, wide));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(wide), 11), "-2147483647");
  // An integer written with decimals gets zeros after the point: 42 becomes "42.00".
  ASSERT_TRUE(dbf::format_integer(42, 8, 2, field));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(field), 8), "   42.00");
  // 1000 needs 4 characters, more than the 3 given.
  EXPECT_FALSE(dbf::format_integer(1000, 3, 0, field));
  // The width counts the minus sign: ten digits plus one.
  EXPECT_EQ(dbf::integer_text_width(-2147483647), 11u);
  EXPECT_EQ(dbf::integer_text_width(0), 1u);
}

TEST(DbfWriting, DatesFromYearOneToNineThousandNineHundredNinetyNine) {
  unsigned char field[8];
  struct {
    int64_t days;
    const char *text;
  } cases[] = {{0, "19700101"}, {dbf::first_date, "00010101"}, {dbf::last_date, "99991231"},
               {19782, "20240229"}, {-25567, "19000101"}};
  for (const auto &c : cases) {
    dbf::format_date(c.days, field);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(field), 8), c.text);
  }
  // A step of 997 days samples the whole range, and every sampled date must parse back to the same
  // day count.
  for (int64_t days = dbf::first_date; days <= dbf::last_date; days += 997) {
    dbf::format_date(days, field);
    dbf::date d = dbf::read_date(field, 8);
    ASSERT_EQ(d.how, dbf::reading::value) << days;
    ASSERT_EQ(d.days, static_cast<double>(days));
  }
  // The range test takes fractional days: -719162.0 and 2932896.9 are inside, -719162.5 and
  // 2932897.0 are outside, and infinity is outside.
  EXPECT_TRUE(dbf::date_in_range(-719162.0));
  EXPECT_FALSE(dbf::date_in_range(-719162.5));
  EXPECT_TRUE(dbf::date_in_range(2932896.9));
  EXPECT_FALSE(dbf::date_in_range(2932897.0));
  EXPECT_FALSE(dbf::date_in_range(INFINITY));
}

/* Text that outlives the reference: a string that the caller keeps, or a
 * literal. */
dbf::text_ref utf8(const std::string &s) {
  return {reinterpret_cast<const unsigned char *>(s.data()), static_cast<uint32_t>(s.size()),
          dbf::text_source::utf8};
}

// strlen gives the length, so the literal must not contain an embedded NUL.
dbf::text_ref utf8(const char *literal) {
  return {reinterpret_cast<const unsigned char *>(literal), static_cast<uint32_t>(strlen(literal)),
          dbf::text_source::utf8};
}

// The buffer holds room + 1 bytes, but encode_text is told only room; the string keeps just the n
// bytes it reports.
std::string encoded(const dbf::text_ref &t, dbf::text_encoding target, size_t room, bool *whole = nullptr) {
  std::vector<unsigned char> out(room + 1);
  size_t n = dbf::encode_text(t, target, out.data(), room, whole);
  return std::string(reinterpret_cast<char *>(out.data()), n);
}

TEST(DbfWriting, TextIntoTheFilesEncoding) {
  using dbf::text_encoding;
  using dbf::text_problem;
  struct {
    std::string text;
    dbf::text_source source;
    text_encoding target;
    text_problem problem;
    std::string written;
  } cases[] = {
      {"S\xC3\xA3o", dbf::text_source::utf8, text_encoding::latin1, text_problem::none, "S\xE3o"},
      {"\xE2\x82\xAC 5", dbf::text_source::utf8, text_encoding::cp1252, text_problem::none, "\x80 5"},
      {"\xE2\x82\xAC", dbf::text_source::utf8, text_encoding::latin1, text_problem::unrepresentable, ""},
      {"\xC2\x81", dbf::text_source::utf8, text_encoding::cp1252, text_problem::unrepresentable, ""},
      {"\xC2\x81", dbf::text_source::utf8, text_encoding::latin1, text_problem::none, "\x81"},
      {"\xE3", dbf::text_source::latin1, text_encoding::utf8, text_problem::none, "\xC3\xA3"},
      {"\x9F", dbf::text_source::latin1, text_encoding::cp1252, text_problem::unrepresentable, ""},
      {"\xF0\x9F\x98\x80", dbf::text_source::utf8, text_encoding::utf8, text_problem::none, "\xF0\x9F\x98\x80"},
      {"a\xC3", dbf::text_source::utf8, text_encoding::latin1, text_problem::invalid, ""},
      {"\xED\xA0\x80", dbf::text_source::utf8, text_encoding::utf8, text_problem::invalid, ""},
      {"\xE3", dbf::text_source::bytes, text_encoding::latin1, text_problem::unknown_bytes, ""},
      {"\xE3", dbf::text_source::bytes, text_encoding::bytes, text_problem::none, "\xE3"},
  };
  for (const auto &c : cases) {
    dbf::text_ref t = {reinterpret_cast<const unsigned char *>(c.text.data()),
                       static_cast<uint32_t>(c.text.size()), c.source};
    dbf::text_measure m = dbf::measure_text(t, c.target);
    EXPECT_EQ(m.problem, c.problem) << c.text;
    // Where encoding fails, only the reported problem is checked; there is nothing written to
    // compare.
    if (c.problem != text_problem::none) continue;
    EXPECT_EQ(m.length, c.written.size()) << c.text;
    EXPECT_EQ(encoded(t, c.target, 16), c.written) << c.text;
  }
  // For unrepresentable text the measure also reports the code point that could not be encoded.
  EXPECT_EQ(dbf::measure_text(utf8("\xE2\x82\xAC"), dbf::text_encoding::latin1).code_point, 0x20ACu);
  /* Cut between characters only. */
  bool whole = true;
  // With room for 2 bytes in UTF-8, the two-byte character after "a" would need 3 in total, so
  // only "a" is written and whole becomes false.
  EXPECT_EQ(encoded(utf8("a\xC3\xA9"), dbf::text_encoding::utf8, 2, &whole), "a");
  EXPECT_FALSE(whole);
  // In Latin-1 the same character takes one byte, so all of it fits in 2 and whole stays true.
  EXPECT_EQ(encoded(utf8("a\xC3\xA9"), dbf::text_encoding::latin1, 2, &whole), "a\xE9");
  EXPECT_TRUE(whole);
  // Empty or all-space text is blank, a leading space makes it padded, and an inner space leaves
  // it plain.
  EXPECT_EQ(dbf::shape_of_text(utf8("")), dbf::text_shape::blank);
  EXPECT_EQ(dbf::shape_of_text(utf8("   ")), dbf::text_shape::blank);
  EXPECT_EQ(dbf::shape_of_text(utf8(" a")), dbf::text_shape::padded);
  EXPECT_EQ(dbf::shape_of_text(utf8("a b")), dbf::text_shape::plain);
}

// The profile covers every value from row 0; the values are passed again so that
// choose_number_field can check them one by one, with no integer column.
dbf::number_field choose(const std::vector<double> &values, dbf::field_request request) {
  dbf::number_profile p;
  p.add_reals(values.data(), values.size(), 0);
  return dbf::choose_number_field(p, request, values.data(), nullptr, values.size());
}

// Width 0 and decimals -1 leave both to be chosen; an asked request with decimals -1 likewise gets
// its decimals chosen.
constexpr dbf::field_request chosen = {dbf::field_origin::chosen, 0, -1};

TEST(DbfWriting, NumberFieldsFromTheValues) {
  using dbf::field_origin;
  const double third = 1.0 / 3;
  const double tenths = 0.1 + 0.2;
  struct {
    std::vector<double> values;
    dbf::field_request request;
    uint32_t width, decimals;
    uint64_t rounded;
    double largest_change, largest_relative_change;
    // Worked cases: {3.5, 1e15} needs 16 integer digits, a point and one decimal, 18 in all; with
    // 1e17 an 18-digit integer leaves no room for a decimal within 19, so 3.5 rounds by 0.5; asked
    // width 0 with 1 decimal turns 9.96 into "10.0", width 4; asked width 3 rounds 1.25 to 1, a
    // change of 0.25 and 0.25 / 1.25 = 0.2 relative.
    int64_t misfit_row;
  } cases[] = {
      {{3.5, 1e15}, chosen, 18, 1, 0, 0, 0, -1},
      {{1e16 + 2, 3.5, 1e15}, chosen, 19, 1, 0, 0, 0, -1},
      {{1e17, 3.5, 2}, chosen, 18, 0, 1, 0.5, 0.5 / 3.5, -1},
      {{1e15, 1e-15}, chosen, 19, 2, 1, 1e-15, 1, -1},
      {{1, 2, 3}, chosen, 1, 0, 0, 0, 0, -1},
      {{-1.5, 22.25}, chosen, 5, 2, 0, 0, 0, -1},
      {{1234567890123456789.0}, chosen, 19, 0, 0, 0, 0, -1},
      {{1, 1e19}, chosen, 0, 0, 0, 0, 0, 1},
      {{-1234567890123456789.0}, chosen, 0, 0, 0, 0, 0, 0},
      /* 16 and 17 digits, each value with all of its own. */
      {{third, tenths}, chosen, 19, 17, 0, 0, 0, -1},
      {{123456789.12345679, 0.5}, chosen, 18, 8, 0, 0, 0, -1},
      /* Where 19 characters cannot hold them, the values that change are
       * counted, with the largest change and the largest relative one:
       * -(0.1 + 0.2) needs 20, so the field has 16 decimals, which 1/3
       * still fits. */
      {{-tenths, third}, chosen, 19, 16, 1, 5.55e-17, 5.55e-17 / 0.3, -1},
      {{-tenths, third, 1e-16 / 3}, chosen, 19, 16, 2, 5.55e-17, 1, -1},
      {{12.34, 1.5}, {field_origin::kept, 8, 2}, 8, 2, 0, 0, 0, -1},
      {{12.345}, {field_origin::kept, 8, 2}, 6, 3, 0, 0, 0, -1},
      {{123456789.5}, {field_origin::kept, 8, 2}, 11, 1, 0, 0, 0, -1},
      {{123.456}, {field_origin::asked, 6, 2}, 6, 2, 1, 0.004, 0.004 / 123.456, -1},
      {{1.5, 123.456}, {field_origin::asked, 5, 2}, 0, 0, 0, 0, 0, 1},
      {{9.96}, {field_origin::asked, 0, 1}, 4, 1, 1, 0.04, 0.04 / 9.96, -1},
      {{9.96, 1.25}, {field_origin::asked, 3, -1}, 3, 0, 2, 0.25, 0.2, -1},
      {{1.5}, {field_origin::asked, 10, -1}, 10, 1, 0, 0, 0, -1},
      /* Wider than the digits the reader gathers exactly: each value read
       * back to be sure, and these come back as they were. */
      {{third, 12345.5}, {field_origin::asked, 30, 20}, 30, 20, 0, 0, 0, -1},
  };
  for (const auto &c : cases) {
    dbf::number_field f = choose(c.values, c.request);
    SCOPED_TRACE(testing::Message() << "first value " << c.values[0] << ", width " << c.request.width);
    EXPECT_EQ(f.misfit_row, c.misfit_row);
    // When a value cannot fit, only its row is checked.
    if (c.misfit_row >= 0) continue;
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.decimals, c.decimals);
    EXPECT_EQ(f.rounded, c.rounded);
    // The tolerance is 20% of the expected figure; where that figure is 0 the result must be
    // exactly 0.
    EXPECT_NEAR(f.largest_change, c.largest_change, c.largest_change * 0.2);
    EXPECT_NEAR(f.largest_relative_change, c.largest_relative_change, c.largest_relative_change * 0.2);
  }
}

TEST(DbfWriting, ProfilesCountWhatCannotBeWrittenAsItIs) {
  const double na = dbf::missing_real();
  std::vector<double> reals = {1, na, NAN, 2, INFINITY, -INFINITY};
  dbf::number_profile p;
  // Rows are added in two calls with starting rows 0 and 3, so the first infinity is reported at
  // its row in the whole column, 4.
  p.add_reals(reals.data(), 3, 0);
  p.add_reals(reals.data() + 3, 3, 3);
  // Only the two finite values count; NaN is counted apart from the NA value, and the infinities
  // are neither.
  EXPECT_EQ(p.values, 2u);
  EXPECT_EQ(p.not_numbers, 1u);
  EXPECT_EQ(p.first_infinite, 4);

  std::vector<int32_t> integers = {2147483647, dbf::missing_integer, -2147483647};
  dbf::number_profile q;
  q.add_integers(integers.data(), integers.size());
  // The missing integer is left out, and -2147483647 needs 11 characters with its sign.
  dbf::number_field f = dbf::choose_number_field(q, chosen, nullptr, integers.data(), integers.size());
  EXPECT_EQ(f.width, 11u);
  dbf::field_request narrow = {dbf::field_origin::asked, 10, -1};
  // In 10 characters 2147483647 still fits, but -2147483647 does not, so row 2 is the misfit.
  EXPECT_EQ(dbf::choose_number_field(q, narrow, nullptr, integers.data(), integers.size()).misfit_row, 2);

  std::vector<std::string> texts = {"abc", "", "  ", " x", "y ", "S\xC3\xA3o Paulo", "\xE6\x97\xA5"};
  std::vector<dbf::text_ref> refs;
  for (const std::string &t : texts) refs.push_back(utf8(t));
  refs.push_back({nullptr, 0, dbf::text_source::missing});
  dbf::text_profile t;
  // Only the first six texts are added: the longest is the two-word one, 10 bytes in UTF-8 and 9
  // in Latin-1; "" and "  " are blank; " x" and "y " count as padded, so a trailing space counts
  // too.
  t.add(refs.data(), 6, 0, dbf::text_encoding::latin1);
  EXPECT_EQ(t.longest, 9u);
  EXPECT_EQ(t.blank, 2u);
  EXPECT_EQ(t.padded, 2u);
  EXPECT_EQ(t.problem_row, dbf::no_row);
  // Row 6 holds a character Latin-1 lacks, so the problem is recorded at that row; row 7 is
  // missing.
  t.add(refs.data() + 6, 2, 6, dbf::text_encoding::latin1);
  EXPECT_EQ(t.problem, dbf::text_problem::unrepresentable);
  EXPECT_EQ(t.problem_row, 6);

  /* Coded text: levels measured once, counted per row; unused levels do
   * not count. */
  std::vector<int32_t> codes = {2, 2, dbf::missing_integer, 1, 2};
  std::vector<dbf::text_ref> levels = {utf8("long level"), utf8(""), utf8("\xE6\x97\xA5")};
  dbf::coded_profile c = dbf::profile_codes(codes.data(), codes.size(), levels.data(), levels.size(),
                                            dbf::text_encoding::latin1);
  EXPECT_EQ(c.text.problem_row, dbf::no_row);
  EXPECT_EQ(c.text.blank, 3u);
  EXPECT_EQ(c.text.longest, 10u);
  // With a limit of 4 bytes, only row 3, whose level has 10, is too long.
  dbf::long_texts cut = dbf::long_codes(codes.data(), codes.size(), levels.data(), levels.size(),
                                        dbf::text_encoding::latin1, 4);
  EXPECT_EQ(cut.count, 1u);
  EXPECT_EQ(cut.first_row, 3);
  // Code 4 names a fourth level that does not exist, so row 5 is reported.
  codes.push_back(4);
  EXPECT_EQ(dbf::profile_codes(codes.data(), codes.size(), levels.data(), levels.size(),
                               dbf::text_encoding::latin1).bad_code_row, 5);

  dbf::date_profile d;
  std::vector<double> days = {0, 0.5, na, -719163};
  // Rows start at 10: 0.5 is the only fractional day, -719163 at index 3 lies out of range at row
  // 13, and NA counts as neither.
  d.add_reals(days.data(), days.size(), 10);
  EXPECT_EQ(d.fractional, 1u);
  EXPECT_EQ(d.first_out_of_range, 13);
}

std::vector<dbf::field_layout> sample_fields() {
  // Records of these fields are 1 + 12 + 11 + 8 + 1 + 8 + 3 = 44 bytes, the leading byte being the
  // record's flag.
  return {{"NAME", 'C', 12, 0}, {"COUNT", 'N', 11, 0}, {"RATE", 'N', 8, 2},
          {"OK", 'L', 1, 0},    {"DAY", 'D', 8, 0},    {"CODE", 'C', 3, 0}};
}

TEST(DbfWriting, HeadersTheReaderTakes) {
  std::vector<unsigned char> header;
  dbf::header_date when = {2024, 6, 30};
  ASSERT_EQ(dbf::build_header(sample_fields(), 70000, when, 0x03, &header).refusal, dbf::header_refusal::none);
  // A 32-byte file header, 32 bytes for each field descriptor, and one terminator byte.
  ASSERT_EQ(header.size(), 32u + 6 * 32 + 1);
  EXPECT_EQ(header[0], 0x03);
  // The year is stored as years past 1900: 2024 becomes 124.
  EXPECT_EQ(header[1], 124);
  EXPECT_EQ(header[2], 6);
  EXPECT_EQ(header[3], 30);
  dbf::schema s;
  ASSERT_EQ(dbf::parse_header(header.data(), header.size(), &s).problem, dbf::header_problem::none);
  EXPECT_EQ(s.records, 70000u);
  EXPECT_EQ(s.header_length, header.size());
  EXPECT_EQ(s.record_length, 1u + 12 + 11 + 8 + 1 + 8 + 3);
  EXPECT_EQ(s.code_page, 0x03);
  ASSERT_EQ(s.fields.size(), 6u);
  for (size_t i = 0; i < s.fields.size(); i++) {
    EXPECT_EQ(s.fields[i].name, sample_fields()[i].name);
    EXPECT_EQ(s.fields[i].type, sample_fields()[i].type);
    EXPECT_EQ(s.fields[i].length, sample_fields()[i].length);
    EXPECT_EQ(s.fields[i].decimals, sample_fields()[i].decimals);
  }

  /* No fields at all: records of the flag byte alone. */
  ASSERT_EQ(dbf::build_header({}, 3, when, 0, &header).refusal, dbf::header_refusal::none);
  ASSERT_EQ(dbf::parse_header(header.data(), header.size(), &s).problem, dbf::header_problem::none);
  EXPECT_EQ(s.record_length, 1u);

  struct {
    std::vector<dbf::field_layout> fields;
    dbf::header_refusal refusal;
  } refused[] = {
      {std::vector<dbf::field_layout>(256, {"X", 'L', 1, 0}), dbf::header_refusal::too_many_fields},
      {{{"ELEVENBYTES", 'C', 1, 0}}, dbf::header_refusal::bad_name},
      {{{"", 'C', 1, 0}}, dbf::header_refusal::bad_name},
      {{{"X", 'C', 255, 0}}, dbf::header_refusal::bad_width},
      {{{"X", 'N', 0, 0}}, dbf::header_refusal::bad_width},
      {{{"X", 'N', 5, 4}}, dbf::header_refusal::bad_width},
      {{{"X", 'D', 7, 0}}, dbf::header_refusal::bad_width},
      {{{"X", 'M', 10, 0}}, dbf::header_refusal::bad_width},
  };
  for (const auto &r : refused) {
    header.clear();
    EXPECT_EQ(dbf::build_header(r.fields, 1, when, 0, &header).refusal, r.refusal);
    // A refused header leaves the output vector empty rather than partly built.
    EXPECT_TRUE(header.empty());
  }
}

/* A small table through the formatter and back through the reader's
 * parser: every value as it went in. */
TEST(DbfWriting, RecordsTheReaderReadsBack) {
  const double na = dbf::missing_real();
  std::vector<std::string> names = {"Ana", "", "S\xC3\xA3o Jos\xC3\xA9 dos Campos"};
  std::vector<dbf::text_ref> name_refs = {utf8(names[0]), {nullptr, 0, dbf::text_source::missing},
                                          utf8(names[2])};
  std::vector<int32_t> counts = {7, dbf::missing_integer, -2147483647};
  std::vector<double> rates = {0.25, -12.5, na};
  std::vector<int32_t> flags = {1, 0, dbf::missing_integer};
  std::vector<double> days = {19782, na, -719162};
  std::vector<int32_t> codes = {2, 1, dbf::missing_integer};

  std::vector<dbf::column_plan> plans(6);
  // Text columns carry no data pointer; their references are handed to format_column instead.
  plans[0] = {dbf::value_kind::text, 'C', 12, 0, nullptr, nullptr, {}};
  plans[1] = {dbf::value_kind::integer, 'N', 11, 0, nullptr, counts.data(), {}};
  plans[2] = {dbf::value_kind::real, 'N', 8, 2, rates.data(), nullptr, {}};
  plans[3] = {dbf::value_kind::logical, 'L', 1, 0, nullptr, flags.data(), {}};
  plans[4] = {dbf::value_kind::real_date, 'D', 8, 0, days.data(), nullptr, {}};
  plans[5] = {dbf::value_kind::coded_text, 'C', 3, 0, nullptr, codes.data(), {utf8("ab"), utf8("xyz")}};
  // The last argument gives leave to cut text that is too long for its field.
  dbf::record_formatter formatter(plans, dbf::text_encoding::latin1, true);
  ASSERT_EQ(formatter.record_length(), 44u);

  std::vector<unsigned char> records(3 * formatter.record_length());
  // The record area is prepared first; columns are then formatted one at a time across every row.
  formatter.start_records(3, records.data());
  for (size_t c = 0; c < formatter.columns(); c++) {
    size_t row = 0;
    // The same text references are passed for every column, and only the text column reads them;
    // row reports where formatting stopped.
    ASSERT_TRUE(formatter.format_column(c, 0, 3, name_refs.data(), records.data(), &row)) << c;
  }
  /* The long name is cut at 12 bytes (allowed here), between characters. */
  std::string third(reinterpret_cast<char *>(records.data()) + 2 * 44 + 1, 12);
  EXPECT_EQ(third, "S\xE3o Jos\xE9 dos");

  std::vector<unsigned char> header;
  ASSERT_EQ(dbf::build_header(sample_fields(), 3, {2024, 1, 2}, 0, &header).refusal, dbf::header_refusal::none);
  dbf::schema s;
  ASSERT_EQ(dbf::parse_header(header.data(), header.size(), &s).problem, dbf::header_problem::none);
  dbf::record_parser parser(s, {0, 1, 2, 3, 4, 5}, dbf::text_encoding::latin1, false);
  dbf::chunk out;
  ASSERT_TRUE(parser.parse(records.data(), 3, &out));
  // Parsed text is stored as codes into a pool: an id-to-string map is built from the entries, and
  // code 0 stands for NA.
  auto text_at = [&](size_t column, size_t row) {
    const dbf::parsed_column &p = out.columns[column];
    std::map<uint32_t, std::string> by_id;
    for (const dbf::text_entry &e : p.entries) by_id[e.id] = p.pool.substr(e.offset, e.length);
    return p.codes[row] == 0 ? std::string("<NA>") : by_id[static_cast<uint32_t>(p.codes[row])];
  };
  EXPECT_EQ(text_at(0, 0), "Ana");
  EXPECT_EQ(text_at(0, 1), "<NA>");
  EXPECT_EQ(text_at(0, 2), "S\xC3\xA3o Jos\xC3\xA9 dos");
  EXPECT_EQ(out.columns[1].numbers[0], 7);
  EXPECT_TRUE(dbf::is_missing_real(out.columns[1].numbers[1]));
  EXPECT_EQ(out.columns[1].numbers[2], -2147483647);
  EXPECT_EQ(out.columns[2].numbers[0], 0.25);
  EXPECT_EQ(out.columns[2].numbers[1], -12.5);
  EXPECT_TRUE(dbf::is_missing_real(out.columns[2].numbers[2]));
  // The logical column reads back as codes 1 and 0, and its missing value as missing_integer.
  EXPECT_EQ(out.columns[3].codes[0], 1);
  EXPECT_EQ(out.columns[3].codes[1], 0);
  EXPECT_EQ(out.columns[3].codes[2], dbf::missing_integer);
  EXPECT_EQ(out.columns[4].numbers[0], 19782);
  EXPECT_TRUE(dbf::is_missing_real(out.columns[4].numbers[1]));
  EXPECT_EQ(out.columns[4].numbers[2], -719162);
  // Code 2 names the second level, "xyz", and code 1 the first.
  EXPECT_EQ(text_at(5, 0), "xyz");
  EXPECT_EQ(text_at(5, 1), "ab");
  EXPECT_EQ(text_at(5, 2), "<NA>");
  // No field was read only in part, and none failed to parse.
  for (const dbf::parsed_column &p : out.columns) {
    EXPECT_EQ(p.partial, 0u);
    EXPECT_EQ(p.unparsed, 0u);
  }

  /* Without leave to cut, the long name is a fault, reported by row. */
  dbf::record_formatter strict(plans, dbf::text_encoding::latin1, false);
  size_t row = 0;
  // The strict formatter fails at the third name and reports row 2.
  EXPECT_FALSE(strict.format_column(0, 0, 3, name_refs.data(), records.data(), &row));
  EXPECT_EQ(row, 2u);
}

/* Blocks through the output thread: the DBF as the blocks say, and the DBC
 * that the DBF-to-DBC conversion makes of that DBF, byte for byte. */
TEST(DbfWriting, OutputThreadWritesWhatTheConversionWould) {
  quillmere_test::temp_dir dir;
  std::vector<unsigned char> header;
  std::vector<dbf::field_layout> fields = {{"A", 'C', 40, 0}};
  const uint32_t rows = 20000;
  ASSERT_EQ(dbf::build_header(fields, rows, {2024, 1, 2}, 0, &header).refusal, dbf::header_refusal::none);
  std::vector<unsigned char> records;
  quillmere_test::lcg random{3};
  for (uint32_t r = 0; r < rows; r++) {
    // Each record is a space flag byte followed by a 40-byte cell padded with spaces.
    records.push_back(' ');
    // r % 977 and a draw below 50 repeat often, which gives the compressor matches to find.
    std::string cell = "record " + std::to_string(r % 977) + " " + std::to_string(random.next() % 50);
    cell.resize(40, ' ');
    records.insert(records.end(), cell.begin(), cell.end());
  }
  // 0x1A follows the last record, as part of the bytes the file must hold.
  records.push_back(0x1A);

  for (bool compressed : {false, true}) {
    std::string path = dir.file(compressed ? "t.dbc" : "t.dbf");
    // Blocks of 10000 bytes; each pass writes the same records, first plain and then compressed.
    table_output out(10000);
    ASSERT_TRUE(out.open(path, header, compressed)) << out.message();
    for (size_t at = 0; at < records.size();) {
      unsigned char *block = nullptr;
      while ((block = out.take_block(50)) == nullptr) ASSERT_FALSE(out.failed());
      // Block sizes cycle through 10000, 9959 and 9918, so block edges fall inside records.
      size_t n = std::min<size_t>(10000 - 41 * (at % 3), records.size() - at);
      memcpy(block, records.data() + at, n);
      out.submit(n);
      at += n;
    }
    // finish is polled with the same wait until every block has been written.
    while (!out.finish(50)) {
    }
    ASSERT_FALSE(out.failed()) << out.message();
  }
  quillmere_test::bytes dbf = quillmere_test::read_file(dir.file("t.dbf"));
  quillmere_test::bytes expected(header.begin(), header.end());
  expected.insert(expected.end(), records.begin(), records.end());
  ASSERT_EQ(dbf, expected);
  // The plain DBF is converted on its own, and that DBC must match the one the thread compressed,
  // byte for byte.
  ASSERT_EQ(write_dbc_file(dir.file("t.dbf").c_str(), dir.file("converted.dbc").c_str()).outcome, DBF2DBC_OK);
  EXPECT_EQ(quillmere_test::read_file(dir.file("t.dbc")), quillmere_test::read_file(dir.file("converted.dbc")));
}

TEST(DbfWriting, AnAbandonedOutputLeavesNoFile) {
  quillmere_test::temp_dir dir;
  std::vector<unsigned char> header;
  // The header promises 1000 records, but only one block of spaces is ever submitted.
  ASSERT_EQ(dbf::build_header({{"A", 'C', 4, 0}}, 1000, {2024, 1, 2}, 0, &header).refusal,
            dbf::header_refusal::none);
  std::string path = dir.file("t.dbc");
  {
    table_output out(4096);
    ASSERT_TRUE(out.open(path, header, true));
    unsigned char *block = out.take_block(1000);
    ASSERT_NE(block, nullptr);
    // The whole 4096-byte block is filled and then submitted in full.
    memset(block, ' ', 4096);
    out.submit(4096);
    // Abandoning marks the output as failed; once it goes out of scope, no file remains at the
    // path.
    out.abandon();
    EXPECT_TRUE(out.failed());
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  table_output nowhere(4096);
  // Opening fails at once when the directory does not exist, and the message names the failure.
  EXPECT_FALSE(nowhere.open(dir.file("no/such/dir.dbc"), header, true));
  EXPECT_NE(nowhere.message().find("Could not open output file"), std::string::npos);
}

}  // namespace
