/*
 * dbf_format.h - the facts of the dBase table format that the table layer
 * reads and writes.
 *
 * A DBF file is a header, the records, and usually one end-of-file byte.
 * The header is a 32-byte prefix, one 32-byte descriptor per field and a
 * terminator byte; numbers in it are little-endian. A record is one flag
 * byte (a space, or '*' when the record is deleted) followed by every
 * field's bytes, fixed width, in descriptor order. Most values are text:
 * numbers right-aligned digits, dates YYYYMMDD, logicals one letter; a few
 * types hold binary numbers (binary_values.h).
 *
 * Level 7 tables (version byte 4 in its low three bits) lay the header out
 * otherwise: a 68-byte prefix (the language driver's name follows the
 * usual 32 bytes) and 48-byte descriptors with names of up to 32 bytes.
 */
#ifndef QUILLMERE_DBF_DBF_FORMAT_H
#define QUILLMERE_DBF_DBF_FORMAT_H

#include <stddef.h>
#include <stdint.h>

namespace dbf {

/* The prefix. */
constexpr size_t prefix_length = 32;
constexpr size_t version_offset = 0;
constexpr size_t update_offset = 1;         /* years since 1900, month, day */
constexpr size_t records_offset = 4;        /* 32-bit record count */
constexpr size_t header_length_offset = 8;  /* 16-bit length of the header */
constexpr size_t record_length_offset = 10; /* 16-bit length of a record */
constexpr size_t code_page_offset = 29;     /* the language driver byte */

/* Field descriptors follow the prefix until the terminator. */
constexpr size_t descriptor_length = 32;
constexpr size_t name_offset = 0;
constexpr size_t name_field_length = 11; /* up to 10 bytes and a zero */
constexpr size_t max_name_length = 10;
constexpr size_t type_offset = 11;
constexpr size_t length_offset = 16;
constexpr size_t decimals_offset = 17;
constexpr unsigned char terminator = 0x0D;

/* Level 7's prefix and descriptors. */
constexpr size_t level7_prefix_length = 68;
constexpr size_t level7_descriptor_length = 48;
constexpr size_t level7_name_field_length = 32;
constexpr size_t level7_type_offset = 32;
constexpr size_t level7_length_offset = 33;
constexpr size_t level7_decimals_offset = 34;

inline bool is_level7(unsigned char version) { return (version & 0x07) == 4; }

/* The smallest header: the prefix and the terminator of no field at all. */
constexpr size_t min_header_length = prefix_length + 1;

/* Records. */
constexpr unsigned char active_flag = ' ';
constexpr unsigned char deleted_flag = '*';
constexpr unsigned char end_of_file = 0x1A;

/* Limits the 16-bit fields and the one-byte widths put on a table. */
constexpr uint32_t max_header_length = 0xFFFF;
constexpr uint32_t max_record_length = 0xFFFF;
constexpr uint32_t max_numeric_width = 255;

static_assert(prefix_length % descriptor_length == 0, "descriptors start on a 32-byte boundary");
static_assert(type_offset == name_offset + name_field_length, "the type follows the name");
static_assert(code_page_offset < prefix_length, "the code page is in the prefix");

inline uint32_t load_le16(const unsigned char *bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

inline uint32_t load_le32(const unsigned char *bytes) {
  return load_le16(bytes) | (load_le16(bytes + 2) << 16);
}

}  // namespace dbf

#endif
