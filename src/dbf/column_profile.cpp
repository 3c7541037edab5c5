/*
 * column_profile.cpp - one pass over each column before the header, and
 * the fields chosen from it.
 *
 * Numbers are measured by shape alone; only a field that cannot be shown
 * to hold every value as it is (fewer decimals than some value needs, a
 * value whose shape is not known to read back, more digits than the reader
 * gathers exactly) costs a second pass, which writes each value as the
 * field will hold it, reads it back as the reader would, and counts what
 * changed and by how much.
 */
#include "column_profile.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "binary_values.h"
#include "values.h"

namespace dbf {

namespace {

bool is_missing_integer(int32_t value) { return value == missing_integer; }

/* A value that is written as digits: not NA, NaN or infinite. */
bool is_written_number(double value) { return isfinite(value); }

}  // namespace

// Non-finite values skip shape_of: an infinity records only its row, a NaN other than R's NA is
// counted, and NA is skipped. Widths and decimals keep their maximum across calls, so calling
// block by block gives the same profile as one call over the whole column.
void number_profile::add_reals(const double *v, size_t count, size_t first_row) {
  for (size_t i = 0; i < count; i++) {
    double x = v[i];
    if (!isfinite(x)) {
      if (isinf(x)) {
        // Rows count from first_row, so a row found in a block is the whole column's row.
        if (first_infinite == no_row) first_infinite = static_cast<int64_t>(first_row + i);
      } else if (!is_missing_real(x)) {
        not_numbers++;
      }
      continue;
    }
    number_shape shape = shape_of(x);
    uint32_t width = dbf::integer_width(shape);
    if (width > integer_width) integer_width = width;
    if (shape.decimals > decimals) decimals = shape.decimals;
    // An inexact shape makes choose_number_field write and read back every value instead of
    // trusting the widths.
    inexact += !shape.exact;
    values++;
  }
}

// Integers have no decimals and are always exact, so only the widest text, sign included, matters.
void number_profile::add_integers(const int32_t *v, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (is_missing_integer(v[i])) continue;
    uint32_t width = integer_text_width(v[i]);
    if (width > integer_width) integer_width = width;
    values++;
  }
}

// Only the first problem is kept, with its row and code point; any value with a problem, first or
// later, adds nothing to longest, blank or padded.
void text_profile::add(const text_ref *texts, size_t count, size_t first_row,
                       text_encoding target) {
  for (size_t i = 0; i < count; i++) {
    const text_ref &t = texts[i];
    if (t.source == text_source::missing) continue;
    text_measure m = measure_text(t, target);
    if (m.problem != text_problem::none) {
      if (problem_row == no_row) {
        problem = m.problem;
        problem_row = static_cast<int64_t>(first_row + i);
        code_point = m.code_point;
      }
      continue;
    }
    if (m.length > longest)
      longest = static_cast<uint32_t>(m.length > UINT32_MAX ? UINT32_MAX : m.length);
    switch (shape_of_text(t)) {
      case text_shape::blank: blank++; break;
      case text_shape::padded: padded++; break;
      case text_shape::plain: break;
    }
  }
}

// The first pass counts each level's rows and its first row, and notes the first code outside 1 to
// level_count. The second pass measures each used level once and weights its blank and padded
// counts by its rows. A level no row uses is never measured. Rows here are 0-based indexes into
// codes, with no block offset.
coded_profile profile_codes(const int32_t *codes, size_t count, const text_ref *levels,
                            size_t level_count, text_encoding target) {
  coded_profile out;
  std::vector<uint64_t> rows_of(level_count, 0);
  std::vector<int64_t> first_of(level_count, no_row);
  for (size_t i = 0; i < count; i++) {
    int32_t code = codes[i];
    if (is_missing_integer(code)) continue;
    if (code < 1 || static_cast<size_t>(code) > level_count) {
      if (out.bad_code_row == no_row) out.bad_code_row = static_cast<int64_t>(i);
      continue;
    }
    size_t level = static_cast<size_t>(code - 1);
    // The post-increment tests the count before it grows, so only a level's first use records its
    // row.
    if (rows_of[level]++ == 0) first_of[level] = static_cast<int64_t>(i);
  }
  for (size_t level = 0; level < level_count; level++) {
    if (rows_of[level] == 0) continue;
    text_profile one;
    one.add(&levels[level], 1, 0, target);
    text_profile &all = out.text;
    if (one.problem_row != no_row) {
      // Levels are walked in level order, not row order, so the earliest row is kept by
      // comparison: a problem in level 1, first used at row 7, and one in level 3, first used at
      // row 2, end with row 2.
      if (all.problem_row == no_row || first_of[level] < all.problem_row) {
        all.problem = one.problem;
        all.problem_row = first_of[level];
        all.code_point = one.code_point;
      }
      continue;
    }
    if (one.longest > all.longest) all.longest = one.longest;
    all.blank += one.blank * rows_of[level];
    all.padded += one.padded * rows_of[level];
  }
  return out;
}

