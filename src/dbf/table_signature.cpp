/*
 * table_signature.cpp - the version bytes that writers of these tables
 * use, and a look at whether a prefix is text.
 */
#include "table_signature.h"

#include "dbf_format.h"
#include "formatted.h"

namespace dbf {

namespace {

/* dBase II to V, their memo and SQL variants, FoxBase and FoxPro, Visual
 * FoxPro. */
bool known_version(unsigned char version) {
  switch (version) {
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x07:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x43:
    case 0x63:
    case 0x7B:
    case 0x83:
    case 0x87:
    case 0x8B:
    case 0x8E:
    case 0xB3:
    case 0xCB:
    case 0xE5:
    case 0xF5:
    case 0xFB: return true;
    default: return false;
  }
}

/* Printable ASCII or the white space of text: a header's prefix always
 * holds other bytes (the high bytes of its counts, its reserved zeros). */
bool text_byte(unsigned char b) {
  return (b >= 0x20 && b < 0x7F) || b == '\t' || b == '\n' || b == '\r';
}

}  // namespace

bool could_be_table(const unsigned char *bytes, size_t available) {
  if (available == 0 || !known_version(bytes[0])) return false;
  size_t n = available < prefix_length ? available : prefix_length;
  for (size_t i = 0; i < n; i++)
    if (!text_byte(bytes[i])) return true;
  return false;
}

std::string not_a_table(const unsigned char *bytes, size_t available, container kind,
                        const std::string &path) {
  const char *what = kind == container::dbc ? "DBC" : "DBF";
  if (available == 0) return formatted("'%s' is not a %s file: it is empty", path.c_str(), what);
  constexpr size_t most = 24;
  std::string shown;
  size_t i = 0;
  for (; i < available && i < most && bytes[i] != '\n' && bytes[i] != '\r'; i++) {
    unsigned char b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '`')
      shown.push_back(static_cast<char>(b));
    else
      shown += formatted("<%02x>", b);
  }
  if (i == most && i < available) shown += "...";
  return formatted("'%s' is not a %s file: it begins with `%s`", path.c_str(), what, shown.c_str());
}

}  // namespace dbf
