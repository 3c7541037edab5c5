/*
 * dbf_builder.h - DBF files byte by byte, for the table layer's tests:
 * fields of any type and width, cells written exactly as given (garbage,
 * blanks and stray bytes included), and a header whose numbers can be set
 * to disagree with the records.
 */
#ifndef QUILLMERE_TESTS_DBF_BUILDER_H
#define QUILLMERE_TESTS_DBF_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "token_writer.h"

namespace quillmere_test {

struct dbf_field_spec {
  std::string name;
  char type;
  unsigned length;
  unsigned decimals;
};

struct dbf_table {
  std::vector<dbf_field_spec> fields;
  std::vector<std::vector<std::string>> rows; /* each cell padded with spaces to its width */
  std::vector<bool> deleted;                  /* per row; none when empty */
  long long records = -1;                     /* the header's count; -1: the rows' */
  long long record_length = -1;               /* -1: 1 plus the widths */
  unsigned char code_page = 0;
  bool end_byte = true;
};

inline void put_le(bytes *out, size_t at, uint64_t value, int n) {
  for (int i = 0; i < n; i++) (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

/* The header: prefix, descriptors, terminator. A text field wider than 255
 * keeps its high byte in the decimals byte. */
inline bytes dbf_header(const dbf_table &t) {
  size_t header_length = 32 + 32 * t.fields.size() + 1;
  bytes out(header_length, 0);
  out[0] = 0x03;
  out[1] = 124;
  out[2] = 6;
  out[3] = 1;
  unsigned widths = 0;
  for (const dbf_field_spec &f : t.fields) widths += f.length;
  put_le(&out, 4, t.records >= 0 ? static_cast<uint64_t>(t.records) : t.rows.size(), 4);
  put_le(&out, 8, header_length, 2);
  put_le(&out, 10, t.record_length >= 0 ? static_cast<uint64_t>(t.record_length) : 1 + widths, 2);
  out[29] = t.code_page;
  for (size_t i = 0; i < t.fields.size(); i++) {
    const dbf_field_spec &f = t.fields[i];
    size_t at = 32 + 32 * i;
    for (size_t c = 0; c < f.name.size() && c < 10; c++) out[at + c] = static_cast<uint8_t>(f.name[c]);
    out[at + 11] = static_cast<uint8_t>(f.type);
    out[at + 16] = static_cast<uint8_t>(f.length & 0xFF);
    out[at + 17] = static_cast<uint8_t>(f.type == 'N' || f.type == 'F' ? f.decimals : f.length >> 8);
  }
  out[header_length - 1] = 0x0D;
  return out;
}

/* The records, each cell cut or padded with spaces to its field's width. */
inline bytes dbf_records(const dbf_table &t) {
  bytes out;
  for (size_t r = 0; r < t.rows.size(); r++) {
    out.push_back(!t.deleted.empty() && t.deleted[r] ? '*' : ' ');
    for (size_t c = 0; c < t.fields.size(); c++) {
      std::string cell = c < t.rows[r].size() ? t.rows[r][c] : std::string();
      cell.resize(t.fields[c].length, ' ');
      out.insert(out.end(), cell.begin(), cell.end());
    }
  }
  if (t.end_byte) out.push_back(0x1A);
  return out;
}

inline bytes dbf_file(const dbf_table &t) {
  bytes out = dbf_header(t);
  bytes records = dbf_records(t);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

}  // namespace quillmere_test

#endif
