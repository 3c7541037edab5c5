/*
 * write_tables.cpp - the .Call routines that write a data frame's columns
 * as a DBF or DBC file.
 *
 * R prepares the columns (R/write.R): every column becomes a vector of one
 * of a few kinds, text the file's encoding cannot be converted to natively
 * becomes codes into levels already converted. Then two calls: the first
 * measures every column (column_profile.h) and chooses the fields, so that
 * R can warn about what writing changes and refuse what it cannot write
 * before any file exists; the second writes the header and the records.
 *
 * The records are formatted here, on R's thread, a block at a time (text
 * is reached through CHARSXPs, which only R's thread may touch), while the
 * output thread (table_writing.h) compresses or writes the block before.
 * The calls made here into R do not jump, except allocations and the
 * interrupt check, which go through cpp11's unwind protection: a jump
 * becomes a C++ exception, the output's destructor stops its thread and
 * discards the partial file, and R's jump then continues.
 */
#include "cpp11_glue.h"

#include <string.h>

#include <Rinternals.h>

#include <chrono>
#include <string>
#include <vector>

#include "../dbf/column_profile.h"
#include "../dbf/dbf_format.h"
#include "../dbf/formatted.h"
#include "../dbf/header_builder.h"
#include "../dbf/record_formatter.h"
#include "../dbf/text.h"
#include "../dbf/values.h"
#include "r_routines.h"
#include "table_writing.h"

