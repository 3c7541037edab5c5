/*
 * text.cpp - Latin-1, Windows-1252 and UTF-8 to UTF-8, and the code pages
 * that DBF headers name.
 *
 * Conversions run once per distinct value of a column, so they are plain
 * byte loops with an ASCII fast path; the table of 1252's upper control
 * range is the only data.
 */
#include "text.h"

#include <stdint.h>
#include <string.h>

namespace dbf {

namespace {

/* Windows-1252 bytes 0x80 to 0x9F; 0 marks the five it leaves undefined. */
constexpr uint16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Encodes at most three bytes, which covers every value passed here: a byte up to 0xFF or a
// cp1252_high entry below 0x10000. For example, 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
void append_code_point(uint32_t code, std::string *out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

/* The length of the well-formed UTF-8 sequence at `s` (at most `left`
 * bytes), or 0: no overlong forms, no surrogates, nothing past U+10FFFF. */
size_t utf8_sequence(const unsigned char *s, size_t left) {
  unsigned char b = s[0];
  if (b < 0x80) return 1;
  size_t n;
  // Only the second byte's range is narrowed. E0 and F0 refuse overlong forms, ED refuses
  // surrogates and F4 stops at U+10FFFF. Lead bytes C0, C1 and F5 to FF fall to the final else
  // branch.
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the buffer counts as invalid, so no byte at or past `left` is
  // read.
  if (left < n) return 0;
  if (s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < n; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return n;
}

/* Upper case, letters and digits only: "ISO-8859-1" and "iso8859_1" meet. */
std::string folded(const std::string &name) {
  // Bytes at or above 0x80 fail both tests, because char is compared against ASCII ranges, so they
  // are dropped along with punctuation and spaces.
  std::string key;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') key.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key.push_back(c);
  }
  return key;
}

struct code_page_entry {
  unsigned char byte;
  const char *encoding;
};

/* The code-page bytes of dBase, FoxPro and their successors. */
constexpr code_page_entry code_pages[] = {
    {0x01, "CP437"},  {0x02, "CP850"},  {0x03, "CP1252"}, {0x04, "MACINTOSH"},
    {0x08, "CP865"},  {0x09, "CP437"},  {0x0A, "CP850"},  {0x0B, "CP437"},
    {0x0D, "CP437"},  {0x0E, "CP850"},  {0x0F, "CP437"},  {0x10, "CP850"},
    {0x11, "CP437"},  {0x12, "CP850"},  {0x13, "CP932"},  {0x14, "CP850"},
    {0x15, "CP437"},  {0x16, "CP850"},  {0x17, "CP865"},  {0x18, "CP437"},
    {0x19, "CP437"},  {0x1A, "CP850"},  {0x1B, "CP437"},  {0x1C, "CP863"},
    {0x1D, "CP850"},  {0x1F, "CP852"},  {0x22, "CP852"},  {0x23, "CP852"},
    {0x24, "CP860"},  {0x25, "CP850"},  {0x26, "CP866"},  {0x37, "CP850"},
    {0x40, "CP852"},  {0x4D, "CP936"},  {0x4E, "CP949"},  {0x4F, "CP950"},
    {0x50, "CP874"},  {0x57, "CP1252"}, {0x58, "CP1252"}, {0x59, "CP1252"},
    {0x64, "CP852"},  {0x65, "CP866"},  {0x66, "CP865"},  {0x67, "CP861"},
    {0x6A, "CP737"},  {0x6B, "CP857"},  {0x6C, "CP863"},  {0x78, "CP950"},
    {0x79, "CP949"},  {0x7A, "CP936"},  {0x7B, "CP932"},  {0x7C, "CP874"},
    {0x86, "CP737"},  {0x87, "CP852"},  {0x88, "CP857"},  {0x96, "MAC-CYRILLIC"},
    {0x97, "MAC-CENTRALEUROPE"},        {0x98, "MACGREEK"},
    {0xC8, "CP1250"}, {0xC9, "CP1251"}, {0xCA, "CP1254"}, {0xCB, "CP1253"},
    {0xCC, "CP1257"}};

/* A name's code page as a number ("IBM850" and "cp850" give 850), or 0. */
unsigned page_number(const std::string &key) {
  // Everything before the first digit must be CP, IBM, WINDOWS, MS or nothing. "WINDOWS1252" gives
  // 1252 and "ISO88591" gives 0. A letter after the digits also gives 0, and the cap keeps long
  // digit runs from overflowing.
  size_t digits = key.find_first_of("0123456789");
  if (digits == std::string::npos) return 0;
  std::string prefix = key.substr(0, digits);
  if (prefix != "CP" && prefix != "IBM" && prefix != "WINDOWS" && prefix != "MS" && !prefix.empty())
    return 0;
  unsigned number = 0;
  for (size_t i = digits; i < key.size(); i++) {
    if (key[i] < '0' || key[i] > '9') return 0;
    number = number * 10 + static_cast<unsigned>(key[i] - '0');
    if (number > 100000) return 0;
  }
  return number;
}

/* One key per family: Latin-1 and 1252 count as one. */
std::string family(const std::string &encoding) {
  // Latin-1 spellings share the key "1252" with CP1252, so code_page_agrees treats them as the
  // same code page. Names without a number, such as "MACINTOSH", stay as their folded form.
  std::string key = folded(encoding);
  if (key == "LATIN1" || key == "ISO88591" || key == "ISO885911987" || key == "L1" ||
      key == "CSISOLATIN1" || key == "IBM819" || key == "CP819")
    return "1252";
  if (key == "UTF8") return "UTF8";
  unsigned number = page_number(key);
  if (number != 0) return std::to_string(number);
  return key;
}

}  // namespace

// Matches whole folded keys only, so "windows-1252" and "cp1252" both reach cp1252. Other aliases
// that family accepts, such as "IBM819", give `other` here.
text_encoding encoding_named(const std::string &name) {
  std::string key = folded(name);
  if (key == "LATIN1" || key == "ISO88591" || key == "L1" || key == "CSISOLATIN1")
    return text_encoding::latin1;
  if (key == "CP1252" || key == "WINDOWS1252" || key == "MS1252") return text_encoding::cp1252;
  if (key == "UTF8") return text_encoding::utf8;
  return text_encoding::other;
}

// memcpy reads the eight bytes without any alignment requirement. Bytes left over after the last
// full group of eight are tested one at a time. Empty input is ASCII.
bool is_ascii(const unsigned char *bytes, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < length; i++)
    if (bytes[i] & 0x80) return false;
  return true;
}

size_t append_utf8(text_encoding from, const unsigned char *bytes, size_t length, std::string *out) {
  // All-ASCII input is copied whole for every encoding, including `other`, so it never reaches the
  // default case below.
  if (from == text_encoding::bytes || is_ascii(bytes, length)) {
    out->append(reinterpret_cast<const char *>(bytes), length);
    return length;
  }
  size_t i = 0;
  while (i < length) {
    unsigned char b = bytes[i];
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      i++;
      continue;
    }
    switch (from) {
      case text_encoding::latin1: append_code_point(b, out); break;
      case text_encoding::cp1252: {
        // In 1252, bytes 0xA0 to 0xFF equal their code points. For 0x80 to 0x9F the table is used,
        // so 0x80 gives U+20AC and 0x81 gives 0, which is rejected.
        uint32_t code = b >= 0xA0 ? b : cp1252_high[b - 0x80];
        // Returning here leaves everything before offset i already appended to `out`.
        if (code == 0) return i;
        append_code_point(code, out);
        break;
      }
      case text_encoding::utf8: {
        // A valid sequence is copied unchanged. `continue` skips the shared i++ below, because i
        // has already moved by n.
        size_t n = utf8_sequence(bytes + i, length - i);
        if (n == 0) return i;
        out->append(reinterpret_cast<const char *>(bytes + i), n);
        i += n;
        continue;
      }
      // `other` reports the offset of its first non-ASCII byte. `bytes` never reaches this switch.
      default: return i;
    }
    i++;
  }
  return length;
}

const char *code_page_encoding(unsigned char code_page) {
  // Scans the table in order and returns the first match. Byte 0 is not listed, so it yields
  // nullptr.
  for (const code_page_entry &entry : code_pages)
    if (entry.byte == code_page) return entry.encoding;
  return nullptr;
}

unsigned char code_page_byte(const std::string &encoding) {
  std::string key = family(encoding);
  // Latin-1 and 1252 names both give 0x03. Any other family gets its first entry in table order,
  // so "IBM437" gives 0x01 rather than 0x09. "UTF-8" matches nothing and gives 0.
  if (key == "1252") return 0x03;
  for (const code_page_entry &entry : code_pages)
    if (family(entry.encoding) == key) return entry.byte;
  return 0;
}

bool code_page_agrees(unsigned char code_page, const std::string &encoding) {
  const char *named = code_page_encoding(code_page);
  // A byte of 0, or one the table lacks, cannot contradict any encoding.
  if (named == nullptr) return true;
  // Byte 0x57 with "latin1" gives "1252" on both sides and agrees. Byte 0x02 (CP850) with "UTF-8"
  // compares "850" to "UTF8" and does not agree.
  return family(named) == family(encoding);
}

}  // namespace dbf
