/*
 * test_dbf_tables.cpp - headers into schemas, text into UTF-8, and records
 * into chunks of columns with bounded dictionaries.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/field_reading.h"
#include "dbf/record_parser.h"
#include "dbf/schema.h"
#include "dbf/text.h"
#include "dbf_builder.h"

namespace {

using quillmere_test::bytes;
using quillmere_test::dbf_field_spec;
using quillmere_test::dbf_table;

// Parses with every byte of the header available, so only the header's own content can fail it.
dbf::header_check parse(const bytes &header, dbf::schema *out) {
  return dbf::parse_header(header.data(), header.size(), out);
}

// Records are 11 bytes: one flag byte, then CODE's 4 and N's 6; the built header is 32 + 2 × 32 +
// 1 = 97 bytes.
dbf_table two_fields() {
  dbf_table t;
  t.fields = {{"CODE", 'C', 4, 0}, {"N", 'N', 6, 2}};
  t.rows = {{"A1", "  1.50"}, {"B2", "-12.00"}};
  return t;
}

TEST(DbfSchema, FieldsOffsetsAndNumbers) {
  dbf_table t = two_fields();
  t.code_page = 0x57;
  dbf::schema s;
  ASSERT_EQ(parse(quillmere_test::dbf_header(t), &s).problem, dbf::header_problem::none);
  EXPECT_EQ(s.records, 2u);
  EXPECT_EQ(s.record_length, 11u);
  EXPECT_EQ(s.code_page, 0x57);
  ASSERT_EQ(s.fields.size(), 2u);
  EXPECT_EQ(s.fields[0].name, "CODE");
  // N starts after the flag byte and CODE's 4 bytes: 1 + 4 = 5.
  EXPECT_EQ(s.fields[1].offset, 5u);
  EXPECT_EQ(s.fields[1].decimals, 2u);
}

TEST(DbfSchema, WideTextFieldsAndTheirOneByteFallback) {
  dbf_table t;
  t.fields = {{"NOTE", 'C', 300, 0}, {"X", 'N', 3, 0}};
  dbf::schema s;
  ASSERT_EQ(parse(quillmere_test::dbf_header(t), &s).problem, dbf::header_problem::none);
  EXPECT_EQ(s.fields[0].length, 300u);
  // 300 does not fit a one-byte length, yet it is read back whole; X starts at 1 + 300 = 301.
  EXPECT_EQ(s.fields[1].offset, 301u);
  /* A decimals byte on a text field that the record length shows to be no
   * high byte. */
  bytes header = quillmere_test::dbf_header(two_fields());
  // Byte 17 of the first descriptor, which starts at 32, is CODE's decimals; taken as a high byte
  // it would make CODE 4 + 256 = 260 bytes, more than the 11-byte record, so the length stays 4.
  header[32 + 17] = 1;
  ASSERT_EQ(parse(header, &s).problem, dbf::header_problem::none);
  EXPECT_EQ(s.fields[0].length, 4u);
}

TEST(DbfSchema, HeadersThatDoNotAddUp) {
  bytes good = quillmere_test::dbf_header(two_fields());
  bytes no_type = good;
  // Byte 11 of a descriptor is its type.
  no_type[32 + 11] = 0;
  bytes wrong_length = good;
  // Bytes 10 and 11 hold the record length, here 10 against the 1 + 4 + 6 = 11 the fields need.
  wrong_length[10] = 10;
  bytes short_length = good;
  // Bytes 8 and 9 hold the header length; 32 leaves no byte for a descriptor.
  short_length[8] = 32;
  struct {
    bytes header;
    size_t available;
    dbf::header_problem problem;
    std::string message;
  } cases[] = {
      {good, 20, dbf::header_problem::short_prefix, "fewer than the 32 of a DBF header"},
      {good, 60, dbf::header_problem::short_header, "60 bytes, fewer than its header of 97 bytes"},
      {no_type, no_type.size(), dbf::header_problem::field_without_type, "field 1 has no type"},
      {wrong_length, good.size(), dbf::header_problem::record_length_mismatch,
       "records of 10 bytes, too short for 1 + 10 bytes of fields"},
      {short_length, good.size(), dbf::header_problem::no_room_for_fields, "its length, 32 bytes"},
  };
  for (const auto &c : cases) {
    dbf::schema s;
    dbf::header_check check = dbf::parse_header(c.header.data(), c.available, &s);
    EXPECT_EQ(check.problem, c.problem) << c.message;
    // The description must both name the problem and quote the file name.
    std::string message = dbf::describe(check, dbf::container::dbf, "t.dbf");
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_NE(message.find("'t.dbf'"), std::string::npos) << message;
  }
}

