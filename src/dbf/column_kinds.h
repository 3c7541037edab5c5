/*
 * column_kinds.h - the kinds of columns a table is read as and written
 * from, one list for the reader and the writer.
 *
 * A column's kind says what its values are; how R holds them (a double or
 * an integer vector of dates, text as strings or as codes into levels) is
 * the R side's business. R takes the names from here, in this order, and
 * numbers the kinds from 0 as they are numbered here.
 */
#ifndef QUILLMERE_DBF_COLUMN_KINDS_H
#define QUILLMERE_DBF_COLUMN_KINDS_H

#include <stddef.h>
#include <stdint.h>

namespace dbf {

enum class column_kind : uint8_t {
  text = 0,
  integer = 1,
  real = 2, /* R's double */
  logical = 3,
  date = 4,
  datetime = 5
};
constexpr int column_kinds = 6;

constexpr const char *column_kind_names[column_kinds] = {"text",    "integer", "double",
                                                         "logical", "date",    "datetime"};

}  // namespace dbf

#endif
