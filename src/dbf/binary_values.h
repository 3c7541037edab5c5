/*
 * binary_values.h - the field types that hold binary numbers, read and
 * written byte by byte (so alike on every platform, whatever its byte
 * order).
 *
 * Writers lay them out in two ways. Most store I (and the autoincrement
 * +) as a little-endian 32-bit integer, O and an 8-byte B as a
 * little-endian IEEE double, Y (currency) as a little-endian 64-bit
 * integer of ten-thousandths, and T and @ (date-times) as two
 * little-endian 32-bit integers: the Julian day number and the
 * milliseconds since midnight. Level 7 tables store numbers so that their
 * bytes sort as the values do: I and + big-endian with the sign bit
 * flipped, O big-endian with the sign bit set on positive values and every
 * bit flipped on negative ones, and @ as such a double of milliseconds,
 * counted from the start of the day before 1 January of year 1.
 *
 * A field of spaces only, as writers that do not know the type leave it,
 * is missing, and so are a date-time of day 0 and a level 7 field of zero
 * bytes (which no value is stored as). Doubles read as they are: NaN and
 * infinities too.
 */
#ifndef QUILLMERE_DBF_BINARY_VALUES_H
#define QUILLMERE_DBF_BINARY_VALUES_H

#include <stddef.h>
#include <stdint.h>

#include "values.h"

namespace dbf {

/* The widths of the binary fields. */
constexpr uint32_t binary_integer_width = 4;
constexpr uint32_t binary_double_width = 8;

/* The Julian day number of 1970-01-01, and the level 7 count of
 * milliseconds at its start. */
constexpr int64_t julian_day_of_epoch = 2440588;
constexpr double level7_epoch_ms = 62135683200000.0;

constexpr double seconds_per_day = 86400.0;

bool all_spaces(const unsigned char *bytes, size_t length);

/* Each reads a whole field of the width its type has (the caller checks
 * the width); values come as doubles, missing as missing_real(). */
number read_int32_le(const unsigned char *bytes);
number read_uint32_le(const unsigned char *bytes);
number read_int32_sortable(const unsigned char *bytes);
number read_double_le(const unsigned char *bytes);
number read_double_sortable(const unsigned char *bytes);
number read_currency(const unsigned char *bytes);
/* Date-times as seconds since 1970-01-01 00:00 UTC. */
number read_julian_datetime(const unsigned char *bytes);
number read_level7_timestamp(const unsigned char *bytes);

/* Writing: the same layouts, the most common ones only. */
void store_int32_le(int32_t value, unsigned char *field);
void store_double_le(double value, unsigned char *field);
void store_int64_le(int64_t value, unsigned char *field);

/* A value as ten-thousandths, rounded to nearest; false when it does not
 * fit 64 bits. */
bool currency_units(double value, int64_t *units);

/* The Julian day and milliseconds of a date-time, rounded to the
 * millisecond; false outside years 1 to 9999. */
bool julian_parts(double seconds, uint32_t *day, uint32_t *ms);
void store_julian(uint32_t day, uint32_t ms, unsigned char *field);

/* What read_julian_datetime gives back for those parts. */
double seconds_of_julian(uint32_t day, uint32_t ms);

}  // namespace dbf

#endif
