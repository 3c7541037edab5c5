/*
 * record_formatter.h - a table's columns written as DBF records, a block
 * of rows at a time.
 *
 * Each column is read through pointers into the caller's arrays (doubles,
 * 32-bit integers, or for text one reference per row that the caller
 * gathers for the block), and written column by column into the block's
 * records, so that one loop runs per column and kind. Fields were chosen
 * beforehand from profiles of the values (column_profile.h), so every
 * value fits its field; a value that does not is reported, never cut or
 * wrapped. Binary fields (column_profile.h) take their values' bytes.
 */
#ifndef QUILLMERE_DBF_RECORD_FORMATTER_H
#define QUILLMERE_DBF_RECORD_FORMATTER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "text_writing.h"

namespace dbf {

enum class value_kind : uint8_t {
  text,       /* one text_ref per row, gathered by the caller */
  coded_text, /* 1-based codes into levels */
  integer,
  real,
  logical,   /* 1, 0 or missing */
  real_date, /* days since 1970-01-01 */
  integer_date,
  real_datetime /* seconds since 1970-01-01 00:00 UTC */
};

struct column_plan {
  value_kind kind;
  char type; /* the field's type */
  uint32_t width;
  uint32_t decimals;
  const double *reals;          /* real, real_date, real_datetime */
  const int32_t *integers;      /* integer, logical, integer_date, coded_text */
  std::vector<text_ref> levels; /* coded_text */
};

class record_formatter {
 public:
  /* `cut_text`: text longer than its field is cut between characters
   * (the caller allowed it), else it is a fault. */
  record_formatter(std::vector<column_plan> columns, text_encoding target, bool cut_text);

  uint32_t record_length() const { return record_length_; }
  size_t columns() const { return columns_.size(); }
  value_kind kind(size_t column) const { return columns_[column].plan.kind; }

  /* The deletion flags of `count` records. */
  void start_records(size_t count, unsigned char *records) const;

  /* Writes one column of rows [first, first + count) into `records` (count
   * whole records). `texts` holds the rows' text for a text column, else
   * is ignored. False, with the block's row in *fault_row, when a value
   * does not fit its field. */
  bool format_column(size_t column, size_t first, size_t count, const text_ref *texts,
                     unsigned char *records, size_t *fault_row) const;

 private:
  struct prepared_column {
    column_plan plan;
    uint32_t offset;
    std::string pool;             /* coded_text: each level as written */
    std::vector<uint32_t> starts; /* per level, into pool; one more at the end */
    std::vector<bool> whole;      /* per level: nothing was cut to fit */
  };

  std::vector<prepared_column> columns_;
  text_encoding target_;
  bool cut_text_;
  uint32_t record_length_;
};

}  // namespace dbf

#endif
