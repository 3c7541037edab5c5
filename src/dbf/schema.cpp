/*
 * schema.cpp - reads a DBF header into a schema, refusing one that does
 * not add up.
 *
 * Only the prefix's numbers, the descriptors and the terminator are read;
 * whatever a header holds between the terminator and its stated length
 * (some writers keep a backlink there) is not looked at. Every check that
 * could let a reader slice records at the wrong places is made here, once,
 * for every caller.
 */
#include "schema.h"

#include <string.h>

#include "dbc_container.h"
#include "dbf_format.h"
#include "formatted.h"

namespace dbf {

namespace {

header_check ok() { return {header_problem::none, 0, 0, 0, 0, 0}; }

header_check problem(header_problem what, uint64_t available, uint32_t header_length) {
  return {what, available, header_length, 0, 0, 0};
}

bool is_numeric_type(char type) { return type == 'N' || type == 'F'; }

/* A printable ASCII letter other than the space. */
bool is_type_byte(unsigned char byte) { return byte > ' ' && byte <= '~'; }

/* The name as the old reader takes it: the 11 bytes as a C string, after
 * spaces are dropped from the last byte backwards, which removes trailing
 * spaces only when they run to the field's end (a name padded with spaces
 * and then zeros keeps its spaces). */
std::string field_name(const unsigned char *descriptor) {
  char name[name_field_length + 1];
  memcpy(name, descriptor + name_offset, name_field_length);
  name[name_field_length] = '\0';
  for (size_t i = name_field_length - 1; i > 0 && name[i] == ' '; i--) name[i] = '\0';
  return std::string(name);
}

}  // namespace

header_check parse_header(const unsigned char *bytes, size_t available, schema *out) {
  if (available < prefix_length) return problem(header_problem::short_prefix, available, 0);
  uint32_t header_length = load_le16(bytes + header_length_offset);
  if (header_length < min_header_length)
    return problem(header_problem::no_room_for_fields, available, header_length);
  if (available < header_length)
    return problem(header_problem::short_header, available, header_length);

  schema table;
  table.version = bytes[version_offset];
  for (int i = 0; i < 3; i++) table.update[i] = bytes[update_offset + i];
  table.records = load_le32(bytes + records_offset);
  table.header_length = header_length;
  table.record_length = load_le16(bytes + record_length_offset);
  table.code_page = bytes[code_page_offset];

  /* The descriptors run from the prefix to the terminator, each whole
   * inside the header. */
  size_t at = prefix_length;
  while (at < header_length && bytes[at] != terminator) {
    if (at + descriptor_length > header_length)
      return problem(header_problem::no_terminator, available, header_length);
    at += descriptor_length;
  }
  if (at >= header_length) return problem(header_problem::no_terminator, available, header_length);

  size_t count = (at - prefix_length) / descriptor_length;
  table.fields.reserve(count);
  uint64_t wide_sum = 0;
  uint64_t narrow_sum = 0;
  for (size_t i = 0; i < count; i++) {
    const unsigned char *d = bytes + prefix_length + i * descriptor_length;
    if (!is_type_byte(d[type_offset])) {
      header_check check = problem(header_problem::field_without_type, available, header_length);
      check.field_number = static_cast<uint32_t>(i + 1);
      return check;
    }
    field f;
    f.name = field_name(d);
    f.type = static_cast<char>(d[type_offset]);
    f.offset = 0;
    if (is_numeric_type(f.type)) {
      f.length = d[length_offset];
      f.decimals = d[decimals_offset];
    } else {
      f.length = load_le16(d + length_offset);
      f.decimals = 0;
    }
    wide_sum += f.length;
    narrow_sum += d[length_offset];
    table.fields.push_back(f);
  }

  if (1 + wide_sum != table.record_length) {
    if (1 + narrow_sum != table.record_length) {
      header_check check =
          problem(header_problem::record_length_mismatch, available, header_length);
      check.record_length = table.record_length;
      check.field_bytes = wide_sum;
      return check;
    }
    /* The decimals byte of those text fields was no high byte after all. */
    for (size_t i = 0; i < count; i++)
      table.fields[i].length = bytes[prefix_length + i * descriptor_length + length_offset];
  }

  uint32_t offset = 1;
  for (field &f : table.fields) {
    f.offset = offset;
    offset += f.length;
  }
  *out = std::move(table);
  return ok();
}

std::string describe(const header_check &check, container kind, const std::string &path) {
  const char *what = kind == container::dbc ? "DBC" : "DBF";
  std::string after = kind == container::dbc ? formatted(" and the %u after it",
                                                         static_cast<unsigned>(dbc::padding_length))
                                             : std::string();
  const char *padding = after.c_str();
  const char *p = path.c_str();
  unsigned long long available = check.available;
  switch (check.problem) {
    case header_problem::none: return std::string();
    case header_problem::short_prefix:
      return formatted(
          "'%s' is too short to be a %s file: %llu bytes, fewer than the 32 of a DBF header", p,
          what, available);
    case header_problem::short_header:
      return formatted(
          "'%s' is too short to be a %s file: %llu bytes, fewer than its header of %u bytes%s", p,
          what, available, check.header_length, padding);
    case header_problem::no_room_for_fields:
      return formatted(
          "The header of '%s' does not add up: its length, %u bytes, leaves no room for fields", p,
          check.header_length);
    case header_problem::no_terminator:
      return formatted(
          "The header of '%s' does not add up: its %u bytes hold no end of the field descriptors",
          p, check.header_length);
    case header_problem::field_without_type:
      return formatted("The header of '%s' does not add up: field %u has no type", p,
                       check.field_number);
    case header_problem::record_length_mismatch:
      return formatted(
          "The header of '%s' does not add up: records of %u bytes, but 1 + %llu bytes of fields",
          p, check.record_length, static_cast<unsigned long long>(check.field_bytes));
  }
  return std::string();
}

}  // namespace dbf