/* What published files hold and other readers read: the header's own
 * lengths decide where the descriptors end, and records may be longer than
 * their fields. */
TEST(DbfSchema, TheHeaderLengthsDecide) {
  bytes good = quillmere_test::dbf_header(two_fields());
  bytes backlink = good; /* a terminator, then bytes the header length covers */
  // 263 zero bytes go after the terminator; bytes 8 and 9 then take the new length, 97 + 263 =
  // 360, low byte first.
  backlink.resize(good.size() + 263, 0);
  backlink[8] = static_cast<uint8_t>(backlink.size() & 0xFF);
  backlink[9] = static_cast<uint8_t>(backlink.size() >> 8);
  bytes zero_padded = backlink; /* the same with the terminator a zero */
  // good.size() - 1 is the terminator, now zero, so only the header length marks where descriptors
  // end.
  zero_padded[good.size() - 1] = 0;
  bytes slack = good;
  // Records of 14 bytes carry 3 bytes beyond the fields' 11, and the schema keeps 14.
  slack[10] = 14;
  struct {
    const char *what;
    bytes header;
    unsigned char end;
    size_t fields;
    uint32_t record_length;
  } cases[] = {
      {"0x0D", good, 0x0D, 2, 11},     {"a zero", good, 0x00, 2, 11},
      {"a space", good, ' ', 2, 11},   {"no byte at all", good, 0, 2, 11},
      {"backlink", backlink, 0x0D, 2, 11}, {"zeros after", zero_padded, 0, 2, 11},
      {"slack", slack, 0x0D, 2, 14},
  };
  for (auto &c : cases) {
    bytes header = c.header;
    // Drops the terminator and shrinks the header length to 96, so the descriptors run to the very
    // end of the header.
    if (std::string(c.what) == "no byte at all") {
      header.pop_back();
      header[8] = static_cast<uint8_t>(header.size());
    } else if (header.size() == good.size()) {
      header.back() = c.end;
    }
    dbf::schema s;
    ASSERT_EQ(parse(header, &s).problem, dbf::header_problem::none) << c.what;
    ASSERT_EQ(s.fields.size(), c.fields) << c.what;
    EXPECT_EQ(s.fields[1].name, "N") << c.what;
    EXPECT_EQ(s.fields[1].offset, 5u) << c.what;
    EXPECT_EQ(s.record_length, c.record_length) << c.what;
  }
}

/* Level 7: a 68-byte prefix and 48-byte descriptors with long names; the
 * usual layout under a level 7 version byte is read the usual way. */
TEST(DbfSchema, Level7Descriptors) {
  // A 68-byte prefix, two 48-byte descriptors and a terminator make 165 bytes, so the header
  // length fits byte 8 alone.
  bytes header(68 + 2 * 48 + 1, 0);
  header[0] = 0x04;
  header[8] = static_cast<uint8_t>(header.size());
  // Record length: the flag byte, then 4 bytes of 'I' and 8 of 'O'.
  header[10] = 1 + 4 + 8;
  std::string name = "A_NAME_OF_TWENTY_SIX_BYTES";
  std::copy(name.begin(), name.end(), header.begin() + 68);
  // In a 48-byte descriptor the type sits at byte 32, the length at 33 and the decimals at 34,
  // after the name.
  header[68 + 32] = 'I';
  header[68 + 33] = 4;
  header[68 + 48 + 32] = 'O';
  header[68 + 48 + 33] = 8;
  header[68 + 48 + 34] = 2;
  header.back() = 0x0D;
  dbf::schema s;
  ASSERT_EQ(parse(header, &s).problem, dbf::header_problem::none);
  EXPECT_TRUE(s.level7);
  ASSERT_EQ(s.fields.size(), 2u);
  EXPECT_EQ(s.fields[0].name, name);
  EXPECT_EQ(s.fields[1].type, 'O');
  EXPECT_EQ(s.fields[1].length, 8u);
  EXPECT_EQ(s.fields[1].decimals, 2u);
  EXPECT_EQ(s.fields[1].offset, 5u);

  bytes usual = quillmere_test::dbf_header(two_fields());
  // With 32-byte descriptors this version byte does not switch the parser to the level 7 layout.
  usual[0] = 0x8C;
  ASSERT_EQ(parse(usual, &s).problem, dbf::header_problem::none);
  EXPECT_FALSE(s.level7);
  EXPECT_EQ(s.fields.size(), 2u);
}

