/*
 * table_columns.h - R's columns, filled from parsed chunks on R's thread.
 *
 * A read fills a window of rows: the whole table at once, or one chunk of
 * a chunked read after another. Numbers and logicals are copied; text is
 * made once per new distinct value (a string per dictionary entry, kept for
 * the rows that name it) and set row by row. An integer column that meets a
 * value only a double can hold becomes double, for the rest of the read.
 *
 * Every R object is reachable from one preserved list, released by the
 * destructor; the methods that call R do so under cpp11's unwind
 * protection, so an R error or interrupt becomes a C++ exception.
 */
#ifndef QUILLMERE_CONVERT_TABLE_COLUMNS_H
#define QUILLMERE_CONVERT_TABLE_COLUMNS_H

#include "cpp11_glue.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <Rinternals.h>

#include "../dbf/record_parser.h"
#include "table_reading.h"

/* Output column kinds, as R/read.R numbers them (dbf::column_kind). */
enum output_kind {
  kind_text = static_cast<int>(dbf::column_kind::text),
  kind_integer = static_cast<int>(dbf::column_kind::integer),
  kind_double = static_cast<int>(dbf::column_kind::real),
  kind_logical = static_cast<int>(dbf::column_kind::logical),
  kind_date = static_cast<int>(dbf::column_kind::date),
  kind_datetime = static_cast<int>(dbf::column_kind::datetime)
};

class column_builder {
 public:
  /* `kinds` per output column; `targets[f][c]`: the output column of file
   * f's chunk column c; `encoding` null for bytes left as they are. */
  column_builder(std::vector<int> kinds, std::vector<std::vector<int>> targets, size_t workers,
                 const char *encoding);
  ~column_builder();

  column_builder(const column_builder &) = delete;
  column_builder &operator=(const column_builder &) = delete;

  /* Columns for `rows` rows, not yet set: every row a read hands out is
   * first filled (by copy() or the columns a file lacks), so the memory is
   * not written twice, and numbers' pages are only touched when filled.
   * An interrupt is seen between columns. */
  void new_window(R_xlen_t rows);

  /* Rows kept through a resize: [from, from + rows) of the old window go
   * to [to, to + rows) of the new. */
  struct row_move {
    R_xlen_t from;
    R_xlen_t to;
    R_xlen_t rows;
  };

  /* Makes the window `rows` long, keeping the rows that `moves` name. */
  void resize(R_xlen_t rows, const std::vector<row_move> &moves);

  /* Copies rows [from, from + rows) of the event's chunk to rows [at, at +
   * rows) of the window, the columns its file lacks missing there. `from`
   * 0 first: a chunk's new text values are made then. False when text
   * could not be converted (see bad_text). */
  bool copy(const table_event &event, uint32_t from, R_xlen_t rows, R_xlen_t at);

  /* Moves rows within the window (to pack files that gave fewer rows than
   * were reserved for them). */
  void move_rows(R_xlen_t from, R_xlen_t to, R_xlen_t rows);

  /* The window's columns cut to `rows`, as a list. */
  SEXP columns(R_xlen_t rows);

  const std::vector<int> &kinds() const { return kinds_; }

  /* Text that the encoding's converter refused: where, and its bytes. */
  struct text_problem {
    bool found = false;
    size_t column = 0;   /* the chunk's column */
    uint64_t record = 0; /* in its file, 0-based */
    std::string bytes;
  } bad_text;

 private:
  SEXP new_column(int kind, R_xlen_t rows);
  void copy_rows(SEXP from, SEXP to, int kind, const row_move &move);
  void promote(size_t target);
  void fill_missing(size_t column, R_xlen_t at, R_xlen_t rows);
  void fill_values(const dbf::parsed_column &parsed, size_t target, uint32_t from, R_xlen_t rows,
                   R_xlen_t at);
  bool fill_text(size_t dictionary, const dbf::parsed_column &parsed, bool new_entries,
                 size_t target, uint32_t from, R_xlen_t rows, R_xlen_t at);

  std::vector<int> kinds_;
  std::vector<std::vector<int>> targets_;
  size_t width_ = 0;        /* the most columns any file's chunks have */
  size_t dictionaries_ = 0; /* one per worker and chunk column */
  R_xlen_t rows_ = 0;
  SEXP keep_ = R_NilValue; /* columns, then dictionaries */
  bool bytes_ = false;
  void *converter_ = nullptr;
  std::string converted_;
};

#endif
