/*
 * schema.h - a DBF header read into the table's schema.
 *
 * The schema is what a reader needs before the first record: the fields
 * (name bytes, type, width, decimals and where each starts in a record),
 * the record length and the record count. A header that does not add up
 * (descriptors running past its length, no terminator, a record length
 * other than 1 plus the widths) is refused with a problem that says which
 * number is wrong, so that a damaged file never yields misaligned columns.
 */
#ifndef QUILLMERE_DBF_SCHEMA_H
#define QUILLMERE_DBF_SCHEMA_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace dbf {

struct field {
  std::string name;  /* the descriptor's bytes up to a zero, trailing spaces dropped */
  char type;         /* 'C', 'N', 'F', 'L', 'D', or another printable letter */
  uint32_t length;   /* bytes in the record */
  uint32_t decimals; /* digits after the point; 0 for types other than N and F */
  uint32_t offset;   /* where the field starts in a record; the flag byte is 0 */
};

struct schema {
  unsigned char version;
  unsigned char update[3]; /* years since 1900, month, day, as stored */
  uint32_t records;
  uint32_t header_length;
  uint32_t record_length;
  unsigned char code_page;
  std::vector<field> fields;
};

enum class header_problem {
  none,
  short_prefix,        /* fewer bytes than the 32 of the prefix */
  short_header,        /* fewer bytes than the header length says */
  no_room_for_fields,  /* a header length below prefix and terminator */
  no_terminator,       /* the descriptors never end within the header */
  field_without_type,  /* a descriptor's type byte is no printable letter */
  record_length_mismatch
};

/* What was wrong, with the numbers a message needs. */
struct header_check {
  header_problem problem;
  uint64_t available;     /* bytes there were */
  uint32_t header_length;
  uint32_t field_number;  /* 1-based, for field_without_type */
  uint32_t record_length;
  uint64_t field_bytes;   /* the widths' sum, for record_length_mismatch */
};

/*
 * Reads the header from its first `available` bytes (at least the header
 * length when the file is whole). A field of a type other than N and F
 * takes the decimals byte as the high byte of its width, as most writers
 * store text fields wider than 255; when the record length says otherwise
 * but matches the one-byte widths, those are taken instead.
 */
header_check parse_header(const unsigned char *bytes, size_t available, schema *out);

/* Where a header was read from, for messages: a DBF file, or the header
 * copy at the start of a DBC file (followed there by 4 bytes of padding). */
enum class container { dbf, dbc };

/* The message for a problem found in the header of `path`. */
std::string describe(const header_check &check, container kind, const std::string &path);

}  // namespace dbf

#endif
