/*
 * test_parquet_parts.cpp - the compact-protocol copier and the merging of
 * Parquet parts: copies that change nothing are byte for byte, offsets and
 * ordinals move as the data does, and footers or files that cannot be
 * Parquet are refused, whatever byte they stop at.
 *
 * Footers are built here with the writer, from the field numbers of
 * parquet.thrift, so that what a merge should give can be built the same
 * way with the offsets already moved.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "files.h"
#include "parquet/compact.h"
#include "parquet/parts.h"
#include "temp_dir.h"

namespace {

using namespace parquet;
using quillmere_test::temp_dir;

// Views the string's bytes as unsigned for the reader and writer. The pointer is valid only while
// s lives unchanged.
const unsigned char *data_of(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// Compact-protocol binary is a varint byte count followed by the raw bytes, so embedded zeros, as
// in "a\0b", survive.
void binary(compact_writer &w, const std::string &s) {
  w.varint(s.size());
  w.bytes(data_of(s), s.size());
}

/* A struct with a value of every type, long and short field headers, long
 * and short list headers, and nesting. */
std::string every_type() {
  // The writer collects everything into w.out. struct_writer emits the field headers, and each
  // value is written straight to w after its header.
  compact_writer w;
  struct_writer s(&w);
  s.field(1, ct_true);
  s.field(2, ct_false);
  s.field(3, ct_byte);
  w.byte(0xfe);
  // The smallest int16 and int64 and the largest int32 push zigzag to its extremes.
  s.i16_field(4, std::numeric_limits<int16_t>::min());
  s.field(5, ct_i32);
  w.zigzag(std::numeric_limits<int32_t>::max());
  s.i64_field(6, std::numeric_limits<int64_t>::min());
  s.field(7, ct_double);
  double d = -1.5;
  unsigned char raw[8];
  // The double's 8 bytes go out in host representation. Only a byte-for-byte copy is checked, not
  // the value.
  std::memcpy(raw, &d, 8);
  w.bytes(raw, 8);
  s.field(8, ct_binary);
  binary(w, std::string("a\0b", 3));
  s.field(40, ct_list); /* a jump of more than 15: the long form */
  w.list(ct_i64, 20);
  // Zigzag of negative multiples of 1000003 gives multi-byte varints.
  for (int i = 0; i < 20; i++) w.zigzag(-i * 1000003LL);
  s.field(12, ct_set); /* backwards: the long form too */
  w.list(ct_true, 3);
  w.byte(1);
  w.byte(2);
  w.byte(1);
  s.field(13, ct_map);
  // A non-empty map is a count of 2, then one byte with the key type in the high nibble and the
  // value type in the low nibble.
  w.varint(2);
  w.byte(ct_binary << 4 | ct_struct);
  for (const char *key : {"k", "l"}) {
    binary(w, key);
    struct_writer inner(&w);
    inner.i64_field(1, 7);
    // Closes each map value's struct.
    w.byte(ct_stop);
  }
  s.field(14, ct_map);
  w.varint(0); /* empty: no types byte */
  s.field(15, ct_list);
  // A list of one list of one empty struct. The first stop below closes that struct, and the
  // second closes the whole struct.
  w.list(ct_list, 1);
  w.list(ct_struct, 1);
  w.byte(ct_stop);
  w.byte(ct_stop);
  return w.out;
}

// With no editor, every field is copied as read. The output must equal the input, and the reader
// must end exactly at the final stop.
TEST(CompactProtocol, CopiesAStructByteForByte) {
  std::string in = every_type();
  compact_reader r(data_of(in), in.size());
  compact_writer w;
  copy_struct(r, w);
  EXPECT_EQ(w.out, in);
  EXPECT_EQ(r.left(), 0u);
}

