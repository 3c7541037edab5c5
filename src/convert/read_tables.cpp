/*
 * read_tables.cpp - the .Call routines that read DBF headers and tables
 * into R objects.
 *
 * R plans a read (files, fields, column types, rows) from the headers it
 * asks for here, then hands the plan back. The records are expanded and
 * parsed by worker threads (table_reading.h); this thread, R's, only
 * copies each chunk's numbers into the columns and makes a string for each
 * new distinct text value, so that making R objects for one chunk overlaps
 * with decoding and parsing the next. R objects are made here only.
 *
 * Every call into R that may jump (an allocation, an interrupt) goes
 * through cpp11's unwind protection: the jump becomes a C++ exception, the
 * pipeline's destructor stops and joins the workers and every buffer is
 * released, and R's jump then continues. Code run under unwind protection
 * creates no object with a destructor.
 */
#include "cpp11_glue.h"

#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <R_ext/Riconv.h>
#include <Rinternals.h>

#include <chrono>
#include <string>
#include <vector>

#include "../dbf/formatted.h"
#include "../dbf/values.h"
#include "r_routines.h"
#include "table_reading.h"

namespace {

static_assert(dbf::missing_integer == INT32_MIN, "R's missing integer is INT_MIN");

/* How often R's thread looks for an interrupt while it waits. */
constexpr int wait_ms = 50;

/* Output column kinds, as the R side numbers them. */
enum output_kind { kind_text = 0, kind_integer = 1, kind_double = 2, kind_logical = 3, kind_date = 4 };

const char *failure_kind(read_failure failure) {
  switch (failure) {
    case read_failure::none: return "none";
    case read_failure::unreadable: return "unreadable";
    case read_failure::header: return "header";
    case read_failure::changed: return "changed";
    case read_failure::truncated: return "truncated";
    case read_failure::damaged: return "corrupt";
    case read_failure::encoding: return "encoding";
    case read_failure::stopped: return "stopped";
  }
  return "none";
}

SEXP list_element(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); i++)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

/* A named list built under unwind protection by the caller. */
SEXP named_list(const std::vector<const char *> &names, const std::vector<SEXP> &values) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(values.size())));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(names.size())));
  for (size_t i = 0; i < values.size(); i++) {
    SET_VECTOR_ELT(list, static_cast<R_xlen_t>(i), values[i]);
    SET_STRING_ELT(labels, static_cast<R_xlen_t>(i), Rf_mkCharCE(names[i], CE_UTF8));
  }
  Rf_setAttrib(list, R_NamesSymbol, labels);
  UNPROTECT(2);
  return list;
}

/* What went wrong, for R to raise: a kind, the message, and the file (its
 * 1-based place among the read's files). */
SEXP failure_list(read_failure failure, const std::string &message, size_t file) {
  return cpp11::unwind_protect([&] {
    SEXP kind = PROTECT(Rf_mkString(failure_kind(failure)));
    SEXP text = PROTECT(Rf_ScalarString(Rf_mkCharCE(message.c_str(), CE_NATIVE)));
    SEXP where = PROTECT(Rf_ScalarInteger(static_cast<int>(file + 1)));
    SEXP list = named_list({"failure", "message", "file"}, {kind, text, where});
    UNPROTECT(3);
    return list;
  });
}

