/*
 * table_columns.cpp - chunks into R vectors.
 *
 * The per-row loops here are R's thread's whole share of a read, so they
 * stay plain: a copy for numbers, a conversion loop for integers, and for
 * text one SET_STRING_ELT per row from a table of strings indexed by the
 * chunk's ids. Nothing here allocates through C++ while unwind-protected
 * code runs; the converter's buffer is sized beforehand.
 */
#include "table_columns.h"

#include <math.h>
#include <string.h>

#include <R_ext/Riconv.h>

#include <algorithm>
#include <stdexcept>

#include "../dbf/values.h"
#include "column_memory.h"

// The parser's missing-integer marker must equal R's NA_INTEGER, so an int holding that marker
// reads as NA in R without any translation.
static_assert(dbf::missing_integer == INT32_MIN, "R's missing integer is INT_MIN");

column_builder::column_builder(std::vector<int> kinds, std::vector<std::vector<int>> targets,
                               size_t workers, const char *encoding)
    : kinds_(std::move(kinds)), targets_(std::move(targets)) {
  // width_ is the most chunk columns any file has. With 2 workers and files of 3 and 5 columns,
  // width_ is 5 and there are 10 dictionaries.
  for (const std::vector<int> &t : targets_) width_ = std::max(width_, t.size());
  dictionaries_ = workers * width_;
  // A null encoding leaves text as native bytes. Encodings that dbf::encoding_named does not class
  // as other get no converter, and fill_text marks their bytes UTF-8 as they stand.
  bytes_ = encoding == nullptr;
  if (!bytes_ && dbf::encoding_named(encoding) == dbf::text_encoding::other) {
    converter_ = Riconv_open("UTF-8", encoding);
    /* iconv's failure is the handle (iconv_t) -1. */
    if (reinterpret_cast<intptr_t>(converter_) == -1) {
      converter_ = nullptr;
      throw std::runtime_error(std::string("cannot convert text from encoding ") + encoding);
    }
  }
  cpp11::unwind_protect([&] {
    // The single list keep_ holds the output columns at 0 to kinds_.size() - 1, then one
    // dictionary per worker and chunk column. Preserving it keeps every column and string
    // reachable between calls until the destructor releases it.
    keep_ = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(kinds_.size() + dictionaries_));
    R_PreserveObject(keep_);
  });
}

column_builder::~column_builder() {
  if (converter_ != nullptr) Riconv_close(converter_);
  if (keep_ != R_NilValue) R_ReleaseObject(keep_);
}

// Date and datetime kinds fall to the default and are stored as doubles. columns() adds their
// class at the end.
SEXP column_builder::new_column(int kind, R_xlen_t n) {
  switch (kind) {
    case kind_text: return allocate_column(STRSXP, n);
    case kind_integer: return allocate_column(INTSXP, n);
    case kind_logical: return allocate_column(LGLSXP, n);
    default: return allocate_column(REALSXP, n);
  }
}

// Clearing every slot first drops the old window's columns before any new one is allocated, so the
// collector can reclaim them during these allocations.
void column_builder::new_window(R_xlen_t rows) {
  rows_ = rows;
  cpp11::unwind_protect([&] {
    for (size_t c = 0; c < kinds_.size(); c++)
      SET_VECTOR_ELT(keep_, static_cast<R_xlen_t>(c), R_NilValue);
    for (size_t c = 0; c < kinds_.size(); c++) {
      R_CheckUserInterrupt();
      SET_VECTOR_ELT(keep_, static_cast<R_xlen_t>(c), new_column(kinds_[c], rows));
    }
  });
}

// Text goes element by element through SET_STRING_ELT. Other kinds are memcpy'd, which is fine
// because `from` and `to` are distinct vectors here.
void column_builder::copy_rows(SEXP from, SEXP to, int kind, const row_move &move) {
  switch (kind) {
    case kind_text:
      for (R_xlen_t i = 0; i < move.rows; i++)
        SET_STRING_ELT(to, move.to + i, STRING_ELT(from, move.from + i));
      break;
    case kind_integer:
      memcpy(INTEGER(to) + move.to, INTEGER(from) + move.from,
             static_cast<size_t>(move.rows) * sizeof(int));
      break;
    case kind_logical:
      memcpy(LOGICAL(to) + move.to, LOGICAL(from) + move.from,
             static_cast<size_t>(move.rows) * sizeof(int));
      break;
    default:
      memcpy(REAL(to) + move.to, REAL(from) + move.from,
             static_cast<size_t>(move.rows) * sizeof(double));
      break;
  }
}