void date_profile::add_reals(const double *days, size_t count, size_t first_row) {
  for (size_t i = 0; i < count; i++) {
    double d = days[i];
    if (isnan(d)) continue;
    if (!date_in_range(d)) {
      if (first_out_of_range == no_row) first_out_of_range = static_cast<int64_t>(first_row + i);
      continue;
    }
    // Only in-range days are checked for a time of day, such as 19000.5.
    if (d != floor(d)) fractional++;
  }
}

void date_profile::add_integers(const int32_t *days, size_t count, size_t first_row) {
  for (size_t i = 0; i < count; i++) {
    if (is_missing_integer(days[i])) continue;
    if (days[i] < first_date || days[i] > last_date) {
      if (first_out_of_range == no_row) first_out_of_range = static_cast<int64_t>(first_row + i);
    }
  }
}

// A kept field is reused only when no value changes in it. Otherwise the cap is the asked width or
// chosen_numeric_width, and the decimals are the asked or needed ones. Integer columns, and reals
// that hold as they are, are settled by widths alone; other reals are written and read back,
// dropping one chosen decimal while a value is too wide. A misfit comes back with width 0, its row
// and the width it needs.
number_field choose_number_field(const number_profile &profile, const field_request &request,
                                 const double *reals, const int32_t *integers, size_t count) {
  const uint32_t widest = profile.integer_width;
  const uint32_t needed_decimals = reals != nullptr ? profile.decimals : 0;
  /* Every value reads back from a field of `d` decimals without a look:
   * each one's shape says so, and the field's digits (the sign counted
   * too, to be safe) are no more than the reader gathers exactly, so that
   * the zeros after a value's digits change nothing. */
  auto holds_as_they_are = [&](uint32_t d) {
    return d >= needed_decimals && (reals == nullptr || profile.inexact == 0) &&
           widest + d <= static_cast<uint32_t>(exact_number_digits);
  };
  // A kept field needs both a width and decimals; when the values do not hold in it, it is dropped
  // and the field is chosen as if nothing were asked.
  if (request.origin == field_origin::kept && request.width > 0 && request.decimals >= 0) {
    uint32_t w = static_cast<uint32_t>(request.width);
    uint32_t d = static_cast<uint32_t>(request.decimals);
    if (holds_as_they_are(d) && number_width(widest, d) <= w) return {w, d, 0, 0.0, 0.0, no_row, 0};
  }
  const bool asked = request.origin == field_origin::asked;
  const bool width_given = asked && request.width > 0;
  const bool decimals_given = asked && request.decimals >= 0;
  const uint32_t cap = width_given ? static_cast<uint32_t>(request.width) : chosen_numeric_width;
  uint32_t d = decimals_given ? static_cast<uint32_t>(request.decimals) : needed_decimals;
  // Chosen decimals that overflow the cap shrink to cap - widest - 1: a widest integer part of 5
  // under a cap of 19 leaves 13, and a cap below widest + 2 leaves 0.
  if (!decimals_given && number_width(widest, d) > cap)
    d = cap >= widest + 2 ? cap - widest - 1 : 0;

  for (;;) {
    number_field field = {0, d, 0, 0.0, 0.0, no_row, 0};
    // Integer columns always land here, so they are never written out and read back.
    if (reals == nullptr || holds_as_they_are(d)) {
      /* Every value as it is: the widest integer part decides. */
      if (number_width(widest, d) <= cap) {
        field.width = width_given ? cap : number_width(widest, d);
        return field;
      }
      // Too wide as a whole: find the first value whose own width exceeds the cap, so the error
      // can name its row.
      for (size_t i = 0; i < count; i++) {
        uint32_t w;
        if (reals != nullptr) {
          if (!is_written_number(reals[i])) continue;
          w = number_width(integer_width(shape_of(reals[i])), d);
        } else {
          if (is_missing_integer(integers[i])) continue;
          w = number_width(integer_text_width(integers[i]), d);
        }
        if (w > cap) {
          field.misfit_row = static_cast<int64_t>(i);
          field.needed = w;
          return field;
        }
      }
      field.width = cap; /* not reached: the widest value is one of them */
      return field;
    }
    /* Write each value as the field holds it and see what comes back. */
    uint32_t longest = 1;
    char text[max_number_text + 1];
    for (size_t i = 0; i < count; i++) {
      double x = reals[i];
      if (!is_written_number(x)) continue;
      // Rounding to d decimals can add a digit, so the text may outgrow the cap even though the
      // integer width fit: 9.96 at one decimal is written 10.0.
      size_t length = number_text(x, d, text);
      if (length > cap) {
        if (field.misfit_row == no_row) {
          field.misfit_row = static_cast<int64_t>(i);
          field.needed = static_cast<uint32_t>(length);
        }
        continue;
      }
      if (length > longest) longest = static_cast<uint32_t>(length);
      // Read back with the reader's own routine and compared exactly, so every change the field
      // makes is counted.
      double back = read_number(reinterpret_cast<const unsigned char *>(text), length).value;
      if (back != x) {
        field.rounded++;
        double change = fabs(back - x);
        if (change > field.largest_change) field.largest_change = change;
        double relative = change / fabs(x);
        if (relative > field.largest_relative_change) field.largest_relative_change = relative;
      }
    }
    if (field.misfit_row != no_row) {
      /* A value that rounds up into one more digit: one decimal fewer. */
      if (!decimals_given && d > 0) {
        // The field is rebuilt on each retry, so the counts from the failed attempt are dropped.
        d--;
        continue;
      }
      return field;
    }
    field.width = width_given ? cap : longest;
    return field;
  }
}

