/*
 * column_profile.h - what a column's values need of their field, measured
 * before the header is written, and the field chosen from that.
 *
 * A profile is one pass over a column: for numbers the widest integer part
 * and the most decimals any value needs (value_format.h), for text the
 * longest value in the file's encoding, for dates whether all lie in years
 * 1 to 9999; and the values that cannot be written as they are (Inf, text
 * the encoding cannot hold), with the first row of each, so that an error
 * can name it. Profiles are filled block by block, as the caller reaches
 * the values.
 *
 * A field comes from the profile and what was asked for: nothing (chosen
 * from the values: the narrowest field that holds every value as it is,
 * within 19 characters, fewer decimals when they do not fit), the field a
 * table was read from (kept only when every value fits it unchanged), or
 * the caller's width and decimals (binding: values are rounded to them, an
 * integer part that does not fit is an error). Whatever the field, every
 * value that would not read back as it was is counted.
 */
#ifndef QUILLMERE_DBF_COLUMN_PROFILE_H
#define QUILLMERE_DBF_COLUMN_PROFILE_H

#include <stddef.h>
#include <stdint.h>

#include "text_writing.h"
#include "value_format.h"

namespace dbf {

constexpr int64_t no_row = -1;

struct number_profile {
  uint64_t values = 0;        /* finite values */
  uint32_t integer_width = 1; /* the widest integer part, sign included */
  uint32_t decimals = 0;      /* the most decimals any value needs */
  uint64_t inexact = 0;       /* values whose text must be read back to be sure */
  uint64_t not_numbers = 0;   /* NaN other than R's NA: written blank */
  int64_t first_infinite = no_row;

  void add_reals(const double *values, size_t count, size_t first_row);
  void add_integers(const int32_t *values, size_t count);
};

struct text_profile {
  uint32_t longest = 0; /* bytes in the target encoding */
  uint64_t blank = 0;   /* empty or only spaces: read back as missing */
  uint64_t padded = 0;  /* leading or trailing spaces: read back without */
  text_problem problem = text_problem::none;
  int64_t problem_row = no_row;
  uint32_t code_point = 0;

  void add(const text_ref *texts, size_t count, size_t first_row, text_encoding target);
};

/* Coded text (factors, and text the caller converted per distinct value):
 * 1-based codes into `levels`, missing_integer for missing. Each level used
 * is measured once; counts are of rows. A code naming no level is a
 * problem of its own. */
struct coded_profile {
  text_profile text;
  int64_t bad_code_row = no_row;
};

coded_profile profile_codes(const int32_t *codes, size_t count, const text_ref *levels,
                            size_t level_count, text_encoding target);

struct date_profile {
  int64_t first_out_of_range = no_row; /* before year 1, after 9999, or infinite */
  uint64_t fractional = 0;             /* days with a time of day: written as their day */

  void add_reals(const double *days, size_t count, size_t first_row);
  void add_integers(const int32_t *days, size_t count, size_t first_row);
};

/* Where a field's width and decimals come from. */
enum class field_origin : uint8_t {
  chosen, /* from the values alone */
  kept,   /* the field the table was read from, while the values fit it */
  asked   /* the caller's: binding */
};

struct field_request {
  field_origin origin;
  int32_t width;    /* 0: choose */
  int32_t decimals; /* -1: choose */
};

/* A number field and what writing the values into it does to them. */
struct number_field {
  uint32_t width;
  uint32_t decimals;
  uint64_t rounded; /* values that read back different */
  double largest_change;
  double largest_relative_change; /* of the value's magnitude */
  int64_t misfit_row;             /* the first value that does not fit at all, or no_row */
  uint32_t needed;                /* that value's width */
};

/* `reals` null for an integer column. */
number_field choose_number_field(const number_profile &profile, const field_request &request,
                                 const double *reals, const int32_t *integers, size_t count);

/* A text field's width: the caller's, the kept one while every value fits
 * it, else the longest value's (at least 1, at most max_text_width). Values
 * longer than the width are the caller's to refuse or cut (long_texts). */
uint32_t choose_text_width(const text_profile &profile, const field_request &request);

/* The binary fields a writer writes (binary_values.h, the common layouts):
 * I and + of 4 bytes, O, B, Y, T and @ of 8. */
bool is_binary_type(char type);
uint32_t binary_width(char type);

/* What stops a value from going into a binary field. */
enum class binary_misfit : uint8_t {
  none,
  infinite,     /* Inf, in a field that holds no infinity */
  not_integer,  /* a fraction, or beyond 32 bits, for I and + */
  out_of_range, /* beyond 64 bits of ten-thousandths, for Y */
  date_range,   /* a date-time outside years 1 to 9999, for T and @ */
  blank_bits    /* a value whose bytes are all spaces: it would read back missing */
};

/* A binary field and what writing the values into it does to them. NA is
 * written as spaces, as is NaN where the layout holds none (counted). */
struct binary_field {
  uint64_t rounded = 0; /* Y: values that needed more than four decimals */
  double largest_change = 0;
  double largest_relative_change = 0;
  uint64_t milliseconds = 0; /* T, @: values finer than a millisecond */
  uint64_t not_numbers = 0;
  int64_t misfit_row = no_row;
  binary_misfit misfit = binary_misfit::none;
};

/* `reals` null for an integer column; date-times in seconds. */
binary_field profile_binary(char type, const double *reals, const int32_t *integers, size_t count);

/* The values of a text column longer than `width`. */
struct long_texts {
  uint64_t count = 0;
  int64_t first_row = no_row;
  uint32_t first_length = 0;

  void add(const text_ref *texts, size_t count, size_t first_row, text_encoding target,
           uint32_t width);
};

long_texts long_codes(const int32_t *codes, size_t count, const text_ref *levels,
                      size_t level_count, text_encoding target, uint32_t width);

}  // namespace dbf

#endif