SEXP schema_list(const dbf::schema &table) {
  return cpp11::unwind_protect([&] {
    R_xlen_t n = static_cast<R_xlen_t>(table.fields.size());
    SEXP names = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP types = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP lengths = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP decimals = PROTECT(Rf_allocVector(INTSXP, n));
    for (R_xlen_t i = 0; i < n; i++) {
      const dbf::field &f = table.fields[static_cast<size_t>(i)];
      SEXP name = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(f.name.size()));
      SET_VECTOR_ELT(names, i, name);
      if (!f.name.empty()) memcpy(RAW(name), f.name.data(), f.name.size());
      char type[2] = {f.type, '\0'};
      SET_STRING_ELT(types, i, Rf_mkChar(type));
      INTEGER(lengths)[i] = static_cast<int>(f.length);
      INTEGER(decimals)[i] = static_cast<int>(f.decimals);
    }
    SEXP update = PROTECT(Rf_allocVector(INTSXP, 3));
    for (int i = 0; i < 3; i++) INTEGER(update)[i] = table.update[i];
    const char *page = dbf::code_page_encoding(table.code_page);
    SEXP page_name = PROTECT(page == nullptr ? Rf_ScalarString(NA_STRING) : Rf_mkString(page));
    SEXP list = named_list(
        {"version", "update", "records", "header_length", "record_length", "code_page",
         "code_page_encoding", "names", "types", "lengths", "decimals"},
        {PROTECT(Rf_ScalarInteger(table.version)), update,
         PROTECT(Rf_ScalarReal(static_cast<double>(table.records))),
         PROTECT(Rf_ScalarInteger(static_cast<int>(table.header_length))),
         PROTECT(Rf_ScalarInteger(static_cast<int>(table.record_length))),
         PROTECT(Rf_ScalarInteger(table.code_page)), page_name, names, types, lengths, decimals});
    UNPROTECT(11);
    return list;
  });
}

/* One text dictionary on R's side: the string made for each id. */
struct r_dictionary {
  SEXP strings = R_NilValue; /* kept in the read's protected list */
  R_xlen_t slot = -1;         /* where */
};

/* R's view of one read: the columns being filled, and what it keeps
 * alive. Everything R allocates is reachable from `keep`. */
class table_assembly {
 public:
  table_assembly(SEXP plan, const std::vector<table_file> &files, unsigned workers)
      : files_(files), workers_(workers) {
    SEXP kinds = list_element(plan, "kinds");
    columns_ = static_cast<size_t>(Rf_xlength(kinds));
    kinds_.assign(INTEGER(kinds), INTEGER(kinds) + columns_);
    total_rows_ = static_cast<R_xlen_t>(Rf_asReal(list_element(plan, "total_rows")));
    SEXP offsets = list_element(plan, "row_offsets");
    SEXP targets = list_element(plan, "targets");
    for (size_t f = 0; f < files_.size(); f++) {
      offsets_.push_back(static_cast<R_xlen_t>(REAL(offsets)[f]));
      SEXP t = VECTOR_ELT(targets, static_cast<R_xlen_t>(f));
      targets_.emplace_back(INTEGER(t), INTEGER(t) + Rf_xlength(t));
    }
    filled_.assign(files_.size(), 0);
    for (size_t f = 0; f < files_.size(); f++) width_ = std::max(width_, files_[f].fields.size());
    dictionaries_.resize(workers_ * width_);
    SEXP encoding = list_element(plan, "encoding");
    bytes_ = encoding == R_NilValue;
    if (!bytes_) encoding_ = CHAR(STRING_ELT(encoding, 0));
  }

  ~table_assembly() {
    if (converter_ != nullptr) Riconv_close(converter_);
    if (keep_ != R_NilValue) R_ReleaseObject(keep_);
  }

  table_assembly(const table_assembly &) = delete;
  table_assembly &operator=(const table_assembly &) = delete;

