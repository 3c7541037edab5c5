/*
 * text_writing.h - text on its way into a field: from the UTF-8 or
 * Latin-1 of the caller's strings to the file's encoding.
 *
 * Latin-1, Windows-1252 and UTF-8 files are written here; for a file in
 * any other encoding the caller converts its values itself and hands over
 * bytes, which are copied as they are (the `bytes` target). A character
 * that the file's encoding cannot hold is a problem, reported with its code
 * point, never replaced. Text is measured before it is written, so that a
 * field's width is known before the first record; writing then cuts only
 * between characters, never inside one.
 */
#ifndef QUILLMERE_DBF_TEXT_WRITING_H
#define QUILLMERE_DBF_TEXT_WRITING_H

#include <stddef.h>
#include <stdint.h>

#include "text.h"

namespace dbf {

/* What a string's bytes are. */
enum class text_source : uint8_t {
  missing, /* no value: the field is blank */
  utf8,
  latin1,
  bytes /* unknown: only a `bytes` target takes them */
};

struct text_ref {
  const unsigned char *data;
  uint32_t length;
  text_source source;
};

enum class text_problem : uint8_t {
  none,
  invalid,         /* not valid UTF-8 */
  unrepresentable, /* a character the target cannot hold */
  unknown_bytes    /* bytes of no known encoding for a target that is one */
};

struct text_measure {
  size_t length; /* bytes in the target */
  text_problem problem;
  uint32_t code_point; /* unrepresentable: the character */
};

/* `target` is latin1, cp1252, utf8 or bytes (copied as they are). */
text_measure measure_text(const text_ref &text, text_encoding target);

/* Writes the text (measured without a problem) into `out`, whole
 * characters only, at most `room` bytes; returns the bytes written, and
 * whether that was all of it through `whole` when given. */
size_t encode_text(const text_ref &text, text_encoding target, unsigned char *out, size_t room,
                   bool *whole = nullptr);

/* What readers make of stored text: they drop leading and trailing
 * spaces, and a field of nothing else is missing. */
enum class text_shape : uint8_t { plain, blank, padded };
text_shape shape_of_text(const text_ref &text);

}  // namespace dbf

#endif
