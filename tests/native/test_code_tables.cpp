/*
 * test_code_tables.cpp - the fixed codes: the compact lists, the decoder's
 * canonical tables and the encoder's entries.
 *
 * A wrong nibble in a compact list or an off-by-one in the canonical
 * numbering changes which bits mean which symbol, and decoder and encoder
 * built from the same list would still agree with each other. So the
 * expected values here are written out independently: code lengths per
 * symbol, counts per length, and the exact bits as they go on the wire.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "codec/code_tables.h"
#include "decode_table.h"

namespace {

/* The bits of an entry in sending order, first bit on the left. */
std::string as_sent(const code_entry &e) {
  std::string s;
  for (int k = 0; k < e.length; k++) s += ((e.bits >> k) & 1) ? '1' : '0';
  return s;
}

struct code_case {
  const char *name;
  const uint8_t *list;
  uint32_t list_length;
  int symbols;
  int longest; /* the format's bound on this code's lengths */
  std::array<int16_t, max_code_bits + 1> count;
};

const code_case code_cases[] = {
    {"literal", literal_code_lengths, sizeof literal_code_lengths, 256, max_literal_code_bits,
     {0, 0, 0, 0, 1, 11, 20, 21, 16, 7, 5, 10, 91, 74}},
    {"length", length_code_lengths, sizeof length_code_lengths, 16, max_length_code_bits,
     {0, 0, 1, 3, 3, 4, 3, 2, 0, 0, 0, 0, 0, 0}},
    {"distance", distance_code_lengths, sizeof distance_code_lengths, 64, max_distance_code_bits,
     {0, 0, 1, 0, 2, 4, 15, 26, 16, 0, 0, 0, 0, 0}},
};