TEST(DbfText, ConversionsToUtf8) {
  // Returns how many input bytes were converted; a count below the input's size marks where
  // conversion stopped.
  auto convert = [](dbf::text_encoding e, const std::string &in, std::string *out) {
    return dbf::append_utf8(e, reinterpret_cast<const unsigned char *>(in.data()), in.size(), out);
  };
  std::string out;
  EXPECT_EQ(convert(dbf::text_encoding::latin1, "S\xe3o", &out), 3u);
  EXPECT_EQ(out, "S\xc3\xa3o");
  out.clear();
  EXPECT_EQ(convert(dbf::text_encoding::cp1252, "\x80\x93x\x9f", &out), 4u);
  EXPECT_EQ(out, "\xe2\x82\xac\xe2\x80\x9cx\xc5\xb8");
  out.clear();
  // 0x81 has no character in windows-1252, so conversion stops after "ab".
  EXPECT_EQ(convert(dbf::text_encoding::cp1252, "ab\x81", &out), 2u);
  // A lead byte with nothing after it, an overlong NUL, a surrogate, a code point past U+10FFFF
  // and a byte never used in UTF-8.
  for (std::string bad : {"\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xff"}) {
    out.clear();
    EXPECT_LT(convert(dbf::text_encoding::utf8, bad, &out), bad.size()) << bad;
  }
  out.clear();
  // A three-byte and a four-byte sequence, all 7 bytes accepted.
  EXPECT_EQ(convert(dbf::text_encoding::utf8, "\xe2\x82\xac\xf0\x9f\x98\x80", &out), 7u);
  EXPECT_EQ(dbf::encoding_named("ISO-8859-1"), dbf::text_encoding::latin1);
  EXPECT_EQ(dbf::encoding_named("windows-1252"), dbf::text_encoding::cp1252);
  EXPECT_EQ(dbf::encoding_named("utf8"), dbf::text_encoding::utf8);
  // Names outside the three converted encodings come back as other.
  EXPECT_EQ(dbf::encoding_named("CP850"), dbf::text_encoding::other);
}

TEST(DbfText, CodePages) {
  EXPECT_STREQ(dbf::code_page_encoding(0x02), "CP850");
  EXPECT_EQ(dbf::code_page_encoding(0x00), nullptr);
  // Code page byte 0x00 names no encoding, so any name agrees with it.
  EXPECT_TRUE(dbf::code_page_agrees(0x00, "CP850"));
  EXPECT_TRUE(dbf::code_page_agrees(0x57, "latin1"));
  // IBM850 is taken as another name for CP850.
  EXPECT_TRUE(dbf::code_page_agrees(0x02, "IBM850"));
  EXPECT_FALSE(dbf::code_page_agrees(0x02, "latin1"));
  EXPECT_FALSE(dbf::code_page_agrees(0x03, "UTF-8"));
  EXPECT_EQ(dbf::code_page_byte("latin1"), 0x03);
  EXPECT_EQ(dbf::code_page_byte("cp850"), 0x02);
  // An encoding with no code page byte gives 0x00.
  EXPECT_EQ(dbf::code_page_byte("UTF-8"), 0x00);
}

/* Parses a table's records in chunks of `per_chunk`. */
std::vector<dbf::chunk> parse_all(const dbf_table &t, std::vector<uint32_t> fields, size_t per_chunk,
                                  dbf::text_encoding encoding = dbf::text_encoding::latin1,
                                  bool skip_deleted = false) {
  dbf::schema s;
  bytes header = quillmere_test::dbf_header(t);
  EXPECT_EQ(dbf::parse_header(header.data(), header.size(), &s).problem, dbf::header_problem::none);
  bytes records = quillmere_test::dbf_records(t);
  // One parser serves every chunk, so dictionaries carry over from chunk to chunk; fields lists
  // schema columns in the order chunk columns come out.
  dbf::record_parser parser(s, fields, encoding, skip_deleted);
  std::vector<dbf::chunk> chunks;
  for (size_t r = 0; r < t.rows.size(); r += per_chunk) {
    size_t n = std::min(per_chunk, t.rows.size() - r);
    chunks.emplace_back();
    // The chunk starting at row r reads records r to r + n - 1, each record_length bytes long.
    EXPECT_TRUE(parser.parse(records.data() + r * s.record_length, n, &chunks.back()));
  }
  return chunks;
}

