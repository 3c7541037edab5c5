/*
 * field_reading.cpp - the routine and the kind of column for each field,
 * by type, width and the table's level.
 */
#include "field_reading.h"

#include "binary_values.h"

namespace dbf {

namespace {

// Keeps a reading and its note together, so default_reading and note_of come from one decision.
struct choice {
  field_reading reading;
  field_note note;
};

choice read_as(decoder how, column_kind kind, field_note note = field_note::none) {
  return {{how, conversion::none, kind}, note};
}

// Binary types are taken only at their exact width; any other width, or an unknown type, falls
// through to text noted unknown. Level 7 changes the decoder of I, +, O and @ only, while B, Y and
// T stay little-endian.
choice chosen(const schema &table, const field &f) {
  const uint32_t width = f.length;
  const bool sortable = table.level7;
  switch (f.type) {
    case 'C': return read_as(decoder::text, column_kind::text);
    case 'N':
    case 'F':
      // Any decimals make a real column; none make an integer one.
      return read_as(decoder::number, f.decimals > 0 ? column_kind::real : column_kind::integer);
    case 'L': return read_as(decoder::logical, column_kind::logical);
    case 'D': return read_as(decoder::date, column_kind::date);
    case 'I':
    case '+':
      if (width == binary_integer_width)
        return read_as(sortable ? decoder::int32_sortable : decoder::int32_le,
                       column_kind::integer);
      break;
    case 'O':
      if (width == binary_double_width)
        return read_as(sortable ? decoder::double_sortable : decoder::double_le, column_kind::real);
      break;
    case 'B':
      /* A double where it has 8 bytes; a memo's block number in 10 digits. */
      if (width == binary_double_width) return read_as(decoder::double_le, column_kind::real);
      if (width == 10) return read_as(decoder::number, column_kind::integer, field_note::memo);
      break;
    case 'Y':
      if (width == binary_double_width) return read_as(decoder::currency, column_kind::real);
      break;
    case 'T':
      if (width == binary_double_width)
        return read_as(decoder::julian_datetime, column_kind::datetime);
      break;
    case '@':
      if (width == binary_double_width)
        return read_as(sortable ? decoder::level7_timestamp : decoder::julian_datetime,
                       column_kind::datetime);
      break;
    case 'M':
    case 'G':
    case 'P':
      /* Block numbers: 10 digits, or a 4-byte integer. */
      if (width == 10) return read_as(decoder::number, column_kind::integer, field_note::memo);
      if (width == binary_integer_width)
        return read_as(decoder::uint32_le, column_kind::integer, field_note::memo);
      break;
    default: break;
  }
  return read_as(decoder::text, column_kind::text, field_note::unknown);
}

// Fields that the record keeps as characters; reading_as lets each be read as any kind.
bool stored_as_text(decoder how) {
  return how == decoder::text || how == decoder::number || how == decoder::logical ||
         how == decoder::date;
}

// These decoders give seconds, so a date needs seconds_to_days.
bool holds_datetimes(decoder how) {
  return how == decoder::julian_datetime || how == decoder::level7_timestamp;
}

}  // namespace

field_reading default_reading(const schema &table, const field &f) {
  return chosen(table, f).reading;
}

field_note note_of(const schema &table, const field &f) { return chosen(table, f).note; }

// Character-stored fields can be read as any kind: integers through whole, and date-times from
// dates through days_to_seconds. Date-time binaries can be read only as date-times or dates, and
// other binaries only as integers or reals. On false, *out is left as it was.
bool reading_as(const schema &table, const field &f, column_kind kind, field_reading *out) {
  const decoder usual = chosen(table, f).reading.how;
  // Any field may be read as text, whatever its usual decoder.
  if (kind == column_kind::text) {
    *out = {decoder::text, conversion::none, kind};
    return true;
  }
  if (stored_as_text(usual)) {
    switch (kind) {
      case column_kind::integer: *out = {decoder::number, conversion::whole, kind}; return true;
      case column_kind::real: *out = {decoder::number, conversion::none, kind}; return true;
      case column_kind::logical: *out = {decoder::logical, conversion::none, kind}; return true;
      case column_kind::date: *out = {decoder::date, conversion::none, kind}; return true;
      // A date read as a date-time is converted from days to seconds.
      case column_kind::datetime:
        *out = {decoder::date, conversion::days_to_seconds, kind};
        return true;
      case column_kind::text: break;
    }
    return false;
  }
  if (holds_datetimes(usual)) {
    if (kind == column_kind::datetime) *out = {usual, conversion::none, kind};
    if (kind == column_kind::date) *out = {usual, conversion::seconds_to_days, kind};
    // *out is written only for the two kinds accepted.
    return kind == column_kind::datetime || kind == column_kind::date;
  }
  // Integers from a binary field go through whole; reals take the value as decoded.
  if (kind == column_kind::integer) *out = {usual, conversion::whole, kind};
  if (kind == column_kind::real) *out = {usual, conversion::none, kind};
  return kind == column_kind::integer || kind == column_kind::real;
}

}  // namespace dbf