// Each column is replaced by a new vector of `rows` rows. Only the ranges in `moves` are carried
// over, and every other row is left unset for later fills.
void column_builder::resize(R_xlen_t rows, const std::vector<row_move> &moves) {
  cpp11::unwind_protect([&] {
    for (size_t c = 0; c < kinds_.size(); c++) {
      R_CheckUserInterrupt();
      SEXP old = VECTOR_ELT(keep_, static_cast<R_xlen_t>(c));
      // The new vector is protected because it is unreachable until it is stored in keep_.
      SEXP bigger = PROTECT(new_column(kinds_[c], rows));
      for (const row_move &move : moves)
        if (move.rows > 0) copy_rows(old, bigger, kinds_[c], move);
      SET_VECTOR_ELT(keep_, static_cast<R_xlen_t>(c), bigger);
      UNPROTECT(1);
    }
  });
  rows_ = rows;
}

// The conversion covers all rows_ rows of the window, with NA_INTEGER becoming NA_REAL. Changing
// kinds_ makes later fills, new windows and columns() treat this column as double.
void column_builder::promote(size_t target) {
  cpp11::unwind_protect([&] {
    SEXP old = VECTOR_ELT(keep_, static_cast<R_xlen_t>(target));
    SEXP wider = allocate_column(REALSXP, rows_);
    const int *from = INTEGER(old);
    double *to = REAL(wider);
    for (R_xlen_t i = 0; i < rows_; i++) to[i] = from[i] == NA_INTEGER ? NA_REAL : from[i];
    SET_VECTOR_ELT(keep_, static_cast<R_xlen_t>(target), wider);
  });
  kinds_[target] = kind_double;
}

// Used by copy() for the output columns that the current file's chunk lacks. Each kind gets its
// own NA.
void column_builder::fill_missing(size_t c, R_xlen_t at, R_xlen_t rows) {
  SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(c));
  switch (kinds_[c]) {
    case kind_text:
      for (R_xlen_t i = 0; i < rows; i++) SET_STRING_ELT(column, at + i, NA_STRING);
      break;
    case kind_integer:
      std::fill(INTEGER(column) + at, INTEGER(column) + at + rows, NA_INTEGER);
      break;
    case kind_logical:
      std::fill(LOGICAL(column) + at, LOGICAL(column) + at + rows, NA_LOGICAL);
      break;
    default: std::fill(REAL(column) + at, REAL(column) + at + rows, NA_REAL); break;
  }
}

// Integer targets read the parsed doubles: NaN becomes NA_INTEGER, and any other value is
// truncated by the cast, so 42.0 gives 42. Logicals copy the parser's int codes. Double, date and
// datetime copy the doubles as they are.
void column_builder::fill_values(const dbf::parsed_column &parsed, size_t target, uint32_t from,
                                 R_xlen_t rows, R_xlen_t at) {
  SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(target));
  switch (kinds_[target]) {
    case kind_integer: {
      int *to = INTEGER(column) + at;
      const double *values = parsed.numbers.data() + from;
      for (R_xlen_t i = 0; i < rows; i++)
        to[i] = isnan(values[i]) ? NA_INTEGER : static_cast<int>(values[i]);
      break;
    }
    case kind_logical:
      memcpy(LOGICAL(column) + at, parsed.codes.data() + from,
             static_cast<size_t>(rows) * sizeof(int));
      break;
    default:
      memcpy(REAL(column) + at, parsed.numbers.data() + from,
             static_cast<size_t>(rows) * sizeof(double));
      break;
  }
}