  /* Allocates the columns, every value missing to begin with. */
  void allocate(dbf::text_encoding encoding) {
    text_encoding_ = encoding;
    if (encoding == dbf::text_encoding::other) {
      converter_ = Riconv_open("UTF-8", encoding_.c_str());
      if (converter_ == reinterpret_cast<void *>(-1)) {
        converter_ = nullptr;
        throw std::runtime_error("cannot convert from encoding '" + encoding_ + "'");
      }
    }
    cpp11::unwind_protect([&] {
      keep_ = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(columns_ + dictionaries_.size()));
      R_PreserveObject(keep_);
      for (size_t c = 0; c < columns_; c++) SET_VECTOR_ELT(keep_, static_cast<R_xlen_t>(c), new_column(kinds_[c]));
    });
  }

  void take(const table_event &event) {
    const dbf::chunk &chunk = *event.chunk;
    size_t file = event.file;
    R_xlen_t limit = static_cast<R_xlen_t>(files_[file].rows_wanted) - filled_[file];
    R_xlen_t rows = std::min<R_xlen_t>(chunk.rows, limit);
    if (rows <= 0) return;
    R_xlen_t base = offsets_[file] + filled_[file];
    for (size_t c = 0; c < chunk.columns.size(); c++) {
      const dbf::parsed_column &parsed = chunk.columns[c];
      size_t target = static_cast<size_t>(targets_[file][c]);
      if (kinds_[target] == kind_integer && !parsed.integral) promote(target);
      if (parsed.kind == dbf::column_kind::text) {
        prepare_conversion(parsed);
        fill_text(event.worker * width_ + c, parsed, target, base, rows);
        if (bad_text_.found) {
          bad_text_.column = c;
          bad_text_.row += static_cast<uint32_t>(chunk.first_record);
          return;
        }
      } else {
        fill_values(parsed, target, base, rows);
      }
    }
    filled_[file] += rows;
  }

  /* Rows a file did not fill (fewer than reserved) stay missing; columns a
   * file does not have are missing for its rows. */
  void finish_file(size_t file) {
    std::vector<bool> present(columns_, false);
    for (int t : targets_[file]) present[static_cast<size_t>(t)] = true;
    R_xlen_t base = offsets_[file];
    R_xlen_t rows = filled_[file];
    cpp11::unwind_protect([&] {
      for (size_t c = 0; c < columns_; c++)
        if (!present[c]) fill_missing(c, base, rows);
    });
  }

  /* The columns, with the rows of all files packed together when some
   * files gave fewer rows than were reserved for them. */
  SEXP result(R_xlen_t n_max) {
    R_xlen_t packed = 0;
    bool gaps = false;
    for (size_t f = 0; f < files_.size(); f++) {
      if (offsets_[f] != packed) gaps = true;
      packed += filled_[f];
    }
    if (packed > n_max) packed = n_max;
    return cpp11::unwind_protect([&] {
      if (gaps) pack();
      SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(columns_)));
      for (size_t c = 0; c < columns_; c++) {
        SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(c));
        if (packed != total_rows_) column = Rf_xlengthgets(column, packed);
        SET_VECTOR_ELT(out, static_cast<R_xlen_t>(c), column);
      }
      SEXP rows = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(files_.size())));
      for (size_t f = 0; f < files_.size(); f++) REAL(rows)[f] = static_cast<double>(filled_[f]);
      SEXP kinds = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(columns_)));
      for (size_t c = 0; c < columns_; c++) INTEGER(kinds)[c] = kinds_[c];
      SEXP list = named_list({"columns", "rows", "kinds"}, {out, rows, kinds});
      UNPROTECT(3);
      return list;
    });
  }

 private:
  SEXP new_column(int kind) {
    SEXP column;
    R_xlen_t n = total_rows_;
    switch (kind) {
      case kind_text: return Rf_allocVector(STRSXP, n); /* filled with "" for now */
      case kind_integer:
        column = Rf_allocVector(INTSXP, n);
        std::fill(INTEGER(column), INTEGER(column) + n, NA_INTEGER);
        return column;
      case kind_logical:
        column = Rf_allocVector(LGLSXP, n);
        std::fill(LOGICAL(column), LOGICAL(column) + n, NA_LOGICAL);
        return column;
      default:
        column = Rf_allocVector(REALSXP, n);
        std::fill(REAL(column), REAL(column) + n, NA_REAL);
        return column;
    }
  }

  /* An integer column meets a value that only a double can hold. */
  void promote(size_t target) {
    cpp11::unwind_protect([&] {
      SEXP old = VECTOR_ELT(keep_, static_cast<R_xlen_t>(target));
      SEXP wider = Rf_allocVector(REALSXP, total_rows_);
      const int *from = INTEGER(old);
      double *to = REAL(wider);
      for (R_xlen_t i = 0; i < total_rows_; i++) to[i] = from[i] == NA_INTEGER ? NA_REAL : from[i];
      SET_VECTOR_ELT(keep_, static_cast<R_xlen_t>(target), wider);
    });
    kinds_[target] = kind_double;
  }

  void fill_missing(size_t c, R_xlen_t base, R_xlen_t rows) {
    SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(c));
    switch (kinds_[c]) {
      case kind_text:
        for (R_xlen_t i = 0; i < rows; i++) SET_STRING_ELT(column, base + i, NA_STRING);
        break;
      case kind_integer: std::fill(INTEGER(column) + base, INTEGER(column) + base + rows, NA_INTEGER); break;
      case kind_logical: std::fill(LOGICAL(column) + base, LOGICAL(column) + base + rows, NA_LOGICAL); break;
      default: std::fill(REAL(column) + base, REAL(column) + base + rows, NA_REAL); break;
    }
  }

  void fill_values(const dbf::parsed_column &parsed, size_t target, R_xlen_t base, R_xlen_t rows) {
    SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(target));
    switch (kinds_[target]) {
      case kind_integer: {
        int *to = INTEGER(column) + base;
        const double *from = parsed.numbers.data();
        for (R_xlen_t i = 0; i < rows; i++) to[i] = isnan(from[i]) ? NA_INTEGER : static_cast<int>(from[i]);
        break;
      }
      case kind_logical: memcpy(LOGICAL(column) + base, parsed.codes.data(), static_cast<size_t>(rows) * sizeof(int)); break;
      default: memcpy(REAL(column) + base, parsed.numbers.data(), static_cast<size_t>(rows) * sizeof(double)); break;
    }
  }

  /* Room for the converter's output, made before any unwind-protected
   * code runs (which must not allocate through C++). */
  void prepare_conversion(const dbf::parsed_column &parsed) {
    if (converter_ == nullptr) return;
    size_t longest = 0;
    for (const dbf::text_entry &e : parsed.entries) longest = std::max<size_t>(longest, e.length);
    if (converted_.size() < 4 * longest + 4) converted_.resize(4 * longest + 4);
  }

  void fill_text(size_t d, const dbf::parsed_column &parsed, size_t target, R_xlen_t base, R_xlen_t rows) {
    r_dictionary &dict = dictionaries_[d];
    if (dict.slot < 0) dict.slot = static_cast<R_xlen_t>(columns_ + d);
    size_t needed = parsed.entries.empty() ? 1 : parsed.entries.back().id + 1;
    bool bad_text = false;
    size_t bad_entry = 0;
    cpp11::unwind_protect([&] {
      SEXP strings = VECTOR_ELT(keep_, dict.slot);
      if (strings == R_NilValue || static_cast<size_t>(Rf_xlength(strings)) < needed) {
        /* Grown in steps of a quarter, to what the entries need: a column of
         * distinct values restarts its dictionary every chunk. */
        R_xlen_t size = strings == R_NilValue ? 1024 : Rf_xlength(strings);
        while (static_cast<size_t>(size) < needed) size += size / 4 + 1024;
        SEXP bigger = Rf_allocVector(STRSXP, size);
        SET_VECTOR_ELT(keep_, dict.slot, bigger);
        if (strings != R_NilValue && !parsed.restarted)
          for (R_xlen_t i = 0; i < Rf_xlength(strings); i++) SET_STRING_ELT(bigger, i, STRING_ELT(strings, i));
        strings = bigger;
      }
      SET_STRING_ELT(strings, 0, NA_STRING);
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
          Riconv(converter_, nullptr, nullptr, nullptr, nullptr);
          if (Riconv(converter_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
            bad_text = true;
            bad_entry = e;
            return;
          }
          value = Rf_mkCharLenCE(converted_.data(), static_cast<int>(converted_.size() - out_left), CE_UTF8);
        } else {
          value = Rf_mkCharLenCE(bytes, static_cast<int>(entry.length), CE_UTF8);
        }
        SET_STRING_ELT(strings, static_cast<R_xlen_t>(entry.id), value);
      }
      SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(target));
      const SEXP *by_id = STRING_PTR_RO(strings);
      const int32_t *codes = parsed.codes.data();
      for (R_xlen_t i = 0; i < rows; i++) SET_STRING_ELT(column, base + i, by_id[codes[i]]);
    });
    if (bad_text) {
      const dbf::text_entry &entry = parsed.entries[bad_entry];
      bad_text_ = {true, 0, entry.row, std::string(parsed.pool.data() + entry.offset, entry.length)};
    }
  }

  /* Moves every file's rows down to follow the rows of the files before. */
  void pack() {
    R_xlen_t to = 0;
    for (size_t f = 0; f < files_.size(); f++) {
      R_xlen_t from = offsets_[f];
      R_xlen_t rows = filled_[f];
      if (from != to) {
        for (size_t c = 0; c < columns_; c++) {
          SEXP column = VECTOR_ELT(keep_, static_cast<R_xlen_t>(c));
          switch (kinds_[c]) {
            case kind_text:
              for (R_xlen_t i = 0; i < rows; i++) SET_STRING_ELT(column, to + i, STRING_ELT(column, from + i));
              break;
            case kind_integer: memmove(INTEGER(column) + to, INTEGER(column) + from, static_cast<size_t>(rows) * sizeof(int)); break;
            case kind_logical: memmove(LOGICAL(column) + to, LOGICAL(column) + from, static_cast<size_t>(rows) * sizeof(int)); break;
            default: memmove(REAL(column) + to, REAL(column) + from, static_cast<size_t>(rows) * sizeof(double)); break;
          }
        }
      }
      to += rows;
    }
  }

 public:
  struct bad_text_info {
    bool found;
    size_t column;
    uint32_t row;
    std::string bytes;
  } bad_text_{false, 0, 0, std::string()};

  R_xlen_t filled(size_t file) const { return filled_[file]; }

 private:
  const std::vector<table_file> &files_;
  unsigned workers_;
  size_t columns_ = 0;
  size_t width_ = 0;
  std::vector<int> kinds_;
  R_xlen_t total_rows_ = 0;
  std::vector<R_xlen_t> offsets_;
  std::vector<std::vector<int>> targets_;
  std::vector<R_xlen_t> filled_;
  std::vector<r_dictionary> dictionaries_;
  SEXP keep_ = R_NilValue;
  bool bytes_ = false;
  std::string encoding_;
  dbf::text_encoding text_encoding_ = dbf::text_encoding::latin1;
  void *converter_ = nullptr;
  std::string converted_;
};