TEST(DbfRecords, ColumnsOfEveryKind) {
  dbf_table t;
  t.fields = {{"C", 'C', 5, 0}, {"N", 'N', 5, 0}, {"L", 'L', 1, 0}, {"D", 'D', 8, 0}, {"M", 'M', 3, 0}};
  t.rows = {{" ab  ", "   12", "T", "19700102", "xyz"},
            {"", "12.5", "?", "        ", ""},
            {"ab", "abc", "q", "20230230", "x"}};
  // Fields are asked for in reverse, so columns[4] is C and columns[0] is M.
  std::vector<dbf::chunk> chunks = parse_all(t, {4, 3, 2, 1, 0}, 10);
  ASSERT_EQ(chunks.size(), 1u);
  const dbf::chunk &c = chunks[0];
  EXPECT_EQ(c.rows, 3u);
  const dbf::parsed_column &text = c.columns[4];
  // Text codes start at 1 for the first entry; the empty field gets 0, and " ab  " and "ab" both
  // trim to "ab" and share code 1.
  EXPECT_EQ(text.codes, (std::vector<int32_t>{1, 0, 1}));
  ASSERT_EQ(text.entries.size(), 1u);
  EXPECT_EQ(text.pool, "ab");
  EXPECT_TRUE(text.restarted);
  const dbf::parsed_column &number = c.columns[3];
  EXPECT_EQ(number.numbers[0], 12);
  EXPECT_EQ(number.numbers[1], 12.5);
  // "abc" is no number: missing and counted once as unparsed; 12.5 makes the column not integral.
  EXPECT_TRUE(dbf::is_missing_real(number.numbers[2]));
  EXPECT_FALSE(number.integral);
  EXPECT_EQ(number.unparsed, 1u);
  // "?" is missing without being counted, while "q" is counted as unparsed.
  EXPECT_EQ(c.columns[2].codes, (std::vector<int32_t>{1, dbf::missing_integer, dbf::missing_integer}));
  EXPECT_EQ(c.columns[2].unparsed, 1u);
  // D reads as days since 1970-01-01, so 19700102 is 1; 20230230 is no date and is counted.
  EXPECT_EQ(c.columns[1].numbers[0], 1);
  EXPECT_EQ(c.columns[1].unparsed, 1u);
  // M's distinct values "xyz" and "x" take codes 1 and 2, the empty one 0.
  EXPECT_EQ(c.columns[0].codes, (std::vector<int32_t>{1, 0, 2}));
}

TEST(DbfRecords, DictionariesAreReusedThenStartAfresh) {
  dbf_table t;
  t.fields = {{"ID", 'C', 6, 0}};
  // Values 0 to 14999 twice over, in three chunks of 10000.
  for (int i = 0; i < 30000; i++) t.rows.push_back({std::to_string(i % 15000)});
  std::vector<dbf::chunk> chunks = parse_all(t, {0}, 10000);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_TRUE(chunks[0].columns[0].restarted);
  EXPECT_EQ(chunks[0].columns[0].entries.size(), 10000u);
  /* Values seen before come back as their ids; only new ones are entries. */
  EXPECT_FALSE(chunks[1].columns[0].restarted);
  // Chunk 1 brings 10000 to 14999 as new entries, then repeats from 0: its 5001st row holds "0",
  // the first entry, id 1.
  EXPECT_EQ(chunks[1].columns[0].entries.size(), 5000u);
  EXPECT_EQ(chunks[1].columns[0].codes[5000], 1);
  // Every value in chunk 2, 5000 to 14999, was seen before.
  EXPECT_EQ(chunks[2].columns[0].entries.size(), 0u);

  /* A dictionary that could not take a whole chunk more starts afresh;
   * when it filled up in vain (values that never repeat), the column is
   * read without lookups: every value an entry, ids starting again each
   * chunk. */
  dbf_table distinct;
  distinct.fields = {{"ID", 'C', 6, 0}};
  for (int i = 0; i < 90000; i++) distinct.rows.push_back({std::to_string(i)});
  chunks = parse_all(distinct, {0}, 10000);
  // Chunks 0 to 5 fill the dictionary with 60000 values that never repeat, and chunk 5 still adds
  // to it.
  EXPECT_FALSE(chunks[5].columns[0].restarted);
  for (size_t c = 6; c < chunks.size(); c++) {
    EXPECT_TRUE(chunks[c].columns[0].restarted);
    EXPECT_EQ(chunks[c].columns[0].entries.size(), 10000u);
    // Each chunk's last row is its 10000th distinct value, so its id is 10000.
    EXPECT_EQ(chunks[c].columns[0].codes.back(), 10000);
  }
}

