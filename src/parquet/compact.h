/*
 * compact.h - Thrift's compact protocol, read and written, enough to copy
 * a struct while changing some of its fields.
 *
 * Parquet footers are compact-protocol structs. Merging files needs only a
 * handful of their fields changed (offsets, counts), so rather than a model
 * of every Parquet struct this copies values generically: copy_struct()
 * reads each field and either copies it as it is or hands it to an editor,
 * which reads the old value and writes (or drops) the new one. Unknown
 * fields, and fields added to the format later, pass through untouched.
 *
 * Every read is bounds checked; anything that cannot be compact protocol
 * throws compact_error, with the byte offset where it went wrong. Nothing
 * here knows of R or of files.
 */
#ifndef QUILLMERE_PARQUET_COMPACT_H
#define QUILLMERE_PARQUET_COMPACT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace parquet {

/* The type codes of field headers and collection headers. */
enum compact_type : uint8_t {
  ct_stop = 0,
  ct_true = 1, /* a bool field's value is its type; in a collection, a byte */
  ct_false = 2,
  ct_byte = 3,
  ct_i16 = 4,
  ct_i32 = 5,
  ct_i64 = 6,
  ct_double = 7,
  ct_binary = 8,
  ct_list = 9,
  ct_set = 10,
  ct_map = 11,
  ct_struct = 12
};

class compact_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/* Structs nested deeper than this are refused, so that hostile input
 * cannot exhaust the stack. Parquet's own go five deep. */
constexpr int max_depth = 64;

class compact_reader {
 public:
  compact_reader(const unsigned char *data, size_t size) : data_(data), size_(size) {}

  size_t offset() const { return at_; }
  size_t left() const { return size_ - at_; }
  /* The bytes read since offset `start`. */
  const unsigned char *since(size_t start) const { return data_ + start; }

  unsigned char byte();
  const unsigned char *bytes(size_t n);
  uint64_t varint();
  int64_t zigzag();
  int16_t i16();
  int32_t i32();
  int64_t i64() { return zigzag(); }

  /* A field header after the field `last` (0 at a struct's start): false
   * at the struct's stop byte. */
  bool field(int16_t last, int16_t *id, compact_type *type);
  /* A list's or set's header: element type and count. */
  void list(compact_type *element, uint32_t *count);

  [[noreturn]] void fail(const char *what) const;

 private:
  const unsigned char *data_;
  size_t size_;
  size_t at_ = 0;
};

class compact_writer {
 public:
  std::string out;

  void byte(unsigned char b) { out.push_back(static_cast<char>(b)); }
  void bytes(const unsigned char *p, size_t n) { out.append(reinterpret_cast<const char *>(p), n); }
  void varint(uint64_t v);
  void zigzag(int64_t v);
  void field(int16_t last, int16_t id, compact_type type);
  void list(compact_type element, uint32_t count);
};

/* The fields of one struct as they are written, so that an editor writes
 * headers with the right deltas. */
class struct_writer {
 public:
  explicit struct_writer(compact_writer *out) : out_(out) {}
  /* Writes the header of field `id`; its value follows, written to out(). */
  void field(int16_t id, compact_type type);
  void i64_field(int16_t id, int64_t value);
  void i16_field(int16_t id, int16_t value);
  compact_writer &out() { return *out_; }

 private:
  compact_writer *out_;
  int16_t last_ = 0;
};

/* Told each field of a struct being copied, with the reader at its value:
 * returns false to have it copied as it is, or true once it has read the
 * value and written whatever replaces it (possibly nothing). Bool fields
 * carry their value in `type` and have nothing to read. */
using field_editor =
    std::function<bool(int16_t id, compact_type type, compact_reader &in, struct_writer &out)>;

/* Copies one value of `type` (in a collection, where a bool is a byte) to
 * `out`, or skips it when `out` is null. */
void copy_value(compact_reader &in, compact_writer *out, compact_type type, int depth = 0);

/* Copies a struct, its stop byte included, through `edit` (none: as it is). */
void copy_struct(compact_reader &in, compact_writer &out, const field_editor &edit = nullptr,
                 int depth = 0);

/* Copies a list<struct>, each element through `edit`; a list of anything
 * else is refused. */
void copy_struct_list(compact_reader &in, compact_writer &out, const field_editor &edit,
                      int depth = 0);

}  // namespace parquet

#endif