namespace {

// Integer and logical columns pass their missing values straight through to the formatter, which
// reads INT32_MIN as the missing integer; this check keeps the two conventions from drifting
// apart.
static_assert(dbf::missing_integer == INT32_MIN, "R's missing integer is INT_MIN");

/* Column kinds, as R/write.R numbers them. */
enum write_kind {
  kind_text = 0,
  kind_integer = 1,
  kind_real = 2,
  kind_logical = 3,
  kind_real_date = 4,
  kind_integer_date = 5,
  kind_coded_text = 6,
  kind_real_datetime = 7
};

/* Rows measured between looks for an interrupt. */
constexpr size_t profile_rows = 65536;

/* How often R's thread looks for an interrupt while it waits. */
constexpr int wait_ms = 50;

// Finds an element of the request list by name with a linear scan of its names attribute,
// returning R_NilValue when no name matches. The request is expected to carry names.
SEXP list_element(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); i++)
    if (strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

// The name "bytes" asks for the text to be written as it stands; every other name goes to the
// library's encoding lookup.
dbf::text_encoding target_named(SEXP encoding) {
  std::string name = CHAR(STRING_ELT(encoding, 0));
  if (name == "bytes") return dbf::text_encoding::bytes;
  return dbf::encoding_named(name);
}

// Maps a CHARSXP's declared encoding to how its bytes are to be read. Only latin1 and bytes marks
// are told apart; native and UTF-8 strings both land on utf8.
dbf::text_source source_of(SEXP string) {
  switch (Rf_getCharCE(string)) {
    case CE_LATIN1: return dbf::text_source::latin1;
    case CE_BYTES: return dbf::text_source::bytes;
    /* Native strings are ASCII or UTF-8: R/write.R converts others first. */
    default: return dbf::text_source::utf8;
  }
}

/* Strings looked at ahead of the one being read: a column of distinct
 * values has each in its own place on R's heap, and waiting for each from
 * memory in turn would cost more than everything else done with it. */
constexpr size_t prefetch_distance = 16;

/* The text of `count` rows from `first` of a character vector. */
void gather_text(SEXP strings, size_t first, size_t count, dbf::text_ref *out) {
  // Points directly into the vector's element array, so the rows from `first` are read without any
  // allocation or R call that could jump.
  const SEXP *s = STRING_PTR_RO(strings) + first;
  for (size_t i = 0; i < count; i++) {
#if defined(__GNUC__)
    // Hints the CHARSXP sixteen places ahead into cache while this one is read. It is skipped near
    // the end so it never reaches past the rows asked for.
    if (i + prefetch_distance < count) __builtin_prefetch(s[i + prefetch_distance]);
#endif
    // NA_STRING becomes a reference with no bytes and the missing source, so the formatter can
    // tell a missing value from an empty string.
    if (s[i] == NA_STRING) {
      out[i] = {nullptr, 0, dbf::text_source::missing};
    } else {
      // Refers to R's own bytes and their length rather than copying them. The text_ref is valid
      // only while the string stays reachable from the protected request.
      out[i] = {reinterpret_cast<const unsigned char *>(CHAR(s[i])),
                static_cast<uint32_t>(LENGTH(s[i])), source_of(s[i])};
    }
  }
}

/* Levels: a character vector, or a list of raw vectors already in the
 * file's encoding. */
std::vector<dbf::text_ref> level_texts(SEXP levels) {
  // One reference per level, in level order, so a code k (1-based in R) selects element k-1
  // downstream.
  size_t n = static_cast<size_t>(Rf_xlength(levels));
  std::vector<dbf::text_ref> out(n);
  // Character levels keep their own encoding marks. Raw levels are already in the target encoding
  // and are tagged bytes, so they are written without conversion.
  if (TYPEOF(levels) == STRSXP) {
    gather_text(levels, 0, n, out.data());
  } else {
    for (size_t i = 0; i < n; i++) {
      SEXP bytes = VECTOR_ELT(levels, static_cast<R_xlen_t>(i));
      out[i] = {RAW(bytes), static_cast<uint32_t>(Rf_xlength(bytes)), dbf::text_source::bytes};
    }
  }
  return out;
}

/* The columns of a write, as R hands them over. */
struct column_inputs {
  SEXP columns;
  const int *kinds;
  SEXP levels;
  size_t count;
  size_t rows;
  dbf::text_encoding target;
  bool cut;

  // Pulls every part of the request by name once. The pointers and SEXPs stay valid for the whole
  // call because R holds the request.
  explicit column_inputs(SEXP request) {
    columns = list_element(request, "columns");
    kinds = INTEGER(list_element(request, "kinds"));
    levels = list_element(request, "levels");
    count = static_cast<size_t>(Rf_xlength(columns));
    // The row count arrives as a double, so counts above INT_MAX survive the trip from R.
    rows = static_cast<size_t>(Rf_asReal(list_element(request, "rows")));
    target = target_named(list_element(request, "encoding"));
    // Only TRUE asks for cutting; FALSE and NA both mean a long text faults its column.
    cut = Rf_asLogical(list_element(request, "cut")) == TRUE;
  }

  SEXP column(size_t c) const { return VECTOR_ELT(columns, static_cast<R_xlen_t>(c)); }
  const double *reals(size_t c) const { return REAL(column(c)); }
  const int32_t *integers(size_t c) const {
    SEXP x = column(c);
    // Logical vectors share the int storage of integer ones, so both read through the same pointer
    // type.
    return TYPEOF(x) == LGLSXP ? LOGICAL(x) : INTEGER(x);
  }
};

/* What the first call finds about one column. */
struct column_report {
  // These defaults stand for columns that were never measured because an earlier column faulted. R
  // reads the fault first.
  char type = 'C';
  uint32_t width = 1;
  uint32_t decimals = 0;
  double rounded = 0;
  double largest_change = 0;
  double largest_relative_change = 0;
  double not_numbers = 0;
  double blank = 0;
  double padded = 0;
  double cut = 0;
  double fractional = 0;
  double milliseconds = 0;
};

/* A value that cannot be written: the column and row (0-based), and what
 * the message needs. */
struct write_fault {
  // Only the first fault is kept. Each setter resets the whole struct first, so fields from
  // another kind of fault never linger.
  bool found = false;
  size_t column = 0;
  int64_t row = 0;
  const char *kind = "";
  double length = 0; /* too_long: the value's bytes; too_wide: its characters */
  double limit = 0;  /* the field's width */
  double code_point = 0;
  char type = 0; /* binary misfits: the field's type */
};

// Names the text problem for R's message; none maps to an empty kind.
const char *problem_kind(dbf::text_problem problem) {
  switch (problem) {
    case dbf::text_problem::invalid: return "invalid_text";
    case dbf::text_problem::unrepresentable: return "unrepresentable";
    case dbf::text_problem::unknown_bytes: return "unknown_bytes";
    case dbf::text_problem::none: break;
  }
  return "";
}

void text_fault(write_fault *fault, size_t column, const dbf::text_profile &profile) {
  *fault = write_fault();
  fault->found = true;
  fault->column = column;
  fault->row = profile.problem_row;
  fault->kind = problem_kind(profile.problem);
  fault->code_point = profile.code_point;
}

// Records the first text that does not fit `width`, with its length in bytes, for the "too_long"
// message.
void long_fault(write_fault *fault, size_t column, const dbf::long_texts &found, uint32_t width) {
  *fault = write_fault();
  fault->found = true;
  fault->column = column;
  fault->row = found.first_row;
  fault->kind = "too_long";
  fault->length = found.first_length;
  fault->limit = width;
}

class column_profiler {
 public:
  // refs_ is one reusable buffer of at most profile_rows references. With zero rows it stays empty
  // and the row loops never run.
  column_profiler(const column_inputs &in, SEXP request) : in_(in) {
    types_ = list_element(request, "types");
    widths_ = INTEGER(list_element(request, "widths"));
    decimals_ = INTEGER(list_element(request, "decimals"));
    origins_ = INTEGER(list_element(request, "origins"));
    refs_.resize(std::min(in_.rows, profile_rows));
  }

  /* Measures column `c`; false with `fault` set when a value cannot be
   * written. */
  bool profile(size_t c, column_report *report, write_fault *fault) {
    // A binary field type asked for in `types` decides the route before the column's kind does. An
    // NA type becomes 0, which is not a binary type.
    dbf::field_request request = request_for(c);
    SEXP asked_type = STRING_ELT(types_, static_cast<R_xlen_t>(c));
    char type = asked_type == NA_STRING ? 0 : CHAR(asked_type)[0];
    if (dbf::is_binary_type(type)) return profile_binary(c, type, request, report, fault);
    // Kinds not named below (the date kinds) are measured by profile_date.
    switch (in_.kinds[c]) {
      case kind_text: return profile_text(c, request, report, fault);
      case kind_coded_text: return profile_coded(c, request, report, fault);
      case kind_integer:
      case kind_real: return profile_number(c, type, request, report, fault);
      case kind_logical:
        report->type = 'L';
        report->width = 1;
        return true;
      default: return profile_date(c, report, fault);
    }
  }

 private:
  // NA width becomes 0 and NA decimals become -1, which leave the choice to choose_text_width or
  // choose_number_field.
  dbf::field_request request_for(size_t c) const {
    dbf::field_request r;
    r.origin = static_cast<dbf::field_origin>(origins_[c]);
    r.width = widths_[c] == NA_INTEGER ? 0 : widths_[c];
    r.decimals = decimals_[c] == NA_INTEGER ? -1 : decimals_[c];
    return r;
  }

  bool profile_text(size_t c, const dbf::field_request &request, column_report *report,
                    write_fault *fault) {
    SEXP strings = in_.column(c);
    dbf::text_profile profile;
    // Measures the column 65536 rows at a time, checking for an interrupt between batches. It
    // stops at the first batch with a text problem, since that row decides the fault.
    for (size_t first = 0; first < in_.rows; first += profile_rows) {
      size_t n = std::min(profile_rows, in_.rows - first);
      gather_text(strings, first, n, refs_.data());
      profile.add(refs_.data(), n, first, in_.target);
      if (profile.problem_row != dbf::no_row) break;
      cpp11::check_user_interrupt();
    }
    // The second pass runs only when some text exceeds the chosen width, for example the longest
    // is 14 bytes against a width of 10. It scans every row without stopping, so found.count
    // covers all cut texts for the report.
    return text_field(c, profile, request, report, fault, [&](uint32_t width) {
      dbf::long_texts found;
      for (size_t first = 0; first < in_.rows; first += profile_rows) {
        size_t n = std::min(profile_rows, in_.rows - first);
        gather_text(strings, first, n, refs_.data());
        found.add(refs_.data(), n, first, in_.target, width);
        cpp11::check_user_interrupt();
      }
      return found;
    });
  }

  bool profile_coded(size_t c, const dbf::field_request &request, column_report *report,
                     write_fault *fault) {
    std::vector<dbf::text_ref> levels =
        level_texts(VECTOR_ELT(in_.levels, static_cast<R_xlen_t>(c)));
    const int32_t *codes = in_.integers(c);
    // Codes are measured against the levels, so a level used by many rows is looked at through its
    // code rather than row by row.
    dbf::coded_profile profile =
        dbf::profile_codes(codes, in_.rows, levels.data(), levels.size(), in_.target);
    // A code that names no level faults the column as "bad_code".
    if (profile.bad_code_row != dbf::no_row) {
      *fault = write_fault();
      fault->found = true;
      fault->column = c;
      fault->row = profile.bad_code_row;
      fault->kind = "bad_code";
      return false;
    }
    return text_field(c, profile.text, request, report, fault, [&](uint32_t width) {
      return dbf::long_codes(codes, in_.rows, levels.data(), levels.size(), in_.target, width);
    });
  }

  /* A text field of the width its profile and the request give. Texts
   * longer than that (`find_long` lists them) are cut, or fault the
   * column when cutting was not asked for. */
  template <typename FindLong>
  bool text_field(size_t c, const dbf::text_profile &profile, const dbf::field_request &request,
                  column_report *report, write_fault *fault, FindLong find_long) {
    // An invalid or unrepresentable text faults the column before any width is chosen.
    if (profile.problem_row != dbf::no_row) {
      text_fault(fault, c, profile);
      return false;
    }
    uint32_t width = dbf::choose_text_width(profile, request);
    if (profile.longest > width) {
      dbf::long_texts found = find_long(width);
      if (!in_.cut) {
        long_fault(fault, c, found, width);
        return false;
      }
      // With cutting asked for, the count of texts to be cut goes back to R so it can warn about
      // them.
      report->cut = static_cast<double>(found.count);
    }
    report->type = 'C';
    report->width = width;
    report->blank = static_cast<double>(profile.blank);
    report->padded = static_cast<double>(profile.padded);
    return true;
  }

  bool profile_number(size_t c, char type, const dbf::field_request &request, column_report *report,
                      write_fault *fault) {
    // Exactly one of the two pointers is set; choose_number_field receives both and reads the
    // non-null one.
    bool real = in_.kinds[c] == kind_real;
    const double *reals = real ? in_.reals(c) : nullptr;
    const int32_t *integers = real ? nullptr : in_.integers(c);
    dbf::number_profile profile;
    for (size_t first = 0; first < in_.rows; first += profile_rows) {
      size_t n = std::min(profile_rows, in_.rows - first);
      if (real)
        profile.add_reals(reals + first, n, first);
      else
        profile.add_integers(integers + first, n);
      cpp11::check_user_interrupt();
    }
    // An infinite value cannot be written into a numeric field, so it faults the column before any
    // field is chosen.
    if (profile.first_infinite != dbf::no_row) {
      *fault = write_fault();
      fault->found = true;
      fault->column = c;
      fault->row = profile.first_infinite;
      fault->kind = "infinite";
      return false;
    }
    dbf::number_field field = dbf::choose_number_field(profile, request, reals, integers, in_.rows);
    if (field.misfit_row != dbf::no_row) {
      *fault = write_fault();
      fault->found = true;
      fault->column = c;
      fault->row = field.misfit_row;
      fault->kind = "too_wide";
      fault->length = field.needed;
      // The limit in the message is the width the caller asked for when there was one, else the
      // width chosen fields get.
      fault->limit = request.origin == dbf::field_origin::asked && request.width > 0
                         ? request.width
                         : dbf::chosen_numeric_width;
      return false;
    }
    // 'F' is kept only when asked for; every other numeric field is written as 'N'.
    report->type = type == 'F' ? 'F' : 'N';
    report->width = field.width;
    report->decimals = field.decimals;
    report->rounded = static_cast<double>(field.rounded);
    report->largest_change = field.largest_change;
    report->largest_relative_change = field.largest_relative_change;
    report->not_numbers = static_cast<double>(profile.not_numbers);
    return true;
  }

  /* Numbers and date-times into the binary field asked for (R checked the
   * type against the column's kind). */
  bool profile_binary(size_t c, char type, const dbf::field_request &request, column_report *report,
                      write_fault *fault) {
    // Integer columns go in as int32. Every other kind allowed here, date-times included, goes in
    // as doubles.
    bool integers = in_.kinds[c] == kind_integer;
    dbf::binary_field field = dbf::profile_binary(type, integers ? nullptr : in_.reals(c),
                                                  integers ? in_.integers(c) : nullptr, in_.rows);
    cpp11::check_user_interrupt();
    /* A field kept from the table's file gives way to one chosen anew when
     * the values no longer fit it. */
    if (field.misfit_row != dbf::no_row && request.origin == dbf::field_origin::kept &&
        in_.kinds[c] != kind_real_datetime)
      return profile_number(c, 'N', {dbf::field_origin::chosen, 0, -1}, report, fault);
    if (field.misfit_row != dbf::no_row) {
      *fault = write_fault();
      fault->found = true;
      fault->column = c;
      fault->row = field.misfit_row;
      fault->type = type;
      // Any misfit not named in the cases is reported as "blank_bits".
      switch (field.misfit) {
        case dbf::binary_misfit::infinite: fault->kind = "infinite"; break;
        case dbf::binary_misfit::not_integer: fault->kind = "not_integer"; break;
        case dbf::binary_misfit::out_of_range: fault->kind = "out_of_range"; break;
        case dbf::binary_misfit::date_range: fault->kind = "date_range"; break;
        default: fault->kind = "blank_bits"; break;
      }
      return false;
    }
    report->type = type;
    report->width = dbf::binary_width(type);
    /* Decimals are a hint for display: kept where asked or read, four for
     * currency otherwise. */
    report->decimals = request.origin != dbf::field_origin::chosen && request.decimals >= 0
                           ? static_cast<uint32_t>(request.decimals)
                       : type == 'Y' ? 4
                                     : 0;
    // Decimals are zeroed for every binary type except O, B and Y; an 'I' asked with 2 decimals is
    // written with 0.
    if (type != 'O' && type != 'B' && type != 'Y') report->decimals = 0;
    report->rounded = static_cast<double>(field.rounded);
    report->largest_change = field.largest_change;
    report->largest_relative_change = field.largest_relative_change;
    report->milliseconds = static_cast<double>(field.milliseconds);
    report->not_numbers = static_cast<double>(field.not_numbers);
    return true;
  }

  // The whole column is measured in one call, with no interrupt check in between.
  bool profile_date(size_t c, column_report *report, write_fault *fault) {
    dbf::date_profile profile;
    if (in_.kinds[c] == kind_real_date)
      profile.add_reals(in_.reals(c), in_.rows, 0);
    else
      profile.add_integers(in_.integers(c), in_.rows, 0);
    if (profile.first_out_of_range != dbf::no_row) {
      *fault = write_fault();
      fault->found = true;
      fault->column = c;
      fault->row = profile.first_out_of_range;
      fault->kind = "date_range";
      return false;
    }
    report->type = 'D';
    report->width = dbf::date_width;
    report->fractional = static_cast<double>(profile.fractional);
    return true;
  }

  const column_inputs &in_;
  SEXP types_;
  const int *widths_;
  const int *decimals_;
  const int *origins_;
  std::vector<dbf::text_ref> refs_;
};

/* A named list, made under unwind protection by the caller: plain arrays,
 * since nothing with a destructor may live where R can jump. */
template <size_t n>
SEXP named_list(const char *const (&names)[n], const SEXP (&values)[n]) {
  // The list is protected while its names are made, since Rf_mkChar can allocate. The values must
  // already be protected by the caller.
  SEXP list = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(n)));
  SEXP labels = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(n)));
  for (size_t i = 0; i < n; i++) {
    SET_VECTOR_ELT(list, static_cast<R_xlen_t>(i), values[i]);
    SET_STRING_ELT(labels, static_cast<R_xlen_t>(i), Rf_mkChar(names[i]));
  }
  Rf_setAttrib(list, R_NamesSymbol, labels);
  UNPROTECT(2);
  return list;
}