TEST(CompactProtocol, EditorsSeeValuesAndReplaceOrDropFields) {
  std::string in = every_type();
  compact_reader r(data_of(in), in.size());
  compact_writer w;
  int64_t seen = 0;
  // The editor returns true when it has consumed the value itself, whether or not it wrote a
  // field. It returns false to have copy_struct copy the field unchanged.
  copy_struct(r, w, [&](int16_t id, compact_type type, compact_reader &value, struct_writer &out) {
    if (id == 6) {
      EXPECT_EQ(type, ct_i64);
      seen = value.i64();
      out.i64_field(6, 42);
      return true;
    }
    if (id == 40) {
      // Reading with a null writer skips the value, and returning true then leaves field 40 out.
      copy_value(value, nullptr, type);
      return true;
    }
    return false;
  });
  EXPECT_EQ(seen, std::numeric_limits<int64_t>::min());
  /* Again over the result: 42 in field 6, and field 40 gone. */
  compact_reader again(data_of(w.out), w.out.size());
  compact_writer ignored;
  std::vector<int16_t> ids;
  copy_struct(again, ignored,
              [&](int16_t id, compact_type type, compact_reader &value, struct_writer &) {
                ids.push_back(id);
                if (id == 6) {
                  EXPECT_EQ(value.i64(), 42);
                } else if (type != ct_true && type != ct_false) {
                  copy_value(value, nullptr, type);
                }
                return true;
              });
  // Field order is kept and 40 is missing, while every other id appears exactly once.
  EXPECT_EQ(ids, (std::vector<int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15}));
}

/* A ColumnChunk whose data starts at `base` + 4, as in a file of its own. */
void column_chunk(compact_writer &w, int64_t base) {
  // Field 2, fields 9, 11 and 14 of the metadata, and field 6 are file positions derived from
  // base. The counts and lengths beside them stay fixed, so a moved chunk equals this chunk built
  // with a larger base.
  struct_writer s(&w);
  s.i64_field(2, base + 4);
  s.field(3, ct_struct);
  {
    struct_writer m(&w);
    m.field(1, ct_i32);
    w.zigzag(1);
    m.field(3, ct_list);
    w.list(ct_binary, 1);
    binary(w, "x");
    m.i64_field(5, 10);
    m.i64_field(9, base + 30);
    m.i64_field(11, base + 4);
    m.field(12, ct_struct); /* statistics: passed through */
    {
      struct_writer st(&w);
      st.field(5, ct_binary);
      binary(w, "max");
      w.byte(ct_stop);
    }
    m.i64_field(14, base + 60);
    w.byte(ct_stop);
  }
  s.i64_field(6, base + 70);
  s.field(7, ct_i32);
  w.zigzag(12);
  s.field(99, ct_binary); /* a field from a later format */
  binary(w, "later");
  w.byte(ct_stop);
}

// Builds two chunks, at base and base + 5. Field 5 is another position built from base, and the
// i16 field 7 is the ordinal, which is left out when with_ordinal is false.
std::string row_group(int64_t base, int ordinal, bool with_ordinal = true) {
  compact_writer w;
  struct_writer s(&w);
  s.field(1, ct_list);
  w.list(ct_struct, 2);
  column_chunk(w, base);
  column_chunk(w, base + 5);
  s.i64_field(2, 200);
  s.i64_field(3, 1000);
  s.i64_field(5, base + 4);
  if (with_ordinal) s.i16_field(7, static_cast<int16_t>(ordinal));
  w.byte(ct_stop);
  return w.out;
}

// Field 3 is the file's row count and field 4 the row-group list, whose bodies are appended raw.
// The version, schema and writer fields around them are fixed.
std::string file_meta_data(int64_t rows, const std::vector<std::string> &groups) {
  compact_writer w;
  struct_writer s(&w);
  s.field(1, ct_i32);
  w.zigzag(1);
  s.field(2, ct_list);
  w.list(ct_struct, 1);
  {
    struct_writer e(&w);
    e.field(4, ct_binary);
    binary(w, "schema");
    w.byte(ct_stop);
  }
  s.i64_field(3, rows);
  s.field(4, ct_list);
  w.list(ct_struct, static_cast<uint32_t>(groups.size()));
  for (const std::string &g : groups) w.out += g;
  s.field(6, ct_binary);
  binary(w, "writer");
  w.byte(ct_stop);
  return w.out;
}