dbf::schema schema_from_header(const char *path, bool compressed, size_t file, SEXP *failure) {
  dbf::schema table;
  std::string message;
  read_failure why = read_failure::none;
  if (!read_table_header(path, compressed, &table, &message, &why)) *failure = failure_list(why, message, file);
  return table;
}

SEXP file_reports(const std::vector<table_file> &files, const std::vector<const file_report *> &reports) {
  return cpp11::unwind_protect([&] {
    R_xlen_t n = static_cast<R_xlen_t>(files.size());
    SEXP list = PROTECT(Rf_allocVector(VECSXP, n));
    for (R_xlen_t f = 0; f < n; f++) {
      const file_report *r = reports[static_cast<size_t>(f)];
      if (r == nullptr) continue;
      R_xlen_t columns = static_cast<R_xlen_t>(r->partial.size());
      SEXP partial = PROTECT(Rf_allocVector(REALSXP, columns));
      SEXP unparsed = PROTECT(Rf_allocVector(REALSXP, columns));
      for (R_xlen_t c = 0; c < columns; c++) {
        REAL(partial)[c] = static_cast<double>(r->partial[static_cast<size_t>(c)]);
        REAL(unparsed)[c] = static_cast<double>(r->unparsed[static_cast<size_t>(c)]);
      }
      SEXP one = named_list({"unused_bytes", "stream_goes_on", "trailing_status", "partial", "unparsed"},
                            {PROTECT(Rf_ScalarReal(static_cast<double>(r->unused_bytes))),
                             PROTECT(Rf_ScalarLogical(r->stream_goes_on)),
                             PROTECT(Rf_ScalarInteger(r->trailing_status)), partial, unparsed});
      SET_VECTOR_ELT(list, f, one);
      UNPROTECT(5);
    }
    UNPROTECT(1);
    return list;
  });
}

}  // namespace

