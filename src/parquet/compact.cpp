/*
 * compact.cpp - the compact protocol's reader, writer and struct copier.
 *
 * A value that is copied as it is gets checked by skipping over it and is
 * then copied byte for byte, so a struct with nothing replaced comes out
 * exactly as it went in. Field headers of an edited struct are written
 * afresh (the short form whenever the id delta allows), as the deltas
 * change when fields are dropped.
 */
#include "compact.h"

#include <limits>

#include "../dbf/formatted.h"

namespace parquet {

namespace {

// Type codes 1 to 12 are values; 0 (stop) and 13 to 15 are refused, so a header whose low nibble
// is 0 or above 12 fails.
bool valid_type(unsigned t) { return t >= ct_true && t <= ct_struct; }

// Declared ahead because structs and values recurse into each other.
void skip_value(compact_reader &in, compact_type type, int depth);

void skip_struct(compact_reader &in, int depth) {
  if (depth > max_depth) in.fail("structs nested too deep");
  int16_t last = 0;
  int16_t id = 0;
  compact_type type = ct_stop;
  // Bool fields carry their value in the header's type, so nothing follows them.
  while (in.field(last, &id, &type)) {
    if (type != ct_true && type != ct_false) skip_value(in, type, depth);
    // Short-form headers give the id as a delta from the previous field's id, so `last` must
    // follow each field.
    last = id;
  }
}

void skip_value(compact_reader &in, compact_type type, int depth) {
  switch (type) {
    case ct_true:
    case ct_false:
    // Bools reach here only inside a collection, where each is one byte.
    case ct_byte: in.byte(); return;
    case ct_i16: in.i16(); return;
    case ct_i32: in.i32(); return;
    case ct_i64: in.i64(); return;
    case ct_double: in.bytes(8); return;
    case ct_binary: {
      uint64_t n = in.varint();
      // The length is checked against the bytes left before it is narrowed to size_t.
      if (n > in.left()) in.fail("a string runs past the end");
      in.bytes(static_cast<size_t>(n));
      return;
    }
    case ct_list:
    case ct_set: {
      // Collections count towards the depth too, so lists nested in lists are bounded as well.
      if (depth >= max_depth) in.fail("collections nested too deep");
      compact_type element = ct_stop;
      uint32_t count = 0;
      in.list(&element, &count);
      for (uint32_t i = 0; i < count; i++) skip_value(in, element, depth + 1);
      return;
    }
    case ct_map: {
      if (depth >= max_depth) in.fail("collections nested too deep");
      uint64_t count = in.varint();
      // An empty map is its zero count alone, with no byte of types.
      if (count == 0) return;
      // Each entry takes at least two bytes, a key and a value of one byte or more each.
      if (count > in.left() / 2) in.fail("a map holds more entries than bytes");
      // The key's type is the high nibble, the value's the low one.
      unsigned char types = in.byte();
      if (!valid_type(types >> 4) || !valid_type(types & 0x0f))
        in.fail("a map's types are unknown");
      for (uint64_t i = 0; i < count; i++) {
        skip_value(in, static_cast<compact_type>(types >> 4), depth + 1);
        skip_value(in, static_cast<compact_type>(types & 0x0f), depth + 1);
      }
      return;
    }
    case ct_struct: skip_struct(in, depth + 1); return;
    case ct_stop: break;
  }
  // Stop, or a code outside the enum, ends here; fail() throws.
  in.fail("a value of an unknown type");
}

}  // namespace

void compact_reader::fail(const char *what) const {
  throw compact_error(formatted("%s at byte %zu of %zu", what, at_, size_));
}

unsigned char compact_reader::byte() {
  if (at_ >= size_) fail("it ends inside a value");
  return data_[at_++];
}

const unsigned char *compact_reader::bytes(size_t n) {
  // Compared with the bytes left rather than at_ + n, so a huge n cannot overflow.
  if (n > size_ - at_) fail("it ends inside a value");
  const unsigned char *p = data_ + at_;
  at_ += n;
  return p;
}

uint64_t compact_reader::varint() {
  uint64_t value = 0;
  // Groups of 7 bits, lowest first, with 0x80 marking that more follow: 0xAC 0x02 is 44 + 2 << 7 =
  // 300.
  for (int shift = 0; shift < 64; shift += 7) {
    unsigned char b = byte();
    /* The tenth byte holds the 64th bit alone. */
    if (shift == 63 && (b & 0x7e) != 0) fail("a number too large for 64 bits");
    value |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return value;
  }
  fail("a number too large for 64 bits");
}

int64_t compact_reader::zigzag() {
  uint64_t v = varint();
  // 0, 1, 2, 3 become 0, -1, 1, -2: for 3, (3 >> 1) ^ -1 = -2.
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

int16_t compact_reader::i16() {
  int64_t v = zigzag();
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    fail("a number too large for 16 bits");
  return static_cast<int16_t>(v);
}

int32_t compact_reader::i32() {
  int64_t v = zigzag();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    fail("a number too large for 32 bits");
  return static_cast<int32_t>(v);
}

bool compact_reader::field(int16_t last, int16_t *id, compact_type *type) {
  unsigned char b = byte();
  if (b == ct_stop) return false;
  if (!valid_type(b & 0x0f)) fail("a field of an unknown type");
  *type = static_cast<compact_type>(b & 0x0f);
  // The high nibble is the id delta; 0 means the id follows in full as a zigzag i16.
  unsigned delta = b >> 4;
  if (delta == 0) {
    *id = i16();
  } else {
    // For example, last = 32760 with delta 10 would pass the int16 limit and fails.
    if (last + static_cast<int>(delta) > std::numeric_limits<int16_t>::max())
      fail("a field number too large");
    *id = static_cast<int16_t>(last + static_cast<int>(delta));
  }
  return true;
}

void compact_reader::list(compact_type *element, uint32_t *count) {
  unsigned char b = byte();
  if (!valid_type(b & 0x0f)) fail("a list of an unknown type");
  *element = static_cast<compact_type>(b & 0x0f);
  // A count of 15 in the nibble means the real count follows as a varint; 0x3C is three structs.
  uint64_t n = b >> 4;
  if (n == 15) n = varint();
  /* Every element takes a byte at least. */
  if (n > left()) fail("a list holds more elements than bytes");
  *count = static_cast<uint32_t>(n);
}

void compact_writer::varint(uint64_t v) {
  while (v >= 0x80) {
    // byte() keeps the low 8 bits: 7 bits of the value with the continuation bit set.
    byte(static_cast<unsigned char>(v | 0x80));
    v >>= 7;
  }
  byte(static_cast<unsigned char>(v));
}

void compact_writer::zigzag(int64_t v) {
  /* All ones for a negative number, without shifting a signed value. */
  uint64_t sign = v < 0 ? ~uint64_t{0} : 0;
  // -2 becomes 0xFF..FC ^ 0xFF..FF = 3, matching the reader's zigzag().
  varint((static_cast<uint64_t>(v) << 1) ^ sign);
}

void compact_writer::field(int16_t last, int16_t id, compact_type type) {
  int delta = id - last;
  // A delta of 1 to 15 fits the nibble; a first field, a falling id or a larger gap is written as
  // the type byte, then the id.
  if (delta > 0 && delta <= 15) {
    byte(static_cast<unsigned char>(delta << 4 | type));
  } else {
    byte(type);
    zigzag(id);
  }
}

void compact_writer::list(compact_type element, uint32_t count) {
  // 15 is kept in the nibble as the mark that a varint count follows.
  if (count < 15) {
    byte(static_cast<unsigned char>(count << 4 | element));
  } else {
    byte(static_cast<unsigned char>(0xf0 | element));
    varint(count);
  }
}

void struct_writer::field(int16_t id, compact_type type) {
  // Deltas are computed from the fields written, which differ from those read once an editor drops
  // a field.
  out_->field(last_, id, type);
  last_ = id;
}

void struct_writer::i64_field(int16_t id, int64_t value) {
  field(id, ct_i64);
  out_->zigzag(value);
}

void struct_writer::i16_field(int16_t id, int16_t value) {
  field(id, ct_i16);
  out_->zigzag(value);
}

void copy_value(compact_reader &in, compact_writer *out, compact_type type, int depth) {
  size_t start = in.offset();
  // Skipping checks the whole value before any byte is written; the span it passed over is then
  // copied unchanged.
  skip_value(in, type, depth);
  if (out == nullptr) return;
  out->bytes(in.since(start), in.offset() - start);
}

void copy_struct(compact_reader &in, compact_writer &out, const field_editor &edit, int depth) {
  if (depth > max_depth) in.fail("structs nested too deep");
  struct_writer fields(&out);
  int16_t last = 0;
  int16_t id = 0;
  compact_type type = ct_stop;
  while (in.field(last, &id, &type)) {
    // `last` tracks the input's ids so the next header decodes right, even for a dropped field.
    last = id;
    if (edit && edit(id, type, in, fields)) continue;
    // The header is written afresh, as its delta in the output may differ.
    fields.field(id, type);
    if (type != ct_true && type != ct_false) copy_value(in, &out, type, depth);
  }
  out.byte(ct_stop);
}

void copy_struct_list(compact_reader &in, compact_writer &out, const field_editor &edit,
                      int depth) {
  compact_type element = ct_stop;
  uint32_t count = 0;
  in.list(&element, &count);
  if (element != ct_struct) in.fail("a list of something other than structs");
  // The count is written unchanged, so an editor can change each element but never drop one.
  out.list(element, count);
  for (uint32_t i = 0; i < count; i++) copy_struct(in, out, edit, depth + 1);
}

}  // namespace parquet