// Copies one double member of every report into a new real vector, e.g. &column_report::cut gives
// the cut counts column by column.
SEXP reals_of(const std::vector<column_report> &reports, double column_report::*member) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(reports.size())));
  for (size_t i = 0; i < reports.size(); i++) REAL(out)[i] = reports[i].*member;
  UNPROTECT(1);
  return out;
}

// Builds the result under cpp11's unwind protection, so an allocation failure becomes a C++
// exception rather than a jump past destructors.
SEXP profile_result(const std::vector<column_report> &reports, const write_fault &fault) {
  return cpp11::unwind_protect([&] {
    R_xlen_t n = static_cast<R_xlen_t>(reports.size());
    SEXP types = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP widths = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP decimals = PROTECT(Rf_allocVector(INTSXP, n));
    for (R_xlen_t i = 0; i < n; i++) {
      const column_report &r = reports[static_cast<size_t>(i)];
      char type[2] = {r.type, '\0'};
      SET_STRING_ELT(types, i, Rf_mkChar(type));
      INTEGER(widths)[i] = static_cast<int>(r.width);
      INTEGER(decimals)[i] = static_cast<int>(r.decimals);
    }
    SEXP fault_list = R_NilValue;
    if (fault.found) {
      char type[2] = {fault.type, '\0'};
      // The column and row become 1-based for R. The row is a double, so row numbers above INT_MAX
      // stay exact.
      fault_list =
          named_list({"column", "row", "kind", "length", "limit", "code_point", "type"},
                     {PROTECT(Rf_ScalarInteger(static_cast<int>(fault.column) + 1)),
                      PROTECT(Rf_ScalarReal(static_cast<double>(fault.row) + 1)),
                      PROTECT(Rf_mkString(fault.kind)), PROTECT(Rf_ScalarReal(fault.length)),
                      PROTECT(Rf_ScalarReal(fault.limit)), PROTECT(Rf_ScalarReal(fault.code_point)),
                      PROTECT(Rf_mkString(type))});
      // The seven scalars are now held by fault_list, which is protected on its own next; with no
      // fault it stays R_NilValue.
      UNPROTECT(7);
    }
    PROTECT(fault_list);
    SEXP list = named_list(
        {"types", "widths", "decimals", "rounded", "largest_change", "largest_relative_change",
         "not_numbers", "blank", "padded", "cut", "fractional", "milliseconds", "fault"},
        {types, widths, decimals, PROTECT(reals_of(reports, &column_report::rounded)),
         PROTECT(reals_of(reports, &column_report::largest_change)),
         PROTECT(reals_of(reports, &column_report::largest_relative_change)),
         PROTECT(reals_of(reports, &column_report::not_numbers)),
         PROTECT(reals_of(reports, &column_report::blank)),
         PROTECT(reals_of(reports, &column_report::padded)),
         PROTECT(reals_of(reports, &column_report::cut)),
         PROTECT(reals_of(reports, &column_report::fractional)),
         PROTECT(reals_of(reports, &column_report::milliseconds)), fault_list});
    // Thirteen protections: types, widths and decimals, the fault list, and the nine real vectors.
    UNPROTECT(13);
    return list;
  });
}