void PrintTo(const code_case &c, std::ostream *os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<code_case> {};

TEST_P(DecodeTable, CountsAndCanonicalSymbolOrder) {
  const code_case &c = GetParam();
  std::array<int16_t, max_code_bits + 1> count{};
  std::vector<int16_t> symbol(256, -1);
  build_decode_table(count.data(), symbol.data(), c.list, c.list_length);
  EXPECT_EQ(count, c.count);
  /* The decoder's lookup widths are sized by the format's bounds: the
   * longest code must be exactly that long. */
  int longest = max_code_bits;
  while (longest > 0 && count[static_cast<size_t>(longest)] == 0) longest--;
  EXPECT_EQ(longest, c.longest);

  /* Canonical order: by code length, then by symbol value; every symbol
   * exactly once. Lengths come from the encoder builder, an independent
   * expansion of the same list. */
  std::vector<code_entry> entries(static_cast<size_t>(c.symbols));
  build_code_entries(entries.data(), c.list, c.list_length, c.symbols);
  std::vector<int16_t> expected;
  for (int len = 1; len <= max_code_bits; len++)
    for (int s = 0; s < c.symbols; s++)
      if (entries[static_cast<size_t>(s)].length == len) expected.push_back(static_cast<int16_t>(s));
  ASSERT_EQ(expected.size(), static_cast<size_t>(c.symbols));
  EXPECT_EQ(std::vector<int16_t>(symbol.begin(), symbol.begin() + c.symbols), expected);
  /* Nothing written beyond the symbols. */
  EXPECT_TRUE(std::all_of(symbol.begin() + c.symbols, symbol.end(), [](int16_t v) { return v == -1; }));
}

INSTANTIATE_TEST_SUITE_P(FixedCodes, DecodeTable, ::testing::ValuesIn(code_cases),
                         [](const ::testing::TestParamInfo<code_case> &info) {
                           return std::string(info.param.name);
                         });

TEST(DecodeTable, LiteralOrderStartsWithShortestCodes) {
  int16_t count[max_code_bits + 1];
  int16_t symbol[256];
  build_decode_table(count, symbol, literal_code_lengths, sizeof literal_code_lengths);
  const int16_t first[] = {0x20, 0x45, 0x61, 0x65, 0x69, 0x6C, 0x6E, 0x6F, 0x72, 0x73, 0x74, 0x75};
  EXPECT_EQ(std::vector<int16_t>(symbol, symbol + 12), std::vector<int16_t>(first, first + 12));
}

TEST(CodeEntries, LiteralLengthsPerByteValue) {
  /* Row = high hex digit of the byte value, column = low digit. */
  const int lengths[16][16] = {
      {11, 12, 12, 12, 12, 12, 12, 12, 12, 8, 7, 12, 12, 7, 12, 12},
      {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12},
      {4, 10, 8, 12, 10, 12, 10, 8, 7, 7, 8, 9, 7, 6, 7, 8},
      {7, 6, 7, 7, 7, 7, 8, 7, 7, 8, 8, 12, 11, 7, 9, 11},
      {12, 6, 7, 6, 6, 5, 7, 8, 8, 6, 11, 9, 6, 7, 6, 6},
      {7, 11, 6, 6, 6, 7, 9, 8, 9, 9, 11, 8, 11, 9, 12, 8},
      {12, 5, 6, 6, 6, 5, 6, 6, 6, 5, 11, 7, 5, 6, 5, 5},
      {6, 10, 5, 5, 5, 5, 8, 7, 8, 8, 10, 11, 11, 12, 12, 12},
      {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
      {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
      {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
      {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12},
      {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12},
      {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12},
      {13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13},
      {13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
  };
  code_entry entries[256];
  build_code_entries(entries, literal_code_lengths, sizeof literal_code_lengths, 256);
  for (int v = 0; v < 256; v++)
    EXPECT_EQ(entries[v].length, lengths[v >> 4][v & 15]) << "byte value " << v;
}

TEST(CodeEntries, LengthCodeAsSent) {
  struct row {
    int base, extra;
    const char *sent;
  };
  const row rows[16] = {
      {3, 0, "11"},      {2, 0, "101"},     {4, 0, "100"},     {5, 0, "011"},
      {6, 0, "0101"},    {7, 0, "0100"},    {8, 0, "0011"},    {9, 0, "00101"},
      {10, 1, "00100"},  {12, 2, "00011"},  {16, 3, "00010"},  {24, 4, "000011"},
      {40, 5, "000010"}, {72, 6, "000001"}, {136, 7, "0000001"}, {264, 8, "0000000"},
  };
  code_entry entries[16];
  build_code_entries(entries, length_code_lengths, sizeof length_code_lengths, 16);
  for (int s = 0; s < 16; s++) {
    SCOPED_TRACE("length symbol " + std::to_string(s));
    EXPECT_EQ(length_base[s], rows[s].base);
    EXPECT_EQ(length_extra[s], rows[s].extra);
    EXPECT_EQ(as_sent(entries[s]), rows[s].sent);
  }
  EXPECT_EQ(entries[0].bits, 3);
  EXPECT_EQ(entries[1].bits, 5);
  EXPECT_EQ(entries[15].bits, 0);
  /* Lengths 2..519 each belong to exactly one symbol. */
  for (int len = 2; len <= static_cast<int>(end_code_length); len++) {
    int owners = 0;
    for (int s = 0; s < 16; s++)
      if (len >= length_base[s] && len < length_base[s] + (1 << length_extra[s])) owners++;
    EXPECT_EQ(owners, 1) << "length " << len;
  }
}

TEST(CodeEntries, DistanceAndLiteralCodesAsSent) {
  code_entry distance[64];
  build_code_entries(distance, distance_code_lengths, sizeof distance_code_lengths, 64);
  EXPECT_EQ(distance[0].bits, 3);
  EXPECT_EQ(distance[0].length, 2);
  EXPECT_EQ(distance[1].bits, 13);
  EXPECT_EQ(distance[1].length, 4);
  EXPECT_EQ(distance[63].bits, 0);
  EXPECT_EQ(distance[63].length, 8);

  code_entry literal[256];
  build_code_entries(literal, literal_code_lengths, sizeof literal_code_lengths, 256);
  EXPECT_EQ(as_sent(literal[0x20]), "1111");
  EXPECT_EQ(as_sent(literal[0x61]), "11100");
  EXPECT_EQ(as_sent(literal[0xFF]), "0000000000000");
}

}  // namespace
