/*
 * test_dbf_census.cpp - the record census: where records end, what is
 * left after them, and how the data stands against its header's count,
 * whatever pieces the bytes come in.
 */
#include <gtest/gtest.h>

#include <string>

#include "dbf/record_census.h"

namespace {

// One expected census per case: the header's record count and record length go in, the data is fed
// in pieces, and every other field is what the census should report after finish.
struct census_case {
  const char *label;
  uint64_t header_records;
  uint32_t record_length;
  std::string data;
  uint64_t records;
  bool end_byte;
  uint64_t after_end;
  // Bytes of a last record cut short; with records of 3, " ab cd e" leaves " e", so 2.
  uint32_t partial;
  dbf::data_fit fit;
  // Zero-based index of the first record whose flag byte is neither a space nor '*', or none; in "
  // abxcd e" it is record 1.
  uint64_t first_unflagged;
};

constexpr uint64_t none = dbf::no_record;

TEST(DbfCensus, RecordsEndAtTheEndByteOrTheData) {
  using dbf::data_fit;
  const census_case cases[] = {
      {"exact, end byte", 2, 3, " ab cd\x1a", 2, true, 0, 0, data_fit::exact, none},
      {"exact, no end byte", 2, 3, " ab cd", 2, false, 0, 0, data_fit::exact, none},
      {"a header of none", 0, 3, " ab*cd\x1a", 2, true, 0, 0, data_fit::more, none},
      {"fewer, end byte", 3, 3, " ab cd\x1a", 2, true, 0, 0, data_fit::fewer, none},
      {"fewer, no end byte", 3, 3, " ab cd", 2, false, 0, 0, data_fit::fewer, none},
      {"a record cut short", 2, 3, " ab cd e", 2, false, 0, 2, data_fit::misaligned, none},
      {"bytes after the end byte", 2, 3, " ab cd\x1ajunk", 2, true, 4, 0, data_fit::exact, none},
      {"an end byte past the header's count", 1, 3, " ab cd\x1a ef", 2, true, 3, 0,
       data_fit::more, none},
      {"out of place", 2, 3, " abxcd e", 2, false, 0, 2, data_fit::misaligned, 1},
      /* Before the header's count, 0x1A begins a record (a damaged one). */
      {"0x1A among the promised", 3, 3, " ab\x1a" "cd ef", 3, false, 0, 0, data_fit::exact, 1},
      {"records of a flag alone", 2, 1, "  \x1a", 2, true, 0, 0, data_fit::exact, none},
      {"records of a flag alone, fewer", 3, 1, "  \x1a", 2, true, 0, 0, data_fit::fewer, none},
      {"nothing at all", 0, 3, "", 0, false, 0, 0, data_fit::exact, none},
  };
  // With a header count of 1, " cd" is still a record because its flag is a space; only 0x1A at a
  // record start past the header's count ends the records.
  for (const census_case &c : cases) {
    // The last size, one past the data, feeds everything in one take; it is never zero, even for
    // "nothing at all", so the loop below always advances.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, c.data.size() + 1}) {
      SCOPED_TRACE(std::string(c.label) + ", pieces of " + std::to_string(piece));
      dbf::record_census census(c.header_records, c.record_length);
      const unsigned char *bytes = reinterpret_cast<const unsigned char *>(c.data.data());
      // std::min trims the last piece so no take reaches past the data.
      for (size_t at = 0; at < c.data.size(); at += piece)
        census.take(bytes + at, std::min(piece, c.data.size() - at));
      census.finish();
      EXPECT_EQ(census.records(), c.records);
      EXPECT_EQ(census.end_byte(), c.end_byte);
      EXPECT_EQ(census.bytes_after_end(), c.after_end);
      EXPECT_EQ(census.partial(), c.partial);
      EXPECT_EQ(census.fit(), c.fit);
      EXPECT_EQ(census.first_unflagged(), c.first_unflagged);
      // bytes counts everything taken, including what follows the end byte.
      EXPECT_EQ(census.bytes(), c.data.size());
    }
  }
}

}  // namespace