/* What went wrong, for R to raise as it stands: the kind, the message,
 * and the system's text (NA when none). */
SEXP write_failure(const char *kind, const std::string &message,
                   const std::string &system = std::string()) {
  // An empty system text becomes NA_character_ in the result, so R can tell "no system reason"
  // from an empty one.
  return cpp11::unwind_protect([&] {
    SEXP text = PROTECT(Rf_ScalarString(Rf_mkCharCE(message.c_str(), CE_NATIVE)));
    SEXP reason = PROTECT(
        Rf_ScalarString(system.empty() ? NA_STRING : Rf_mkCharCE(system.c_str(), CE_NATIVE)));
    SEXP list =
        named_list({"kind", "message", "system"}, {PROTECT(Rf_mkString(kind)), text, reason});
    UNPROTECT(3);
    return list;
  });
}

SEXP output_failure(const table_output &output) {
  return write_failure(output.kind(), output.message(), output.system_text());
}

// Any kind number not listed, kind_coded_text among them, maps to coded text.
dbf::value_kind value_kind_of(int kind) {
  switch (kind) {
    case kind_text: return dbf::value_kind::text;
    case kind_integer: return dbf::value_kind::integer;
    case kind_real: return dbf::value_kind::real;
    case kind_logical: return dbf::value_kind::logical;
    case kind_real_date: return dbf::value_kind::real_date;
    case kind_integer_date: return dbf::value_kind::integer_date;
    case kind_real_datetime: return dbf::value_kind::real_datetime;
    default: return dbf::value_kind::coded_text;
  }
}

