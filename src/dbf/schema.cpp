/*
 * schema.cpp - reads a DBF header into a schema, refusing one that does
 * not add up.
 *
 * Only the prefix's numbers and the descriptors are read; whatever a
 * header holds between them and its stated length (some writers keep a
 * backlink there) is not looked at. Every check that could let a reader
 * slice records at the wrong places is made here, once, for every caller.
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

/* Types whose width is one byte and whose decimals byte is a count of
 * decimals: numbers, and the binary and memo types, whose widths are
 * small and fixed. */
bool has_one_byte_width(char type) {
  switch (type) {
    case 'N':
    case 'F':
    case 'I':
    case '+':
    case 'O':
    case 'B':
    case 'Y':
    case 'T':
    case '@':
    case 'M':
    case 'G':
    case 'P': return true;
    default: return false;
  }
}

/* A printable ASCII letter other than the space. */
bool is_type_byte(unsigned char byte) { return byte > ' ' && byte <= '~'; }

/* The name as the old reader takes it: the bytes as a C string, after
 * spaces are dropped from the last byte backwards, which removes trailing
 * spaces only when they run to the field's end (a name padded with spaces
 * and then zeros keeps its spaces). */
std::string field_name(const unsigned char *descriptor, size_t length) {
  char name[level7_name_field_length + 1];
  memcpy(name, descriptor + name_offset, length);
  name[length] = '\0';
  for (size_t i = length - 1; i > 0 && name[i] == ' '; i--) name[i] = '\0';
  return std::string(name);
}

/* Where a layout keeps its descriptors and their parts. */
struct descriptor_layout {
  size_t prefix;
  size_t length;
  size_t name_length;
  size_t type;
  size_t width;
  size_t decimals;
};

constexpr descriptor_layout standard_layout = {prefix_length, descriptor_length, name_field_length,
                                               type_offset,   length_offset,     decimals_offset};
constexpr descriptor_layout level7_layout = {level7_prefix_length,     level7_descriptor_length,
                                             level7_name_field_length, level7_type_offset,
                                             level7_length_offset,     level7_decimals_offset};

header_check parse_fields(const unsigned char *bytes, size_t available,
                          const descriptor_layout &layout, schema *table) {
  const uint32_t header_length = table->header_length;
  if (header_length < layout.prefix + 1)
    return problem(header_problem::no_room_for_fields, available, header_length);

  /* The descriptors run from the prefix to the terminator or, where some
   * writers left a zero or a space in its place, to a slot that holds no
   * descriptor; failing both, as far as whole descriptors fit the
   * header's length. */
  size_t count = 0;
  for (size_t at = layout.prefix; at + layout.length <= header_length; at += layout.length) {
    const unsigned char *d = bytes + at;
    if (d[0] == terminator) break;
    if ((d[0] == 0 || d[0] == ' ') && !is_type_byte(d[layout.type])) break;
    count++;
  }

  table->fields.clear();
  table->fields.reserve(count);
  uint64_t wide_sum = 0;
  uint64_t narrow_sum = 0;
  for (size_t i = 0; i < count; i++) {
    const unsigned char *d = bytes + layout.prefix + i * layout.length;
    if (!is_type_byte(d[layout.type])) {
      header_check check = problem(header_problem::field_without_type, available, header_length);
      check.field_number = static_cast<uint32_t>(i + 1);
      return check;
    }
    field f;
    f.name = field_name(d, layout.name_length);
    f.type = static_cast<char>(d[layout.type]);
    f.offset = 0;
    if (has_one_byte_width(f.type)) {
      f.length = d[layout.width];
      f.decimals = d[layout.decimals];
    } else {
      f.length = d[layout.width] | (static_cast<uint32_t>(d[layout.decimals]) << 8);
      f.decimals = 0;
    }
    wide_sum += f.length;
    narrow_sum += d[layout.width];
    table->fields.push_back(f);
  }

  /* Records may hold more than their fields (the rest is ignored), never
   * less. A decimals byte that the record length shows to be no high byte
   * after all gives way to the one-byte widths. */
  const uint64_t room = table->record_length;
  bool narrow = 1 + wide_sum != room && (1 + narrow_sum == room || 1 + wide_sum > room);
  if (narrow && 1 + narrow_sum > room) {
    header_check check = problem(header_problem::record_length_mismatch, available, header_length);
    check.record_length = table->record_length;
    check.field_bytes = narrow_sum;
    return check;
  }
  if (narrow)
    for (size_t i = 0; i < count; i++)
      table->fields[i].length = bytes[layout.prefix + i * layout.length + layout.width];

  uint32_t offset = 1;
  for (field &f : table->fields) {
    f.offset = offset;
    offset += f.length;
  }
  return ok();
}

/* Whether the fields take the whole record, no byte left over. */
bool fills_records(const schema &table) {
  uint64_t end = 1;
  for (const field &f : table.fields) end += f.length;
  return end == table.record_length;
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

  /* A level 7 version byte on a header laid out the usual way is read the
   * usual way: of the two readings that add up, the one whose fields fill
   * the records exactly, else level 7's; when neither adds up, level 7's
   * problem is the one told. */
  table.level7 = is_level7(table.version);
  header_check check =
      parse_fields(bytes, available, table.level7 ? level7_layout : standard_layout, &table);
  if (table.level7) {
    schema usual = table;
    usual.level7 = false;
    bool usual_fits =
        parse_fields(bytes, available, standard_layout, &usual).problem == header_problem::none;
    if (usual_fits && (check.problem != header_problem::none ||
                       (!fills_records(table) && fills_records(usual)))) {
      *out = std::move(usual);
      return ok();
    }
  }
  if (check.problem != header_problem::none) return check;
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
    case header_problem::field_without_type:
      return formatted("The header of '%s' does not add up: field %u has no type", p,
                       check.field_number);
    case header_problem::record_length_mismatch:
      return formatted(
          "The header of '%s' does not add up: records of %u bytes, too short for 1 + %llu bytes "
          "of fields",
          p, check.record_length, static_cast<unsigned long long>(check.field_bytes));
  }
  return std::string();
}

}  // namespace dbf
