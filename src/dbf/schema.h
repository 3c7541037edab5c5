/*
 * schema.h - a DBF header read into the table's schema.
 *
 * The schema is what a reader needs before the first record: the fields
 * (name bytes, type, width, decimals and where each starts in a record),
 * the record length and the record count. The header's own lengths decide
 * where the descriptors end, as the old reader takes them: at the 0x0D
 * terminator, or where its length leaves no room for another descriptor
 * (published files end them with a zero or a space instead). Records may
 * be longer than their fields (the rest of each is ignored); a header that
 * does not add up (a length too short for a header, a descriptor without a
 * type, records shorter than their fields) is refused with a problem that
 * says which number is wrong, so that a damaged file never yields
 * misaligned columns.
 */
#ifndef QUILLMERE_DBF_SCHEMA_H
#define QUILLMERE_DBF_SCHEMA_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace dbf {

struct field {
  std::string name;  /* the descriptor's bytes up to a zero (see schema.cpp) */
  char type;         /* 'C', 'N', 'F', 'L', 'D', or another printable letter */
  uint32_t length;   /* bytes in the record */
  uint32_t decimals; /* digits after the point; 0 for text (see parse_header) */
  uint32_t offset;   /* where the field starts in a record; the flag byte is 0 */
};

struct schema {
  unsigned char version;
  unsigned char update[3]; /* years since 1900, month, day, as stored */
  uint32_t records;
  uint32_t header_length;
  uint32_t record_length;
  unsigned char code_page;
  bool level7; /* level 7 descriptors, and so its binary layouts */
  std::vector<field> fields;
};

enum class header_problem {
  none,
  short_prefix,          /* fewer bytes than the 32 of the prefix */
  short_header,          /* fewer bytes than the header length says */
  no_room_for_fields,    /* a header length below prefix and terminator */
  field_without_type,    /* a descriptor's type byte is no printable letter */
  record_length_mismatch /* records shorter than their fields */
};

/* What was wrong, with the numbers a message needs. */
struct header_check {
  header_problem problem;
  uint64_t available; /* bytes there were */
  uint32_t header_length;
  uint32_t field_number; /* 1-based, for field_without_type */
  uint32_t record_length;
  uint64_t field_bytes; /* the widths' sum, for record_length_mismatch */
};

/*
 * Reads the header from its first `available` bytes (at least the header
 * length when the file is whole). A field of a type other than N, F and
 * the binary and memo types (binary_values.h) takes the decimals byte as
 * the high byte of its width, as most writers store text fields wider than
 * 255; when the record length says otherwise but fits the one-byte widths,
 * those are taken instead. N, F and the binary and memo types have
 * one-byte widths and keep their decimals byte.
 */
header_check parse_header(const unsigned char *bytes, size_t available, schema *out);

/* Where a header was read from, for messages: a DBF file, or the header
 * copy at the start of a DBC file (followed there by 4 bytes of padding). */
enum class container { dbf, dbc };

/* The message for a problem found in the header of `path`. */
std::string describe(const header_check &check, container kind, const std::string &path);

}  // namespace dbf

#endif