std::string header_refusal_text(const dbf::header_result &result,
                                const std::vector<dbf::field_layout> &fields) {
  switch (result.refusal) {
    case dbf::header_refusal::too_many_fields:
      // Counts in the messages are the ones the header builder refused, shown 1-based where they
      // name a field.
      return formatted("A DBF file holds at most %u fields, not %u",
                       static_cast<unsigned>(dbf::max_fields),
                       static_cast<unsigned>(fields.size()));
    case dbf::header_refusal::record_too_long:
      return formatted("A DBF record holds at most %u bytes, but these fields take %llu",
                       static_cast<unsigned>(dbf::max_record_length),
                       static_cast<unsigned long long>(result.record_length));
    case dbf::header_refusal::bad_name:
      return formatted("Field %u has no name that a DBF header can hold",
                       static_cast<unsigned>(result.field + 1));
    case dbf::header_refusal::bad_width:
      return formatted("Field %u has a width or decimals that its type cannot have",
                       static_cast<unsigned>(result.field + 1));
    case dbf::header_refusal::bad_date: return "The date for the header is out of range";
    case dbf::header_refusal::none: break;
  }
  return std::string();
}

}  // namespace

// Measures columns in order and stops at the first that cannot be written. R then sees that
// column's fault, with later columns left at their defaults.
extern "C" SEXP quillmere_profile_columns(SEXP request) {
  BEGIN_CPP11
  column_inputs in(request);
  column_profiler profiler(in, request);
  std::vector<column_report> reports(in.count);
  write_fault fault;
  for (size_t c = 0; c < in.count; c++)
    if (!profiler.profile(c, &reports[c], &fault)) break;
  return profile_result(reports, fault);
  END_CPP11
}

