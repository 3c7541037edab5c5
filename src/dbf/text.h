/*
 * text.h - the encodings of a table's text, and the conversion to UTF-8
 * of the three that matter most.
 *
 * DBF files carry no encoding of their own beyond an optional code-page
 * byte; the reader is told one. Latin-1, Windows-1252 and UTF-8 are
 * converted (or validated) here, in native code, once per distinct value;
 * any other encoding is left to the caller's converter. Windows-1252 leaves
 * five bytes undefined: those are errors, as they are to the system's
 * converters.
 */
#ifndef QUILLMERE_DBF_TEXT_H
#define QUILLMERE_DBF_TEXT_H

#include <stddef.h>

#include <string>

namespace dbf {

enum class text_encoding {
  bytes,  /* left as they are */
  latin1, /* ISO-8859-1 */
  cp1252, /* Windows-1252 */
  utf8,   /* validated */
  other   /* converted by someone else */
};

/* The encoding a name stands for; `other` for names it does not know. */
text_encoding encoding_named(const std::string &name);

/*
 * Appends the UTF-8 form of `length` bytes in `from` (not `other`) to `out`.
 * Returns the number of bytes that were valid: `length` on success, else the
 * offset of the first byte that has no meaning in the encoding (text is
 * then left partly appended).
 */
size_t append_utf8(text_encoding from, const unsigned char *bytes, size_t length, std::string *out);

/* True when every byte is below 0x80: such text is the same in all of them. */
bool is_ascii(const unsigned char *bytes, size_t length);

/*
 * The code page that a DBF's code-page byte (offset 29) names, as a name a
 * converter knows ("CP850"), or null for 0 (no code page) and bytes no
 * table lists.
 */
const char *code_page_encoding(unsigned char code_page);

/* The code-page byte a writer stores for text in `encoding`; 0 for none. */
unsigned char code_page_byte(const std::string &encoding);

/*
 * False when the code-page byte names a code page that text read in
 * `encoding` would contradict. Latin-1 and Windows-1252 agree with each
 * other (Latin-1 is the printable part of 1252); a byte of 0 or one no table
 * lists agrees with everything.
 */
bool code_page_agrees(unsigned char code_page, const std::string &encoding);

}  // namespace dbf

#endif