TEST(ParquetParts, MovesEveryOffsetAndRenumbersOrdinals) {
  // Offset 0 leaves the first footer's groups untouched. The second footer's single group lands at
  // 300 as the third group, and it stays without an ordinal because it had none.
  std::string first = file_meta_data(1000, {row_group(0, 0), row_group(100, 1)});
  std::string second = file_meta_data(1000, {row_group(0, 0, false)});
  row_groups groups;
  move_row_groups(first, 0, 500, &groups);
  EXPECT_EQ(groups.bytes, row_group(0, 0) + row_group(100, 1));
  move_row_groups(second, 300, 500, &groups);
  EXPECT_EQ(groups.bytes, row_group(0, 0) + row_group(100, 1) + row_group(300, 2, false));
  EXPECT_EQ(groups.count, 3u);
  // 2000 is the sum of the two footers' row counts, not the 3000 that the three groups' own counts
  // of 1000 would give.
  EXPECT_EQ(groups.rows, 2000);
  // The merged footer is the first footer with its row count and group list replaced.
  EXPECT_EQ(merged_footer(first, groups),
            file_meta_data(2000, {row_group(0, 0), row_group(100, 1), row_group(300, 2, false)}));
  /* An ordinal out of order in the part is given its place in the whole. */
  row_groups renumbered;
  move_row_groups(second, 0, 500, &renumbered);
  move_row_groups(file_meta_data(5, {row_group(0, 9)}), 1000, 500, &renumbered);
  // The part's ordinal 9 becomes 1, its place among all the moved groups, and its positions shift
  // by 1000.
  EXPECT_EQ(renumbered.bytes, row_group(0, 0, false) + row_group(1000, 1));
}