// Dictionary d maps entry ids to CHARSXPs, and each row's code is an index into it. Id 0 is always
// NA. `needed` comes from the last entry's id, or is 1 when there are no entries.
bool column_builder::fill_text(size_t d, const dbf::parsed_column &parsed, bool new_entries,
                               size_t target, uint32_t from, R_xlen_t rows, R_xlen_t at) {
  R_xlen_t slot = static_cast<R_xlen_t>(kinds_.size() + d);
  size_t needed = parsed.entries.empty() ? 1 : parsed.entries.back().id + 1;
  if (converter_ != nullptr && new_entries) {
    size_t longest = 0;
    for (const dbf::text_entry &e : parsed.entries) longest = std::max<size_t>(longest, e.length);
    // One input byte can become up to four UTF-8 bytes, so a 10-byte longest entry gives a 44-byte
    // buffer.
    if (converted_.size() < 4 * longest + 4) converted_.resize(4 * longest + 4);
  }
  // SIZE_MAX means nothing was refused. Otherwise this holds the index of the entry iconv
  // rejected.
  size_t refused = SIZE_MAX;
  cpp11::unwind_protect([&] {
    SEXP strings = VECTOR_ELT(keep_, slot);
    if (new_entries &&
        (strings == R_NilValue || static_cast<size_t>(Rf_xlength(strings)) < needed)) {
      /* Grown in steps of a quarter, to what the entries need: a column of
       * distinct values restarts its dictionary every chunk. */
      R_xlen_t size = strings == R_NilValue ? 1024 : Rf_xlength(strings);
      while (static_cast<size_t>(size) < needed) size += size / 4 + 1024;
      // Growth example for 3000 needed entries from nothing: 1024 becomes 2304, then 3904.
      SEXP bigger = Rf_allocVector(STRSXP, size);
      SET_VECTOR_ELT(keep_, slot, bigger);
      // A restarted dictionary renumbers its ids, so the old strings are not copied over.
      if (strings != R_NilValue && !parsed.restarted)
        for (R_xlen_t i = 0; i < Rf_xlength(strings); i++)
          SET_STRING_ELT(bigger, i, STRING_ELT(strings, i));
      strings = bigger;
    }
    // This covers a piece with no new entries whose dictionary does not exist yet.
    if (strings == R_NilValue) {
      strings = Rf_allocVector(STRSXP, 1024);
      SET_VECTOR_ELT(keep_, slot, strings);
    }
    SET_STRING_ELT(strings, 0, NA_STRING);
    if (new_entries) {
      for (size_t e = 0; e < parsed.entries.size(); e++) {
        const dbf::text_entry &entry = parsed.entries[e];
        const char *bytes = parsed.pool.data() + entry.offset;
        SEXP value;
        if (bytes_) {
          value = Rf_mkCharLenCE(bytes, static_cast<int>(entry.length), CE_NATIVE);
        } else if (converter_ != nullptr) {
          const char *in = bytes;
          size_t in_left = entry.length;
          char *out = &converted_[0];
          size_t out_left = converted_.size();
          // Resetting clears any shift state left over from the previous entry.
          Riconv(converter_, nullptr, nullptr, nullptr, nullptr);
          // Returning from the lambda ends the protected block normally. The rows of this piece
          // are then left unfilled, and the caller reports the problem.
          if (Riconv(converter_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
            refused = e;
            return;
          }
          // The output length is the buffer size minus the space iconv left unused.
          value = Rf_mkCharLenCE(converted_.data(), static_cast<int>(converted_.size() - out_left),
                                 CE_UTF8);
        } else {
          value = Rf_mkCharLenCE(bytes, static_cast<int>(entry.length), CE_UTF8);
        }
        SET_STRING_ELT(strings, static_cast<R_xlen_t>(entry.id), value);
      }
    }
    SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(target));
    const SEXP *by_id = STRING_PTR_RO(strings);
    const int32_t *codes = parsed.codes.data() + from;
    for (R_xlen_t i = 0; i < rows; i++) SET_STRING_ELT(column, at + i, by_id[codes[i]]);
  });
  // entry.row counts from the chunk's start. copy() adds the chunk's first record and fills in the
  // column.
  if (refused == SIZE_MAX) return true;
  const dbf::text_entry &entry = parsed.entries[refused];
  bad_text.found = true;
  bad_text.record = entry.row;
  bad_text.bytes.assign(parsed.pool.data() + entry.offset, entry.length);
  return false;
}