// An asked width wins even over longer values, and a kept one stands only while the longest value
// fits. Otherwise the width is the longest value's length, clamped between 1 and max_text_width,
// so an all-missing column gets width 1.
uint32_t choose_text_width(const text_profile &profile, const field_request &request) {
  if (request.origin == field_origin::asked && request.width > 0)
    return static_cast<uint32_t>(request.width);
  if (request.origin == field_origin::kept && request.width > 0 &&
      profile.longest <= static_cast<uint32_t>(request.width))
    return static_cast<uint32_t>(request.width);
  if (profile.longest == 0) return 1;
  return profile.longest < max_text_width ? profile.longest : max_text_width;
}

// Only lengths strictly over width count, and a measuring problem is ignored here. The first long
// value's row and length, clamped to 32 bits, are kept.
void long_texts::add(const text_ref *texts, size_t n, size_t first, text_encoding target,
                     uint32_t width) {
  for (size_t i = 0; i < n; i++) {
    if (texts[i].source == text_source::missing) continue;
    size_t length = measure_text(texts[i], target).length;
    if (length <= width) continue;
    if (first_row == no_row) {
      first_row = static_cast<int64_t>(first + i);
      first_length = static_cast<uint32_t>(length > UINT32_MAX ? UINT32_MAX : length);
    }
    count++;
  }
}

// Each level is measured once, on its first use (is_long: -1 unmeasured, 0 fits, 1 long). Counts
// are of rows, and bad codes are skipped. Because rows are walked in order, the first long use met
// is the earliest long row.
long_texts long_codes(const int32_t *codes, size_t count, const text_ref *levels,
                      size_t level_count, text_encoding target, uint32_t width) {
  std::vector<int8_t> is_long(level_count, -1);
  long_texts out;
  for (size_t i = 0; i < count; i++) {
    int32_t code = codes[i];
    if (is_missing_integer(code) || code < 1 || static_cast<size_t>(code) > level_count) continue;
    size_t level = static_cast<size_t>(code - 1);
    if (is_long[level] < 0) {
      long_texts one;
      one.add(&levels[level], 1, 0, target, width);
      is_long[level] = one.count > 0 ? 1 : 0;
      if (one.count > 0 && out.first_row == no_row) {
        out.first_row = static_cast<int64_t>(i);
        out.first_length = one.first_length;
      }
    }
    if (is_long[level] > 0) out.count++;
  }
  return out;
}