extern "C" SEXP quillmere_read_headers(SEXP paths, SEXP compressed, SEXP encoding) {
  BEGIN_CPP11
  R_xlen_t n = Rf_xlength(paths);
  cpp11::sexp out = cpp11::safe[Rf_allocVector](VECSXP, n);
  for (R_xlen_t i = 0; i < n; i++) {
    const char *path = CHAR(STRING_ELT(paths, i));
    SEXP failure = R_NilValue;
    dbf::schema table = schema_from_header(path, LOGICAL(compressed)[i] != 0, static_cast<size_t>(i), &failure);
    SEXP header = failure != R_NilValue ? failure : schema_list(table);
    SET_VECTOR_ELT(out, i, header);
    if (failure == R_NilValue && encoding != R_NilValue) {
      bool agrees = dbf::code_page_agrees(table.code_page, CHAR(STRING_ELT(encoding, 0)));
      cpp11::unwind_protect([&] {
        SEXP names = Rf_getAttrib(header, R_NamesSymbol);
        SEXP longer = PROTECT(Rf_allocVector(VECSXP, Rf_xlength(header) + 1));
        SEXP labels = PROTECT(Rf_allocVector(STRSXP, Rf_xlength(header) + 1));
        for (R_xlen_t j = 0; j < Rf_xlength(header); j++) {
          SET_VECTOR_ELT(longer, j, VECTOR_ELT(header, j));
          SET_STRING_ELT(labels, j, STRING_ELT(names, j));
        }
        SET_VECTOR_ELT(longer, Rf_xlength(header), Rf_ScalarLogical(agrees));
        SET_STRING_ELT(labels, Rf_xlength(header), Rf_mkChar("code_page_agrees"));
        Rf_setAttrib(longer, R_NamesSymbol, labels);
        SET_VECTOR_ELT(out, i, longer);
        UNPROTECT(2);
      });
    }
  }
  return out;
  END_CPP11
}