extern "C" SEXP quillmere_write_table(SEXP request) {
  BEGIN_CPP11
  column_inputs in(request);
  SEXP types = list_element(request, "types");
  const int *widths = INTEGER(list_element(request, "widths"));
  const int *decimals = INTEGER(list_element(request, "decimals"));
  SEXP names = list_element(request, "names");
  const int *date = INTEGER(list_element(request, "date"));
  std::string path = CHAR(STRING_ELT(list_element(request, "path"), 0));
  bool compressed = Rf_asLogical(list_element(request, "compressed")) == TRUE;
  /* The code page of the encoding the text was written in, when it has one. */
  std::string code_page_of = CHAR(STRING_ELT(list_element(request, "code_page_of"), 0));
  // A zero byte is used when no encoding with a code page was named.
  unsigned char code_page = code_page_of.empty() ? 0 : dbf::code_page_byte(code_page_of);

  std::vector<dbf::field_layout> fields(in.count);
  std::vector<dbf::column_plan> plans(in.count);
  std::vector<size_t> text_columns;
  for (size_t c = 0; c < in.count; c++) {
    SEXP name = VECTOR_ELT(names, static_cast<R_xlen_t>(c));
    dbf::field_layout &f = fields[c];
    // Field names arrive as raw vectors already in the file's bytes, so they are copied without
    // conversion.
    f.name.assign(reinterpret_cast<const char *>(RAW(name)), static_cast<size_t>(Rf_xlength(name)));
    f.type = CHAR(STRING_ELT(types, static_cast<R_xlen_t>(c)))[0];
    f.length = static_cast<uint32_t>(widths[c]);
    f.decimals = static_cast<uint32_t>(decimals[c]);
    dbf::column_plan &p = plans[c];
    p.kind = value_kind_of(in.kinds[c]);
    p.type = f.type;
    p.width = f.length;
    p.decimals = f.decimals;
    p.reals = nullptr;
    p.integers = nullptr;
    // Text columns get no pointer here; their references are gathered block by block during
    // formatting. Coded text keeps its level references in the plan.
    switch (p.kind) {
      case dbf::value_kind::real:
      case dbf::value_kind::real_date:
      case dbf::value_kind::real_datetime: p.reals = in.reals(c); break;
      case dbf::value_kind::text: text_columns.push_back(c); break;
      case dbf::value_kind::coded_text:
        p.integers = in.integers(c);
        p.levels = level_texts(VECTOR_ELT(in.levels, static_cast<R_xlen_t>(c)));
        break;
      default: p.integers = in.integers(c); break;
    }
  }
  // The header's record count is 32 bits wide, so larger tables are refused before any file is
  // created.
  if (in.rows > UINT32_MAX)
    return write_failure("limit", "A DBF file holds at most 4294967295 records");
  std::vector<unsigned char> header;
  // The three integers R passes for the header's date.
  dbf::header_date when = {date[0], static_cast<unsigned>(date[1]), static_cast<unsigned>(date[2])};
  dbf::header_result built =
      dbf::build_header(fields, static_cast<uint32_t>(in.rows), when, code_page, &header);
  // Too many fields and too long a record follow from the data and are reported as limits. Any
  // other refusal means the earlier measuring let through a layout the header cannot hold.
  if (built.refusal != dbf::header_refusal::none)
    return write_failure(built.refusal == dbf::header_refusal::too_many_fields ||
                                 built.refusal == dbf::header_refusal::record_too_long
                             ? "limit"
                             : "internal",
                         header_refusal_text(built, fields));

  // The formatter takes the plans over, including the level references that point into R's
  // vectors.
  dbf::record_formatter formatter(std::move(plans), in.target, in.cut);
  const uint32_t record_length = formatter.record_length();
  const size_t per_block = records_per_block(record_length);
  // There is always at least one slot, so refs.data() is usable even for a table with no rows.
  std::vector<dbf::text_ref> refs(std::min(per_block, std::max<size_t>(in.rows, 1)));
  // One spare byte per block leaves room for the end byte after the last block's records.
  table_output output(per_block * record_length + 1);
  if (!output.open(path, header, compressed)) return output_failure(output);

  std::string fault;
  size_t first = 0;
  auto last_check = std::chrono::steady_clock::now();
  // The body runs at least once, so a table with no rows still sends one block holding only the
  // end byte.
  do {
    unsigned char *block;
    // Waits for a free block 50 ms at a time, checking for an interrupt between waits. An
    // interrupt throws, and the output's destructor then abandons the file.
    while ((block = output.take_block(wait_ms)) == nullptr) {
      if (output.failed()) break;
      cpp11::check_user_interrupt();
    }
    // A null block here means the output failed; its reason is read after the loop.
    if (block == nullptr) break;
    size_t n = std::min(per_block, in.rows - first);
    formatter.start_records(n, block);
    for (size_t c = 0; c < formatter.columns() && fault.empty(); c++) {
      if (formatter.kind(c) == dbf::value_kind::text)
        gather_text(in.column(c), first, n, refs.data());
      size_t row = 0;
      // On failure `row` is the offset within this block, so the file row is first + row, shown
      // 1-based.
      if (!formatter.format_column(c, first, n, refs.data(), block, &row)) {
        unsigned long long at = first + row;
        fault = formatted("Row %llu of column %u does not fit the field chosen for it", at + 1,
                          static_cast<unsigned>(c + 1));
      }
    }
    if (!fault.empty()) break;
    size_t bytes = n * record_length;
    first += n;
    // Only the block that completes the table carries the end byte; the earlier blocks hold whole
    // records only.
    if (first == in.rows) block[bytes++] = dbf::end_of_file;
    output.submit(bytes);
    auto now = std::chrono::steady_clock::now();
    // Blocks can go out faster than R needs polling, so the interrupt check is spaced at least
    // wait_ms apart.
    if (now - last_check > std::chrono::milliseconds(wait_ms)) {
      cpp11::check_user_interrupt();
      last_check = now;
    }
  } while (first < in.rows);

  // Abandoning stops the thread and discards the staged file before the failure goes back to R.
  if (!fault.empty()) {
    output.abandon();
    return write_failure("internal", fault);
  }
  // After a failure, this waits for the thread to finish so that its kind and message are final
  // before they are read.
  if (output.failed()) {
    while (!output.finish(wait_ms)) {
    }
    return output_failure(output);
  }
  while (!output.finish(wait_ms)) cpp11::check_user_interrupt();
  // Finishing can itself fail, for example when the staged file cannot be placed. That failure is
  // reported here.
  if (output.failed()) return output_failure(output);
  // NULL tells R the file is in place.
  return R_NilValue;
  END_CPP11
}
