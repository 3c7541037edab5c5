/*
 * header_builder.cpp - a header's bytes from its fields.
 *
 * Bytes the format reserves (the prefix after the code page, a
 * descriptor's field address and flags) are zero, as readers expect of a
 * table written afresh. The checks run before anything is put in `out`.
 */
#include "header_builder.h"

#include "column_profile.h"
#include "dbf_format.h"
#include "value_format.h"

namespace dbf {

namespace {

// Low byte first, the order of the header's counts and lengths; bits above 16 are dropped.
void store_le16(unsigned char *at, uint32_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void store_le32(unsigned char *at, uint32_t value) {
  store_le16(at, value & 0xFFFF);
  store_le16(at + 2, value >> 16);
}

// The width and decimals each type may declare. N and F with decimals need at least two more bytes
// than decimals: width 5 allows up to 3. Binary types take exactly their layout's width, and only
// O, B and Y may carry decimals. Any other type is refused.
bool width_fits(const field_layout &f) {
  switch (f.type) {
    case 'C': return f.length >= 1 && f.length <= max_text_width && f.decimals == 0;
    case 'N':
    case 'F':
      return f.length >= 1 && f.length <= max_numeric_width &&
             (f.decimals == 0 || f.decimals + 2 <= f.length);
    case 'L': return f.length == 1 && f.decimals == 0;
    case 'D': return f.length == date_width && f.decimals == 0;
    case 'I':
    case '+':
    case 'T':
    case '@': return f.length == binary_width(f.type) && f.decimals == 0;
    case 'O':
    case 'B':
    case 'Y': return f.length == binary_width(f.type) && f.decimals <= max_binary_decimals;
    default: return false;
  }
}

}  // namespace

// Starts at 1 for each record's deletion flag byte. It is summed in 64 bits so that 255 widths of
// up to 32 bits each cannot wrap before the comparison with max_record_length.
uint64_t record_length_of(const std::vector<field_layout> &fields) {
  uint64_t length = 1;
  for (const field_layout &f : fields) length += f.length;
  return length;
}

header_result build_header(const std::vector<field_layout> &fields, uint32_t records,
                           const header_date &date, unsigned char code_page,
                           std::vector<unsigned char> *out) {
  if (fields.size() > max_fields) return {header_refusal::too_many_fields, 0, 0};
  // Names are checked before widths, and the first failing field's 0-based index is reported.
  for (size_t i = 0; i < fields.size(); i++) {
    const std::string &name = fields[i].name;
    if (name.empty() || name.size() > max_name_length || name.find('\0') != std::string::npos)
      return {header_refusal::bad_name, i, 0};
    if (!width_fits(fields[i])) return {header_refusal::bad_width, i, 0};
  }
  uint64_t record_length = record_length_of(fields);
  if (record_length > max_record_length) return {header_refusal::record_too_long, 0, record_length};
  // The year must fit one byte of years since 1900. Month and day are only checked as 1 to 12 and
  // 1 to 31.
  if (date.year < 1900 || date.year > 1900 + 255 || date.month < 1 || date.month > 12 ||
      date.day < 1 || date.day > 31)
    return {header_refusal::bad_date, 0, 0};

  // A fixed prefix, one descriptor per field, then a single terminator byte.
  size_t header_length = prefix_length + descriptor_length * fields.size() + 1;
  // assign zero-fills the whole header, which supplies the reserved bytes and the padding after
  // names shorter than 10 bytes.
  out->assign(header_length, 0);
  unsigned char *h = out->data();
  h[version_offset] = written_version;
  h[update_offset] = static_cast<unsigned char>(date.year - 1900);
  h[update_offset + 1] = static_cast<unsigned char>(date.month);
  h[update_offset + 2] = static_cast<unsigned char>(date.day);
  store_le32(h + records_offset, records);
  store_le16(h + header_length_offset, static_cast<uint32_t>(header_length));
  // Narrowed to 16 bits only after the check against max_record_length above.
  store_le16(h + record_length_offset, static_cast<uint32_t>(record_length));
  h[code_page_offset] = code_page;
  for (size_t i = 0; i < fields.size(); i++) {
    const field_layout &f = fields[i];
    unsigned char *d = h + prefix_length + descriptor_length * i;
    // Copied without a terminator; a 10-byte name fills its slot, and a shorter one is followed by
    // the zeros from assign.
    for (size_t c = 0; c < f.name.size(); c++)
      d[name_offset + c] = static_cast<unsigned char>(f.name[c]);
    d[type_offset] = static_cast<unsigned char>(f.type);
    d[length_offset] = static_cast<unsigned char>(f.length);
    d[decimals_offset] = static_cast<unsigned char>(f.decimals);
  }
  // The terminator goes after the last descriptor, in the header's final byte.
  h[header_length - 1] = terminator;
  return {header_refusal::none, 0, 0};
}

}  // namespace dbf