TEST(ParquetParts, RefusesFootersThatAreNotWhole) {
  std::string good = file_meta_data(1000, {row_group(0, 0)});
  /* Every prefix stops inside a value or before the stop byte. */
  for (size_t n = 0; n < good.size(); n++) {
    row_groups groups;
    EXPECT_THROW(move_row_groups(good.substr(0, n), 0, 500, &groups), compact_error) << n;
  }
  auto with = [](std::vector<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  compact_writer deep;
  // Writes max_depth + 2 struct headers with no stop between them, so the depth limit is reached
  // before the input runs out.
  for (int i = 0; i <= max_depth + 1; i++) deep.byte(0x1c); /* field 1, a struct, nested */
  struct {
    std::string footer;
    const char *why;
  } cases[] = {
      {good + "x", "bytes after the footer's end"},
      {with({0x1d}), "a field of an unknown type"},
      {with({0x19, 0xf5, 0xff, 0xff, 0xff, 0xff, 0x0f}), "a list holds more elements"},
      {with({0x16, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}),
       "too large for 64"},
      {with({0x18, 0x05, 'a'}), "a string runs past the end"},
      {with({0x14, 0x80, 0x80, 0x04}), "too large for 16 bits"},
      {with({0x1b, 0x40, 0x00}), "a map holds more entries"},
      {deep.out, "nested too deep"},
      {with({0x35, 0x02, 0x19, 0x0c, 0x00}), "a row count that is not a 64-bit"},
      {with({0x36, 0x02, 0x00}), "without its row count or row groups"},
      {with({0x36, 0x02, 0x19, 0x15, 0x02, 0x00}), "row groups that are not structs"},
      {good.substr(0, good.size() - 1) + std::string("\x2c\x00\x00", 3), "an encrypted"},
  };
  // Each footer must be refused with a compact_error whose message contains that case's why text.
  for (const auto &c : cases) {
    row_groups groups;
    try {
      move_row_groups(c.footer, 0, 500, &groups);
      ADD_FAILURE() << "accepted: " << c.why;
    } catch (const compact_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  /* Offsets past the part, and chunks that cannot be moved as bytes. */
  row_groups groups;
  // A 50-byte part cannot hold chunk positions that reach 75, which is base + 70 for the chunk
  // built at 5.
  EXPECT_THROW(move_row_groups(good, 0, 50, &groups), compact_error);
  // Adding this offset to any chunk position passes the int64_t maximum, and the call is expected
  // to throw.
  EXPECT_THROW(move_row_groups(good, std::numeric_limits<int64_t>::max() - 10, 500, &groups),
               compact_error);
  // A row group whose one chunk has only field 4 set, the offset-index position.
  compact_writer chunk;
  struct_writer group(&chunk);
  group.field(1, ct_list);
  chunk.list(ct_struct, 1);
  {
    struct_writer c(&chunk);
    c.i64_field(4, 10); /* offset_index_offset */
    chunk.byte(ct_stop);
  }
  chunk.byte(ct_stop);
  try {
    move_row_groups(file_meta_data(1, {chunk.out}), 0, 500, &groups);
    ADD_FAILURE() << "an offset index accepted";
  } catch (const compact_error &e) {
    EXPECT_NE(std::string(e.what()).find("offset index"), std::string::npos) << e.what();
  }
}

/* A Parquet file of `data` and `footer`. */
std::string parquet_file(const std::string &data, const std::string &footer) {
  // The footer length is four little-endian bytes after the footer. For example, a 300-byte footer
  // gives 2C 01 00 00.
  std::string length(4, '\0');
  for (int i = 0; i < 4; i++) length[i] = static_cast<char>(footer.size() >> (8 * i));
  return "PAR1" + data + footer + length + "PAR1";
}

void put(const std::string &path, const std::string &content) {
  quillmere_test::write_file(path, quillmere_test::bytes(content.begin(), content.end()));
}

// The second part's data follows the first part's 90 bytes under a single leading magic. Its chunk
// position 4 therefore becomes 94, and the group equals row_group(90). The row count is 1000 + 7.
TEST(ParquetParts, AppendsPartsAndWritesTheMergedFooter) {
  temp_dir dir;
  std::string first_footer = file_meta_data(1000, {row_group(0, 0)});
  put(dir.file("a"), parquet_file(std::string(90, 'a'), first_footer));
  put(dir.file("b"), parquet_file(std::string(40, 'b'), file_meta_data(7, {row_group(0, 0)})));
  part_merger merger(dir.file("out"));
  merger.append(dir.file("a"));
  merger.append(dir.file("b"));
  merger.finish();
  quillmere_test::bytes out = quillmere_test::read_file(dir.file("out"));
  std::string footer = file_meta_data(1007, {row_group(0, 0), row_group(90, 1)});
  EXPECT_EQ(std::string(out.begin(), out.end()),
            parquet_file(std::string(90, 'a') + std::string(40, 'b'), footer));
}

TEST(ParquetParts, RefusesPartsThatAreNotParquetNamingThem) {
  temp_dir dir;
  std::string footer = file_meta_data(1, {row_group(0, 0)});
  std::string good = parquet_file(std::string(90, 'a'), footer);
  std::string long_footer = good;
  // This is the third byte of the footer length, so the length becomes at least 0x7f0000 bytes,
  // far more than the file holds.
  long_footer[long_footer.size() - 6] = 0x7f;
  struct {
    std::string content;
    const char *why;
  } cases[] = {
      {"PAR1PAR1", "too short"},
      {"PAR2" + good.substr(4), "does not begin and end"},
      {good.substr(0, good.size() - 1) + "2", "does not begin and end"},
      {long_footer, "runs past its start"},
      {parquet_file(std::string(90, 'a'), footer.substr(0, 20)), "footer holds"},
  };
  for (const auto &c : cases) {
    put(dir.file("part"), c.content);
    part_merger merger(dir.file("out"));
    try {
      merger.append(dir.file("part"));
      ADD_FAILURE() << "accepted: " << c.why;
    } catch (const std::runtime_error &e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
      // The message must also name the part's path.
      EXPECT_NE(message.find(dir.file("part")), std::string::npos) << message;
    }
  }
  part_merger merger(dir.file("out"));
  // A missing part fails at append, and a missing output directory fails in the constructor.
  EXPECT_THROW(merger.append(dir.file("missing")), std::runtime_error);
  EXPECT_THROW(part_merger(dir.file("no/such/dir")), std::runtime_error);
}

}  // namespace