// Each chunk column goes to targets_[event.file][c]. Only the piece with `from` 0 builds
// dictionary entries; later pieces of the same chunk reuse that dictionary.
bool column_builder::copy(const table_event &event, uint32_t from, R_xlen_t rows, R_xlen_t at) {
  if (rows <= 0) return true;
  const dbf::chunk &chunk = *event.chunk;
  const std::vector<int> &targets = targets_[event.file];
  std::vector<bool> present(kinds_.size(), false);
  for (size_t c = 0; c < chunk.columns.size(); c++) {
    const dbf::parsed_column &parsed = chunk.columns[c];
    size_t target = static_cast<size_t>(targets[c]);
    present[target] = true;
    // Promotion happens before the fill, so the fill writes doubles.
    if (kinds_[target] == kind_integer && !parsed.integral) promote(target);
    if (parsed.kind == dbf::value_storage::text) {
      // The dictionary is worker * width_ + c. With width_ 5, worker 1's column 2 uses dictionary
      // 7.
      if (!fill_text(event.worker * width_ + c, parsed, from == 0, target, from, rows, at)) {
        bad_text.column = c;
        bad_text.record += chunk.first_record;
        return false;
      }
    } else {
      fill_values(parsed, target, from, rows, at);
    }
  }
  // Any output column this file does not supply gets NA for these rows.
  cpp11::unwind_protect([&] {
    for (size_t c = 0; c < kinds_.size(); c++)
      if (!present[c]) fill_missing(c, at, rows);
  });
  return true;
}

// memmove is used because the source and destination ranges lie in the same vector and may
// overlap.
void column_builder::move_rows(R_xlen_t from, R_xlen_t to, R_xlen_t rows) {
  if (from == to || rows <= 0) return;
  cpp11::unwind_protect([&] {
    for (size_t c = 0; c < kinds_.size(); c++) {
      SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(c));
      switch (kinds_[c]) {
        case kind_text:
          for (R_xlen_t i = 0; i < rows; i++)
            SET_STRING_ELT(column, to + i, STRING_ELT(column, from + i));
          break;
        case kind_integer:
          memmove(INTEGER(column) + to, INTEGER(column) + from,
                  static_cast<size_t>(rows) * sizeof(int));
          break;
        case kind_logical:
          memmove(LOGICAL(column) + to, LOGICAL(column) + from,
                  static_cast<size_t>(rows) * sizeof(int));
          break;
        default:
          memmove(REAL(column) + to, REAL(column) + from,
                  static_cast<size_t>(rows) * sizeof(double));
          break;
      }
    }
  });
}

SEXP column_builder::columns(R_xlen_t rows) {
  return cpp11::unwind_protect([&] {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(kinds_.size())));
    SEXP date = PROTECT(Rf_mkString("Date"));
    SEXP datetime = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(datetime, 0, Rf_mkChar("POSIXct"));
    SET_STRING_ELT(datetime, 1, Rf_mkChar("POSIXt"));
    SEXP utc = PROTECT(Rf_mkString("UTC"));
    SEXP tzone = Rf_install("tzone");
    for (size_t c = 0; c < kinds_.size(); c++) {
      SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(c));
      // When `rows` differs from the window length, Rf_xlengthgets gives a vector of that length,
      // and that vector is what goes into the list.
      if (rows != rows_) column = Rf_xlengthgets(column, rows);
      SET_VECTOR_ELT(out, static_cast<R_xlen_t>(c), column);
      /* Here, while the column has no other reference: in R the class
       * would cost a copy of it. */
      if (kinds_[c] == kind_date) Rf_setAttrib(column, R_ClassSymbol, date);
      if (kinds_[c] == kind_datetime) {
        Rf_setAttrib(column, R_ClassSymbol, datetime);
        Rf_setAttrib(column, tzone, utc);
      }
    }
    // Four objects are protected here: out, date, datetime and utc.
    UNPROTECT(4);
    return out;
  });
}
