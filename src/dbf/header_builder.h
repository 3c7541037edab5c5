/*
 * header_builder.h - the header of a DBF file the package writes.
 *
 * The header is made from the fields alone: version 3 (a table without
 * memo fields), the date it was written, the record count, a header and a
 * record length that add up, the code-page byte of the text's encoding,
 * and one descriptor per field. Whatever the format cannot carry (more
 * than 255 fields, records over 65535 bytes, names over 10 bytes, widths
 * out of range for the type) is refused before a byte is written.
 */
#ifndef QUILLMERE_DBF_HEADER_BUILDER_H
#define QUILLMERE_DBF_HEADER_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace dbf {

/* The most fields a header of the version written here holds. */
constexpr size_t max_fields = 255;

constexpr unsigned char written_version = 0x03;

/* The decimals a double or currency field may show (a hint to readers that
 * display them; the values are what their bytes say). */
constexpr uint32_t max_binary_decimals = 18;

struct field_layout {
  std::string name; /* bytes in the file's encoding, 1 to 10 of them */
  char type;        /* C, N, F, L, D, or a binary type (column_profile.h) */
  uint32_t length;
  uint32_t decimals;
};

struct header_date {
  int year; /* 1900 to 2155: one byte of years since 1900 */
  unsigned month;
  unsigned day;
};

enum class header_refusal {
  none,
  too_many_fields,
  record_too_long,
  bad_name,  /* empty, over 10 bytes, or holding a zero byte */
  bad_width, /* 0, or beyond what the type takes */
  bad_date
};

struct header_result {
  header_refusal refusal;
  size_t field;           /* 0-based, for bad_name and bad_width */
  uint64_t record_length; /* for record_too_long */
};

/* The record length of those fields: the deletion flag and every width. */
uint64_t record_length_of(const std::vector<field_layout> &fields);

/* The header's bytes into `out`, or why there are none. */
header_result build_header(const std::vector<field_layout> &fields, uint32_t records,
                           const header_date &date, unsigned char code_page,
                           std::vector<unsigned char> *out);

}  // namespace dbf

#endif