TEST(DbfRecords, DeletedRecordsAndInvalidText) {
  dbf_table t;
  t.fields = {{"X", 'C', 3, 0}};
  t.rows = {{"a"}, {"b"}, {"c\xff"}};
  t.deleted = {false, true, false};
  std::vector<dbf::chunk> kept = parse_all(t, {0}, 10, dbf::text_encoding::latin1, true);
  // The deleted record is dropped from rows but still counted in records.
  EXPECT_EQ(kept[0].rows, 2u);
  EXPECT_EQ(kept[0].records, 3u);

  dbf::schema s;
  bytes header = quillmere_test::dbf_header(t);
  dbf::parse_header(header.data(), header.size(), &s);
  bytes records = quillmere_test::dbf_records(t);
  dbf::record_parser parser(s, {0}, dbf::text_encoding::utf8, false);
  dbf::chunk c;
  // "c\xff" is fine as latin1 but not UTF-8, so parsing stops at the third record, index 2.
  EXPECT_FALSE(parser.parse(records.data(), 3, &c));
  EXPECT_EQ(parser.fault().record, 2u);
  EXPECT_EQ(parser.fault().column, 0u);
}

/* How each field is read by default, by type, width and level, and what
 * it can be asked to be read as. */
TEST(DbfReadings, ByTypeWidthAndLevel) {
  using dbf::decoder;
  using dbf::field_note;
  using dbf::column_kind;
  // The same type can read differently: 'I' is little-endian in one layout and sortable in level
  // 7, 'B' and 'M' of width 10 read as numbers with a memo note, and a width a type does not fit
  // falls back to text with an unknown note.
  struct {
    char type;
    uint32_t length;
    uint32_t decimals;
    bool level7;
    decoder how;
    column_kind kind;
    field_note note;
  } cases[] = {
      {'C', 300, 0, false, decoder::text, column_kind::text, field_note::none},
      {'N', 7, 0, false, decoder::number, column_kind::integer, field_note::none},
      {'F', 7, 2, false, decoder::number, column_kind::real, field_note::none},
      {'I', 4, 0, false, decoder::int32_le, column_kind::integer, field_note::none},
      {'I', 4, 0, true, decoder::int32_sortable, column_kind::integer, field_note::none},
      {'+', 4, 0, true, decoder::int32_sortable, column_kind::integer, field_note::none},
      {'O', 8, 0, true, decoder::double_sortable, column_kind::real, field_note::none},
      {'B', 8, 2, false, decoder::double_le, column_kind::real, field_note::none},
      {'B', 10, 0, false, decoder::number, column_kind::integer, field_note::memo},
      {'Y', 8, 4, false, decoder::currency, column_kind::real, field_note::none},
      {'T', 8, 0, true, decoder::julian_datetime, column_kind::datetime, field_note::none},
      {'@', 8, 0, false, decoder::julian_datetime, column_kind::datetime, field_note::none},
      {'@', 8, 0, true, decoder::level7_timestamp, column_kind::datetime, field_note::none},
      {'M', 10, 0, false, decoder::number, column_kind::integer, field_note::memo},
      {'G', 4, 0, false, decoder::uint32_le, column_kind::integer, field_note::memo},
      {'I', 5, 0, false, decoder::text, column_kind::text, field_note::unknown},
      {'M', 8, 0, false, decoder::text, column_kind::text, field_note::unknown},
      {'V', 10, 0, false, decoder::text, column_kind::text, field_note::unknown},
  };
  for (const auto &c : cases) {
    dbf::schema table{};
    table.level7 = c.level7;
    // The last value is the offset, 1, just past the flag byte.
    dbf::field f{"X", c.type, c.length, c.decimals, 1};
    dbf::field_reading r = dbf::default_reading(table, f);
    std::string what = std::string(1, c.type) + std::to_string(c.length) + (c.level7 ? " level 7" : "");
    EXPECT_EQ(r.how, c.how) << what;
    EXPECT_EQ(r.kind, c.kind) << what;
    EXPECT_EQ(dbf::note_of(table, f), c.note) << what;
  }

  /* Text can become anything; binary values only what they are. */
  dbf::schema table{};
  auto can = [&](char type, uint32_t length, column_kind kind) {
    dbf::field f{"X", type, length, 0, 1};
    dbf::field_reading r;
    return dbf::reading_as(table, f, kind, &r);
  };
  // column_kinds counts the kinds, so every kind is tried.
  for (int k = 0; k < dbf::column_kinds; k++) {
    EXPECT_TRUE(can('C', 5, static_cast<column_kind>(k))) << k;
    EXPECT_TRUE(can('N', 5, static_cast<column_kind>(k))) << k;
  }
  EXPECT_TRUE(can('I', 4, column_kind::real));
  EXPECT_TRUE(can('I', 4, column_kind::text));
  EXPECT_FALSE(can('I', 4, column_kind::logical));
  EXPECT_FALSE(can('O', 8, column_kind::datetime));
  EXPECT_TRUE(can('T', 8, column_kind::date));
  EXPECT_FALSE(can('T', 8, column_kind::real));
}

