/*
 * record_formatter.cpp - column by column into a block of records.
 *
 * Missing values are blank fields, but for logicals, which take '?'.
 * Numbers are right-aligned, text left-aligned and padded with spaces,
 * dates YYYYMMDD, logicals one letter. The levels of coded text are
 * written once, when the formatter is made, and copied for each row.
 */
#include "record_formatter.h"

#include <math.h>
#include <string.h>

#include "binary_values.h"
#include "column_profile.h"
#include "dbf_format.h"
#include "value_format.h"
#include "values.h"

namespace dbf {

// Offsets start at 1, after the deletion flag, and each column begins where the widths before it
// end. Widths 10 and 5 give offsets 1 and 11 and a record length of 16.
record_formatter::record_formatter(std::vector<column_plan> columns, text_encoding target,
                                   bool cut_text)
    : target_(target), cut_text_(cut_text), record_length_(1) {
  columns_.reserve(columns.size());
  for (column_plan &plan : columns) {
    prepared_column c;
    c.offset = record_length_;
    record_length_ += plan.width;
    // Each level is encoded once into a scratch buffer of the field's width. pool holds the
    // results back to back, and whole notes for each level whether it fitted without cutting, so
    // rows later only copy bytes.
    if (plan.kind == value_kind::coded_text) {
      std::vector<unsigned char> buffer(plan.width);
      // The leading 0 lets level k span starts[k] to starts[k+1], which gives starts one entry
      // more than there are levels.
      c.starts.push_back(0);
      for (const text_ref &level : plan.levels) {
        bool whole = true;
        size_t n = encode_text(level, target_, buffer.data(), plan.width, &whole);
        c.pool.append(reinterpret_cast<const char *>(buffer.data()), n);
        c.whole.push_back(whole);
        c.starts.push_back(static_cast<uint32_t>(c.pool.size()));
      }
    }
    // Moved in only after its width and levels have been used above.
    c.plan = std::move(plan);
    columns_.push_back(std::move(c));
  }
}

// Only each record's first byte is set here; format_column fills the fields, and records lie
// record_length_ bytes apart.
void record_formatter::start_records(size_t count, unsigned char *records) const {
  for (size_t r = 0; r < count; r++) records[r * record_length_] = active_flag;
}

namespace {

/* Numbers and date-times into a binary field, missing ones as spaces; NaN
 * too, but where a double holds it. False at the first value that the
 * profile would have refused. */
bool format_binary(const column_plan &p, size_t first, size_t count, unsigned char *field,
                   size_t stride, size_t *fault_row) {
  // A plan without reals takes its values from integers, and missing is then missing_integer
  // rather than the real NA.
  const bool integers = p.reals == nullptr;
  for (size_t r = 0; r < count; r++, field += stride) {
    double x = integers ? 0 : p.reals[first + r];
    int32_t i = integers ? p.integers[first + r] : 0;
    bool missing = integers ? i == missing_integer : is_missing_real(x);
    // NaN keeps its bytes only in O and B fields, which hold doubles; in every other binary field
    // it is blank like NA.
    if (!missing && !integers && isnan(x) && p.type != 'O' && p.type != 'B') missing = true;
    if (missing) {
      memset(field, ' ', p.width);
      continue;
    }
    switch (p.type) {
      case 'I':
      case '+':
        // A double going into a 32-bit field must be whole and within the int32 range. 2.5 or 3e9
        // stops the column at its row.
        if (!integers && !(x >= -2147483648.0 && x <= 2147483647.0 && x == floor(x))) {
          *fault_row = r;
          return false;
        }
        store_int32_le(integers ? i : static_cast<int32_t>(x), field);
        break;
      case 'O':
      case 'B': store_double_le(integers ? i : x, field); break;
      case 'Y': {
        int64_t units;
        // currency_units decides whether the value can be stored as currency units; if it cannot,
        // the row is reported.
        if (!currency_units(integers ? i : x, &units)) {
          *fault_row = r;
          return false;
        }
        store_int64_le(units, field);
        break;
      }
      // Every other binary type is written as a Julian day and milliseconds, from julian_parts.
      default: {
        uint32_t day, ms;
        if (!julian_parts(x, &day, &ms)) {
          *fault_row = r;
          return false;
        }
        store_julian(day, ms, field);
        break;
      }
    }
  }
  return true;
}

}  // namespace

// field starts at the column's offset in the first record and steps by the record length, so row r
// is written at records + r * record_length_ + offset. Values are taken from index first on, while
// fault_row is counted from the start of the block.
bool record_formatter::format_column(size_t column, size_t first, size_t count,
                                     const text_ref *texts, unsigned char *records,
                                     size_t *fault_row) const {
  const prepared_column &c = columns_[column];
  const column_plan &p = c.plan;
  const uint32_t width = p.width;
  const size_t stride = record_length_;
  unsigned char *field = records + c.offset;
  // The binary test comes before the kind, so every column with a binary field type is written by
  // format_binary, whatever its kind.
  if (is_binary_type(p.type)) return format_binary(p, first, count, field, stride, fault_row);
  switch (p.kind) {
    case value_kind::integer: {
      const int32_t *v = p.integers + first;
      for (size_t r = 0; r < count; r++, field += stride) {
        if (v[r] == missing_integer) {
          memset(field, ' ', width);
        } else if (!format_integer(v[r], width, p.decimals, field)) {
          *fault_row = r;
          return false;
        }
      }
      return true;
    }
    case value_kind::real: {
      const double *v = p.reals + first;
      for (size_t r = 0; r < count; r++, field += stride) {
        // isfinite also blanks NA, which is a NaN.
        if (!isfinite(v[r])) {
          memset(field, ' ', width); /* NA and NaN; the profile refused infinities */
        } else if (!format_number(v[r], width, p.decimals, field)) {
          *fault_row = r;
          return false;
        }
      }
      return true;
    }
    case value_kind::logical: {
      const int32_t *v = p.integers + first;
      for (size_t r = 0; r < count; r++, field += stride) {
        // The field is blanked first so that only its first byte carries the letter; any non-zero
        // value is written as 'T'.
        memset(field, ' ', width);
        /* '?' rather than a blank: the format's own mark, which every
         * reader takes for missing without a complaint. */
        field[0] = v[r] == missing_integer ? '?' : v[r] != 0 ? 'T' : 'F';
      }
      return true;
    }
    case value_kind::real_date: {
      const double *v = p.reals + first;
      for (size_t r = 0; r < count; r++, field += stride) {
        // NaN includes NA. floor puts a fractional day on the day it falls in: -0.5 gives day -1.
        if (isnan(v[r])) {
          memset(field, ' ', width);
        } else if (!date_in_range(v[r])) {
          *fault_row = r;
          return false;
        } else {
          format_date(static_cast<int64_t>(floor(v[r])), field);
        }
      }
      return true;
    }
    case value_kind::integer_date: {
      const int32_t *v = p.integers + first;
      for (size_t r = 0; r < count; r++, field += stride) {
        if (v[r] == missing_integer) {
          memset(field, ' ', width);
        } else if (v[r] < first_date || v[r] > last_date) {
          *fault_row = r;
          return false;
        } else {
          format_date(v[r], field);
        }
      }
      return true;
    }
    case value_kind::real_datetime:
      /* Only into T and @ fields, above. */
      *fault_row = 0;
      return false;
    case value_kind::coded_text: {
      const int32_t *v = p.integers + first;
      // starts holds one entry more than there are levels.
      const size_t levels = c.starts.size() - 1;
      for (size_t r = 0; r < count; r++, field += stride) {
        int32_t code = v[r];
        if (code == missing_integer) {
          memset(field, ' ', width);
          continue;
        }
        // Codes are 1-based, so 0, a negative code or a code above the number of levels is a
        // fault.
        if (code < 1 || static_cast<size_t>(code) > levels) {
          *fault_row = r;
          return false;
        }
        size_t level = static_cast<size_t>(code - 1);
        size_t n = c.starts[level + 1] - c.starts[level];
        // When cutting is allowed, the level's cut bytes from the constructor are written as they
        // are.
        if (!cut_text_ && !c.whole[level]) {
          *fault_row = r;
          return false;
        }
        memcpy(field, c.pool.data() + c.starts[level], n);
        // n never exceeds the width, since each level was encoded into a buffer of that width.
        memset(field + n, ' ', width - n);
      }
      return true;
    }
    case value_kind::text: {
      for (size_t r = 0; r < count; r++, field += stride) {
        bool whole = true;
        // Encoded straight into the field, at most width bytes; n is the count written, and the
        // rest is padded.
        size_t n = encode_text(texts[r], target_, field, width, &whole);
        if (!whole && !cut_text_) {
          *fault_row = r;
          return false;
        }
        memset(field + n, ' ', width - n);
      }
      return true;
    }
  }
  // Reached only by a kind none of the cases handle, which then writes nothing.
  return true;
}

}  // namespace dbf
