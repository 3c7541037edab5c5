/*
 * field_reading.h - how each field is read: the routine that turns its
 * bytes into values, chosen once per column, and the kind of column that
 * the values make.
 *
 * By default a field is read as its type says: C as text, N and F as
 * numbers (integer without decimals, as long as the values fit), L as
 * logicals, D as dates, the binary types by their layouts
 * (binary_values.h, picked by type, width and the table's level), memo
 * fields (M, G, P, and B of 10 bytes) as the block numbers they hold,
 * whose text is in a memo file of their own. A type this reader does not
 * know, or a binary type of a width no layout has, is read as text.
 *
 * A caller may ask for another kind. Fields stored as text (C, N, F, L, D,
 * the memo fields of 10 digits, and the unknown types) can be read as any
 * kind, their text parsed as that kind's values; a binary field as text
 * (its bytes as they are), as the kinds its values have (integer or
 * double for numbers; date-time or date for date-times).
 */
#ifndef QUILLMERE_DBF_FIELD_READING_H
#define QUILLMERE_DBF_FIELD_READING_H

#include <stdint.h>

#include "column_kinds.h"
#include "schema.h"

namespace dbf {

/* The routine that reads a field's bytes. */
enum class decoder : uint8_t {
  text,
  number,
  logical,
  date,
  int32_le,
  uint32_le, /* memo block numbers of 4 bytes */
  int32_sortable,
  double_le,
  double_sortable,
  currency,
  julian_datetime,
  level7_timestamp
};

/* What is done with the values decoded, for the kind asked. */
enum class conversion : uint8_t {
  none,
  whole,           /* a value that is no R integer is missing (and counted) */
  days_to_seconds, /* dates to date-times at midnight UTC */
  seconds_to_days  /* date-times to the day they fall on, in UTC */
};

struct field_reading {
  decoder how;
  conversion then;
  column_kind kind;
};

/* Why a field read by default is worth a word to the caller. */
enum class field_note : uint8_t { none = 0, memo = 1, unknown = 2 };

field_reading default_reading(const schema &table, const field &f);
field_note note_of(const schema &table, const field &f);

/* The field read as `kind`; false when it cannot be. */
bool reading_as(const schema &table, const field &f, column_kind kind, field_reading *out);

}  // namespace dbf

#endif