/* Columns read as asked: values that cannot be are missing and counted. */
TEST(DbfReadings, ConversionsCountWhatCannotBe) {
  dbf_table t;
  t.fields = {{"A", 'C', 8, 0}, {"D", 'D', 8, 0}, {"B", 'I', 4, 0}};
  // Little-endian 0x80000001, that is -2147483647.
  std::string min_plus_one("\x01\x00\x00\x80", 4);
  t.rows = {{"  12", "19700102", min_plus_one}, {"12.5", "", std::string("\x07\0\0\0", 4)},
            {"x", "20230230", "    "}};
  dbf::schema s;
  bytes header = quillmere_test::dbf_header(t);
  ASSERT_EQ(parse(header, &s).problem, dbf::header_problem::none);
  bytes records = quillmere_test::dbf_records(t);
  std::vector<dbf::field_reading> readings(3);
  // Text asked for as integer, and a date asked for as date-time.
  ASSERT_TRUE(dbf::reading_as(s, s.fields[0], dbf::column_kind::integer, &readings[0]));
  ASSERT_TRUE(dbf::reading_as(s, s.fields[1], dbf::column_kind::datetime, &readings[1]));
  readings[2] = dbf::default_reading(s, s.fields[2]);
  // This constructor takes one reading per listed field, in the same order.
  dbf::record_parser parser(s, {0, 1, 2}, readings, dbf::text_encoding::latin1, false);
  dbf::chunk c;
  ASSERT_TRUE(parser.parse(records.data(), 3, &c));
  EXPECT_EQ(c.columns[0].numbers[0], 12);
  EXPECT_TRUE(dbf::is_missing_real(c.columns[0].numbers[1]));
  // "12.5" and "x" both fail as integers; only "  12" gives a value.
  EXPECT_EQ(c.columns[0].unparsed, 2u); /* a fraction, and no number at all */
  EXPECT_TRUE(c.columns[0].integral);
  // Date-times are seconds, so 1970-01-02 is 86400.
  EXPECT_EQ(c.columns[1].numbers[0], 86400);
  // The empty date is missing without being counted; 20230230 is counted.
  EXPECT_EQ(c.columns[1].unparsed, 1u);
  /* Binary integers keep R's whole range; a blank one is missing. */
  EXPECT_EQ(c.columns[2].numbers[0], -2147483647.0);
  EXPECT_EQ(c.columns[2].numbers[1], 7);
  EXPECT_TRUE(dbf::is_missing_real(c.columns[2].numbers[2]));
  EXPECT_TRUE(c.columns[2].integral);
}

}  // namespace