bool is_binary_type(char type) {
  switch (type) {
    case 'I':
    case '+':
    case 'O':
    case 'B':
    case 'Y':
    case 'T':
    case '@': return true;
    default: return false;
  }
}

// Any other type gives 8, so the width means something only for a type is_binary_type accepts.
uint32_t binary_width(char type) {
  return type == 'I' || type == '+' ? binary_integer_width : binary_double_width;
}

namespace {

/* The value each layout stores as eight (or four) spaces. */
constexpr int32_t blank_int32 = 0x20202020;
// Every byte is 0x20, a space, so the byte order makes no difference.
constexpr int64_t blank_int64 = 0x2020202020202020;

// The bits are compared, not the value, because the field stores the bits.
bool is_blank_double(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits == static_cast<uint64_t>(blank_int64);
}

}  // namespace

// NA is skipped, since it is written as spaces. Only the first misfit is kept, while NaN, rounding
// and lost milliseconds are counted over every row.
binary_field profile_binary(char type, const double *reals, const int32_t *integers, size_t count) {
  binary_field out;
  auto misfit = [&](size_t row, binary_misfit why) {
    if (out.misfit_row == no_row) {
      out.misfit_row = static_cast<int64_t>(row);
      out.misfit = why;
    }
  };
  for (size_t i = 0; i < count; i++) {
    if (reals == nullptr) {
      int32_t v = integers[i];
      if (is_missing_integer(v)) continue;
      /* Every 32-bit integer is exact as a double and in ten-thousandths. */
      if ((type == 'I' || type == '+') && v == blank_int32) misfit(i, binary_misfit::blank_bits);
      continue;
    }
    double x = reals[i];
    if (is_missing_real(x)) continue;
    switch (type) {
      case 'O':
      case 'B':
        /* Doubles as they are, NaN and infinities too. */
        if (is_blank_double(x)) misfit(i, binary_misfit::blank_bits);
        break;
      case 'I':
      case '+':
        if (isnan(x)) {
          out.not_numbers++;
        } else if (isinf(x)) {
          misfit(i, binary_misfit::infinite);
        } else if (x != floor(x) || x < -2147483648.0 || x > 2147483647.0) {
          misfit(i, binary_misfit::not_integer);
        } else if (static_cast<int32_t>(x) == blank_int32) {
          misfit(i, binary_misfit::blank_bits);
        }
        break;
      case 'Y': {
        int64_t units;
        if (isnan(x)) {
          out.not_numbers++;
        } else if (isinf(x)) {
          misfit(i, binary_misfit::infinite);
        } else if (!currency_units(x, &units)) {
          misfit(i, binary_misfit::out_of_range);
        } else if (units == blank_int64) {
          misfit(i, binary_misfit::blank_bits);
        } else {
          // The stored bytes are read back: 1.23456 becomes 12346 units and reads back as 1.2346,
          // so it is counted with a change of about 0.00004.
          unsigned char field[binary_double_width];
          store_int64_le(units, field);
          double back = read_currency(field).value;
          if (back != x) {
            out.rounded++;
            double change = fabs(back - x);
            if (change > out.largest_change) out.largest_change = change;
            double relative = change / fabs(x);
            if (relative > out.largest_relative_change) out.largest_relative_change = relative;
          }
        }
        break;
      }
      // T and @ are both checked against the Julian layout: 0.0004 seconds after 1970-01-01 rounds
      // to day 2440588 and 0 ms, reads back as 0 and is counted.
      default: { /* T and @ */
        uint32_t day, ms;
        if (isnan(x)) {
          out.not_numbers++;
        } else if (isinf(x)) {
          misfit(i, binary_misfit::infinite);
        } else if (!julian_parts(x, &day, &ms)) {
          misfit(i, binary_misfit::date_range);
        } else if (seconds_of_julian(day, ms) != x) {
          out.milliseconds++;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace dbf