extern "C" SEXP quillmere_read_tables(SEXP plan) {
  BEGIN_CPP11
  SEXP paths = list_element(plan, "paths");
  SEXP compressed = list_element(plan, "compressed");
  SEXP fields = list_element(plan, "fields");
  SEXP rows_wanted = list_element(plan, "rows_wanted");
  SEXP encoding = list_element(plan, "encoding");
  size_t n = static_cast<size_t>(Rf_xlength(paths));

  table_settings settings;
  settings.encoding = encoding == R_NilValue ? dbf::text_encoding::bytes
                                             : dbf::encoding_named(CHAR(STRING_ELT(encoding, 0)));
  settings.encoding_name = encoding == R_NilValue ? "bytes" : CHAR(STRING_ELT(encoding, 0));
  settings.skip_deleted = Rf_asLogical(list_element(plan, "skip_deleted")) == TRUE;
  unsigned threads = static_cast<unsigned>(std::max(1, Rf_asInteger(list_element(plan, "threads"))));

  std::vector<table_file> files(n);
  for (size_t f = 0; f < n; f++) {
    table_file &file = files[f];
    file.path = CHAR(STRING_ELT(paths, static_cast<R_xlen_t>(f)));
    file.compressed = LOGICAL(compressed)[f] != 0;
    SEXP failure = R_NilValue;
    file.expected = schema_from_header(file.path.c_str(), file.compressed, f, &failure);
    if (failure != R_NilValue) return failure;
    if (file.expected.records != static_cast<uint32_t>(REAL(list_element(plan, "records"))[f]) ||
        file.expected.record_length != static_cast<uint32_t>(INTEGER(list_element(plan, "record_lengths"))[f]))
      return failure_list(read_failure::changed,
                          formatted("'%s' changed while it was being read: its header is not the one read first",
                                    file.path.c_str()), f);
    SEXP chosen = VECTOR_ELT(fields, static_cast<R_xlen_t>(f));
    for (R_xlen_t i = 0; i < Rf_xlength(chosen); i++) {
      int index = INTEGER(chosen)[i];
      if (index < 0 || static_cast<size_t>(index) >= file.expected.fields.size())
        return failure_list(read_failure::changed,
                            formatted("'%s' changed while it was being read: its header is not the one read first",
                                      file.path.c_str()), f);
      file.fields.push_back(static_cast<uint32_t>(index));
    }
    file.rows_wanted = static_cast<uint64_t>(REAL(rows_wanted)[f]);
  }

  table_assembly assembly(plan, files, threads);
  assembly.allocate(settings.encoding);
  std::vector<const file_report *> reports(n, nullptr);
  const size_t expected_reports = files.size();

  table_pipeline pipeline(files, settings, threads);
  pipeline.start();
  size_t done = 0;
  auto last_check = std::chrono::steady_clock::now();
  while (done < expected_reports) {
    table_event event;
    bool got = pipeline.next(&event, wait_ms);
    auto now = std::chrono::steady_clock::now();
    if (!got || now - last_check > std::chrono::milliseconds(wait_ms)) {
      cpp11::check_user_interrupt();
      last_check = now;
    }
    if (!got) continue;
    if (event.type == table_event::chunk_ready) {
      assembly.take(event);
      pipeline.recycle(event);
      if (assembly.bad_text_.found) {
        pipeline.stop();
        const table_file &file = files[event.file];
        std::string shown;
        for (unsigned char b : assembly.bad_text_.bytes) {
          if (b >= 0x20 && b < 0x7F && b != '"') shown.push_back(static_cast<char>(b));
          else shown += formatted("<%02x>", b);
        }
        const dbf::field &f = file.expected.fields[file.fields[assembly.bad_text_.column]];
        return failure_list(read_failure::encoding,
                            formatted("Field '%s' of '%s' holds text that is not valid %s in record %llu: \"%s\"",
                                      f.name.c_str(), file.path.c_str(), settings.encoding_name.c_str(),
                                      static_cast<unsigned long long>(assembly.bad_text_.row) + 1,
                                      shown.c_str()), event.file);
      }
    } else {
      const file_report &report = *event.report;
      if (report.failure != read_failure::none) {
        pipeline.stop();
        return failure_list(report.failure, report.message, event.file);
      }
      assembly.finish_file(event.file);
      reports[event.file] = event.report;
      done++;
    }
  }
  pipeline.stop();
  double n_max = Rf_asReal(list_element(plan, "n_max"));
  R_xlen_t limit = R_FINITE(n_max) ? static_cast<R_xlen_t>(n_max) : R_XLEN_T_MAX;
  cpp11::sexp result = assembly.result(limit);
  cpp11::sexp details = file_reports(files, reports);
  return cpp11::unwind_protect([&] {
    SEXP list = named_list({"table", "reports"}, {result, details});
    return list;
  });
  END_CPP11
}
