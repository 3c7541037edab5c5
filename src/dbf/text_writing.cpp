/*
 * text_writing.cpp - UTF-8 and Latin-1 into Latin-1, Windows-1252 or
 * UTF-8, measured first, then written.
 *
 * Most values are ASCII, the same in every one of these encodings: they
 * are copied after one test of 8 bytes at a time. Others are decoded to
 * code points and encoded again; Windows-1252's 27 characters above the
 * Latin-1 range are found in a short table.
 */
#include "text_writing.h"

#include <string.h>

namespace dbf {

namespace {

/* Windows-1252 bytes 0x80 to 0x9F and their characters; the five bytes it
 * leaves undefined are missing. */
struct cp1252_entry {
  uint16_t code_point;
  unsigned char byte;
};

constexpr cp1252_entry cp1252_extras[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};

/* The byte that holds `code` in the single-byte target, or -1. */
int single_byte(uint32_t code, text_encoding target) {
  if (code < 0x80) return static_cast<int>(code);
  if (target == text_encoding::latin1) return code <= 0xFF ? static_cast<int>(code) : -1;
  if (code >= 0xA0 && code <= 0xFF) return static_cast<int>(code);
  for (const cp1252_entry &e : cp1252_extras)
    if (e.code_point == code) return e.byte;
  return -1;
}

size_t utf8_length(uint32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

size_t put_utf8(uint32_t code, unsigned char *out) {
  if (code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 4;
}

/* The character at `s` (at most `left` bytes) and its length; 0 for bytes
 * that are no well-formed UTF-8 (overlong forms, surrogates, beyond
 * U+10FFFF). */
size_t next_utf8(const unsigned char *s, size_t left, uint32_t *code) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *code = b;
    return 1;
  }
  size_t n;
  unsigned char low = 0x80, high = 0xBF;
  uint32_t value;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    value = b & 0x0F;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    value = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < n || s[1] < low || s[1] > high) return 0;
  value = (value << 6) | (s[1] & 0x3F);
  for (size_t i = 2; i < n; i++) {
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  *code = value;
  return n;
}

/* The next character of the text and the bytes it takes in the source. */
size_t next_character(const text_ref &text, size_t at, uint32_t *code) {
  if (text.source == text_source::latin1) {
    *code = text.data[at];
    return 1;
  }
  return next_utf8(text.data + at, text.length - at, code);
}

}  // namespace

text_measure measure_text(const text_ref &text, text_encoding target) {
  if (text.source == text_source::missing) return {0, text_problem::none, 0};
  if (target == text_encoding::bytes) return {text.length, text_problem::none, 0};
  if (text.source == text_source::bytes) return {0, text_problem::unknown_bytes, 0};
  if (is_ascii(text.data, text.length)) return {text.length, text_problem::none, 0};
  size_t length = 0;
  for (size_t at = 0; at < text.length;) {
    uint32_t code;
    size_t n = next_character(text, at, &code);
    if (n == 0) return {length, text_problem::invalid, 0};
    if (target == text_encoding::utf8) {
      length += utf8_length(code);
    } else if (single_byte(code, target) < 0) {
      return {length, text_problem::unrepresentable, code};
    } else {
      length++;
    }
    at += n;
  }
  return {length, text_problem::none, 0};
}

size_t encode_text(const text_ref &text, text_encoding target, unsigned char *out, size_t room,
                   bool *whole) {
  if (whole != nullptr) *whole = true;
  if (text.source == text_source::missing) return 0;
  bool copy = target == text_encoding::bytes ||
              (target == text_encoding::utf8 && text.source == text_source::utf8);
  if (copy || is_ascii(text.data, text.length)) {
    size_t n = text.length <= room ? text.length : room;
    /* A cut UTF-8 text ends before the sequence it would split. */
    if (n < text.length && text.source == text_source::utf8)
      while (n > 0 && (text.data[n] & 0xC0) == 0x80) n--;
    memcpy(out, text.data, n);
    if (whole != nullptr) *whole = n == text.length;
    return n;
  }
  size_t written = 0;
  size_t at = 0;
  while (at < text.length) {
    uint32_t code;
    size_t n = next_character(text, at, &code);
    if (n == 0) break;
    if (target == text_encoding::utf8) {
      if (written + utf8_length(code) > room) break;
      written += put_utf8(code, out + written);
    } else {
      int byte = single_byte(code, target);
      if (byte < 0 || written + 1 > room) break;
      out[written++] = static_cast<unsigned char>(byte);
    }
    at += n;
  }
  if (whole != nullptr) *whole = at == text.length;
  return written;
}

text_shape shape_of_text(const text_ref &text) {
  if (text.source == text_source::missing) return text_shape::plain;
  size_t n = text.length;
  if (n == 0) return text_shape::blank;
  if (text.data[0] != ' ' && text.data[n - 1] != ' ') return text_shape::plain;
  for (size_t i = 0; i < n; i++)
    if (text.data[i] != ' ') return text_shape::padded;
  return text_shape::blank;
}

}  // namespace dbf
