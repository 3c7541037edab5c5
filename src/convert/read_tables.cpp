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

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../dbf/field_reading.h"
#include "../dbf/formatted.h"
#include "../dbf/values.h"
#include "r_routines.h"
#include "table_columns.h"
#include "table_reading.h"

namespace {

/* How often R's thread looks for an interrupt while it waits. */
constexpr int wait_ms = 50;

/* How often a read tells R how far it has come. */
constexpr int progress_ms = 200;

/* The most rows of a data frame: its row names are an R integer. */
constexpr uint64_t row_limit = 2147483647;

const char *failure_kind(read_failure failure) {
  switch (failure) {
    case read_failure::none: return "none";
    case read_failure::missing: return "missing";
    case read_failure::not_regular: return "not_regular";
    case read_failure::unreadable: return "unreadable";
    case read_failure::header: return "header";
    case read_failure::not_table: return "not_table";
    case read_failure::changed: return "changed";
    case read_failure::truncated: return "truncated";
    case read_failure::damaged: return "corrupt";
    case read_failure::size: return "size";
    case read_failure::encoding: return "encoding";
    case read_failure::memory: return "memory";
    case read_failure::stopped: return "stopped";
    case read_failure::argument: return "argument";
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

/* What went wrong, for R to raise: a kind, the message, the file (its
 * 1-based place among the read's files) and the first record affected
 * (1-based, NA when not known). */
SEXP failure_list(read_failure failure, const std::string &message, size_t file,
                  uint64_t record = UINT64_MAX) {
  return cpp11::unwind_protect([&] {
    SEXP kind = PROTECT(Rf_mkString(failure_kind(failure)));
    SEXP text = PROTECT(Rf_ScalarString(Rf_mkCharCE(message.c_str(), CE_NATIVE)));
    SEXP where = PROTECT(Rf_ScalarInteger(static_cast<int>(file + 1)));
    SEXP first =
        PROTECT(Rf_ScalarReal(record == UINT64_MAX ? NA_REAL : static_cast<double>(record) + 1));
    SEXP list = named_list({"failure", "message", "file", "record"}, {kind, text, where, first});
    UNPROTECT(4);
    return list;
  });
}

/* `agrees`: whether the code page agrees with the encoding asked for, or
 * NA_LOGICAL when none was. */
SEXP schema_list(const dbf::schema &table, int agrees, uint64_t most_records) {
  return cpp11::unwind_protect([&] {
    R_xlen_t n = static_cast<R_xlen_t>(table.fields.size());
    SEXP names = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP types = PROTECT(Rf_allocVector(STRSXP, n));
    SEXP lengths = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP decimals = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP kinds = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP notes = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP readable = PROTECT(Rf_allocVector(INTSXP, n));
    for (R_xlen_t i = 0; i < n; i++) {
      const dbf::field &f = table.fields[static_cast<size_t>(i)];
      INTEGER(kinds)[i] = static_cast<int>(dbf::default_reading(table, f).kind);
      INTEGER(notes)[i] = static_cast<int>(dbf::note_of(table, f));
      /* The kinds the field can be read as, a bit for each. */
      int mask = 0;
      for (int k = 0; k < dbf::column_kinds; k++) {
        dbf::field_reading reading;
        if (dbf::reading_as(table, f, static_cast<dbf::column_kind>(k), &reading)) mask |= 1 << k;
      }
      INTEGER(readable)[i] = mask;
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
    SEXP list =
        named_list({"version", "update", "records", "header_length", "record_length", "code_page",
                    "code_page_encoding", "code_page_agrees", "names", "types", "lengths",
                    "decimals", "most_records", "kinds", "notes", "readable"},
                   {PROTECT(Rf_ScalarInteger(table.version)), update,
                    PROTECT(Rf_ScalarReal(static_cast<double>(table.records))),
                    PROTECT(Rf_ScalarInteger(static_cast<int>(table.header_length))),
                    PROTECT(Rf_ScalarInteger(static_cast<int>(table.record_length))),
                    PROTECT(Rf_ScalarInteger(table.code_page)), page_name,
                    PROTECT(Rf_ScalarLogical(agrees)), names, types, lengths, decimals,
                    PROTECT(Rf_ScalarReal(
                        most_records == UINT64_MAX ? R_PosInf : static_cast<double>(most_records))),
                    kinds, notes, readable});
    UNPROTECT(16);
    return list;
  });
}

dbf::schema schema_from_header(const char *path, bool compressed, size_t file, SEXP *failure,
                               uint64_t *most_records = nullptr) {
  dbf::schema table;
  std::string message;
  read_failure why = read_failure::none;
  if (!read_table_header(path, compressed, &table, &message, &why, most_records))
    *failure = failure_list(why, message, file);
  return table;
}

SEXP file_reports(const std::vector<table_file> &files,
                  const std::vector<const file_report *> &reports) {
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
      auto number = [](uint64_t x) { return Rf_ScalarReal(static_cast<double>(x)); };
      SEXP one = named_list({"unused_bytes", "ended", "records", "data_records", "data_bytes",
                             "after_end", "cut_record", "partial", "unparsed"},
                            {PROTECT(number(r->unused_bytes)), PROTECT(Rf_ScalarLogical(r->ended)),
                             PROTECT(number(r->records)), PROTECT(number(r->data_records)),
                             PROTECT(number(r->data_bytes)), PROTECT(number(r->after_end)),
                             PROTECT(number(r->cut_record)), partial, unparsed});
      SET_VECTOR_ELT(list, f, one);
      UNPROTECT(9);
    }
    UNPROTECT(1);
    return list;
  });
}

/* What a read hands R: the columns, the rows from each file and the
 * columns' kinds (an integer column may have become double); for a chunk,
 * also the files found failed while it was read. */
SEXP table_list(SEXP columns, const std::vector<double> &rows, const std::vector<int> &kinds,
                SEXP failures = R_NilValue) {
  return cpp11::unwind_protect([&] {
    SEXP counts = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(rows.size())));
    std::copy(rows.begin(), rows.end(), REAL(counts));
    SEXP types = PROTECT(Rf_allocVector(INTSXP, static_cast<R_xlen_t>(kinds.size())));
    std::copy(kinds.begin(), kinds.end(), INTEGER(types));
    SEXP list =
        named_list({"columns", "rows", "kinds", "failures"}, {columns, counts, types, failures});
    UNPROTECT(2);
    return list;
  });
}

/* Calls R's progress function with the share done. */
void report_progress(SEXP progress, double share) {
  cpp11::unwind_protect([&] {
    SEXP call = PROTECT(Rf_lang2(progress, PROTECT(Rf_ScalarReal(share))));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(2);
  });
}

/* A count of rows from R: Inf (no limit) as the most there can be. */
uint64_t row_count(double rows) {
  if (!(rows < 1.8e19)) return UINT64_MAX;
  return rows > 0 ? static_cast<uint64_t>(rows) : 0;
}

/* What a read needs to know of its files: their headers again (checked
 * against what R planned from), the fields, and the rows wanted. A file
 * whose header cannot be read again, or is not the one planned from, keeps
 * its failure, which the pipeline reports in its turn without reading it. */
void plan_files(SEXP plan, std::vector<table_file> *files, table_settings *settings) {
  SEXP paths = list_element(plan, "paths");
  SEXP compressed = list_element(plan, "compressed");
  SEXP fields = list_element(plan, "fields");
  SEXP asked = list_element(plan, "asked");
  SEXP rows_wanted = list_element(plan, "rows_wanted");
  SEXP encoding = list_element(plan, "encoding");
  size_t n = static_cast<size_t>(Rf_xlength(paths));
  settings->encoding = encoding == R_NilValue ? dbf::text_encoding::bytes
                                              : dbf::encoding_named(CHAR(STRING_ELT(encoding, 0)));
  settings->encoding_name = encoding == R_NilValue ? "bytes" : CHAR(STRING_ELT(encoding, 0));
  settings->skip_deleted = Rf_asLogical(list_element(plan, "skip_deleted")) == TRUE;
  bool header_count = Rf_asLogical(list_element(plan, "header_count")) == TRUE;
  files->assign(n, table_file());
  for (size_t f = 0; f < n; f++) {
    table_file &file = (*files)[f];
    file.path = CHAR(STRING_ELT(paths, static_cast<R_xlen_t>(f)));
    file.compressed = LOGICAL(compressed)[f] != 0;
    file.rows_wanted = 0;
    file.header_count = header_count;
    file.failure = read_failure::none;
    if (!read_table_header(file.path.c_str(), file.compressed, &file.expected, &file.message,
                           &file.failure))
      continue;
    bool same =
        file.expected.records == static_cast<uint32_t>(REAL(list_element(plan, "records"))[f]) &&
        file.expected.record_length ==
            static_cast<uint32_t>(INTEGER(list_element(plan, "record_lengths"))[f]);
    SEXP chosen = VECTOR_ELT(fields, static_cast<R_xlen_t>(f));
    SEXP kinds = asked == R_NilValue ? R_NilValue : VECTOR_ELT(asked, static_cast<R_xlen_t>(f));
    bool readable = true;
    for (R_xlen_t i = 0; same && readable && i < Rf_xlength(chosen); i++) {
      int index = INTEGER(chosen)[i];
      same = index >= 0 && static_cast<size_t>(index) < file.expected.fields.size();
      if (!same) break;
      const dbf::field &field = file.expected.fields[static_cast<size_t>(index)];
      /* The kind asked for, or -1 for the field's own. R checked that the
       * field can be read so. */
      int kind = kinds == R_NilValue ? -1 : INTEGER(kinds)[i];
      dbf::field_reading reading = dbf::default_reading(file.expected, field);
      readable = kind < 0 || (kind < dbf::column_kinds &&
                              dbf::reading_as(file.expected, field,
                                              static_cast<dbf::column_kind>(kind), &reading));
      if (!readable) {
        file.message = formatted("Field '%s' of '%s' cannot be read as asked", field.name.c_str(),
                                 file.path.c_str());
        break;
      }
      file.fields.push_back(static_cast<uint32_t>(index));
      file.readings.push_back(reading);
    }
    if (!readable) {
      file.fields.clear();
      file.readings.clear();
      file.failure = read_failure::argument;
      continue;
    }
    if (!same) {
      file.fields.clear();
      file.readings.clear();
      file.failure = read_failure::changed;
      file.message =
          formatted("'%s' changed while it was being read: its header is not the one read first",
                    file.path.c_str());
      continue;
    }
    file.rows_wanted = row_count(REAL(rows_wanted)[f]);
  }
}

/* The files of a plan. */
struct planned_read {
  std::vector<table_file> files;
  table_settings settings;
};

planned_read planned_files(SEXP plan) {
  planned_read planned;
  plan_files(plan, &planned.files, &planned.settings);
  return planned;
}

/* How a file of a read failed, the first failure found standing: one the
 * workers report, or text that R's converter refused. */
struct file_failure {
  read_failure failure = read_failure::none;
  std::string message;
  uint64_t record = UINT64_MAX; /* the first record affected, where known */
  bool failed() const { return failure != read_failure::none; }
};

/* Every failure of a read, a list with an element per file: NULL, or the
 * failure as failure_list() gives it. */
SEXP failure_lists(const std::vector<file_failure> &failed) {
  R_xlen_t n = static_cast<R_xlen_t>(failed.size());
  cpp11::sexp out = cpp11::safe[Rf_allocVector](VECSXP, n);
  for (R_xlen_t f = 0; f < n; f++) {
    const file_failure &one = failed[static_cast<size_t>(f)];
    if (!one.failed()) continue;
    SEXP failure = failure_list(one.failure, one.message, static_cast<size_t>(f), one.record);
    SET_VECTOR_ELT(out, f, failure);
  }
  return out;
}

std::vector<std::vector<int>> plan_targets(SEXP plan) {
  SEXP targets = list_element(plan, "targets");
  std::vector<std::vector<int>> out;
  for (R_xlen_t f = 0; f < Rf_xlength(targets); f++) {
    SEXP t = VECTOR_ELT(targets, f);
    out.emplace_back(INTEGER(t), INTEGER(t) + Rf_xlength(t));
  }
  return out;
}

std::vector<int> plan_kinds(SEXP plan) {
  SEXP kinds = list_element(plan, "kinds");
  return std::vector<int>(INTEGER(kinds), INTEGER(kinds) + Rf_xlength(kinds));
}

const char *plan_encoding(SEXP plan) {
  SEXP encoding = list_element(plan, "encoding");
  return encoding == R_NilValue ? nullptr : CHAR(STRING_ELT(encoding, 0));
}

/* The rows a chunked read's caller takes at a time, which the readers may
 * keep ready while it works on the last ones; 0 when the plan says none. */
uint64_t plan_rows_ahead(SEXP plan) {
  double rows = Rf_asReal(list_element(plan, "chunk_size"));
  return R_FINITE(rows) && rows > 0 ? static_cast<uint64_t>(std::min(rows, 1e12)) : 0;
}

unsigned plan_threads(SEXP plan) {
  return static_cast<unsigned>(std::max(1, Rf_asInteger(list_element(plan, "threads"))));
}

/* The failure for text the converter refused. */
file_failure refused_text(const column_builder &builder, const table_file &file,
                          const table_settings &settings) {
  std::string shown;
  for (unsigned char b : builder.bad_text.bytes) {
    if (b >= 0x20 && b < 0x7F && b != '"')
      shown.push_back(static_cast<char>(b));
    else
      shown += formatted("<%02x>", b);
  }
  const dbf::field &f = file.expected.fields[file.fields[builder.bad_text.column]];
  file_failure failure;
  failure.failure = read_failure::encoding;
  failure.message =
      formatted("Field '%s' of '%s' holds text that is not valid %s in record %llu: \"%s\"",
                f.name.c_str(), file.path.c_str(), settings.encoding_name.c_str(),
                static_cast<unsigned long long>(builder.bad_text.record) + 1, shown.c_str());
  return failure;
}

/* The next event, looking for an interrupt while it waits. */
table_event next_event(table_pipeline *pipeline,
                       std::chrono::steady_clock::time_point *last_check) {
  for (;;) {
    table_event event;
    bool got = pipeline->next(&event, wait_ms);
    auto now = std::chrono::steady_clock::now();
    if (!got || now - *last_check > std::chrono::milliseconds(wait_ms)) {
      cpp11::check_user_interrupt();
      *last_check = now;
    }
    if (got) return event;
  }
}

/* A chunked read between calls: the pipeline runs on, bounded by its
 * chunks, while R works on the last chunk handed out. */
struct chunked_read {
  std::vector<table_file> files;
  table_settings settings;
  column_builder builder;
  table_pipeline pipeline;
  std::vector<R_xlen_t> filled;
  std::vector<R_xlen_t> expected; /* the rows each file is expected to give */
  std::vector<const file_report *> reports;
  std::vector<file_failure> failed;
  size_t files_done = 0;
  bool has_pending = false;
  table_event pending{table_event::file_done, 0, 0, nullptr, nullptr};
  uint32_t pending_from = 0;

  chunked_read(std::vector<table_file> f, table_settings s, std::vector<int> kinds,
               std::vector<std::vector<int>> targets, const char *encoding, unsigned threads,
               uint64_t rows_ahead)
      : files(std::move(f)),
        settings(std::move(s)),
        builder(std::move(kinds), std::move(targets), 1, encoding),
        pipeline(files, settings, threads, 1, rows_ahead),
        filled(files.size(), 0),
        expected(files.size(), 0),
        reports(files.size(), nullptr),
        failed(files.size()) {}
};

/* The rows of a whole read: one region of the window per file, as large
 * as the rows the file was expected to give (R's plan: exactly a DBF's,
 * a DBC's header count within what its stream can hold), and grown, the
 * later regions moved along, when a file gives more. */
struct table_window {
  std::vector<R_xlen_t> at, room, filled;
  std::vector<uint64_t> wanted; /* the most rows each file may give */
  R_xlen_t total = 0;
  double row_bytes;        /* of R's columns, per row */
  double memory_available; /* bytes, or Inf when not known */

  table_window(SEXP plan, const std::vector<table_file> &files)
      : at(files.size()), room(files.size()), filled(files.size(), 0), wanted(files.size()) {
    SEXP offsets = list_element(plan, "row_offsets");
    SEXP reserved = list_element(plan, "rows_reserved");
    for (size_t f = 0; f < files.size(); f++) {
      at[f] = static_cast<R_xlen_t>(REAL(offsets)[f]);
      room[f] = static_cast<R_xlen_t>(REAL(reserved)[f]);
      wanted[f] = files[f].rows_wanted;
      total = std::max(total, at[f] + room[f]);
    }
    row_bytes = Rf_asReal(list_element(plan, "row_bytes"));
    memory_available = Rf_asReal(list_element(plan, "memory_available"));
  }

  /* Of a chunk's rows, those the file may still give. */
  R_xlen_t rows_to_take(size_t f, uint32_t rows) const {
    uint64_t left = wanted[f] - static_cast<uint64_t>(filled[f]);
    return static_cast<R_xlen_t>(std::min<uint64_t>(rows, left));
  }

  /* Room for `needed` rows of file f: doubled at least, so that a file
   * whose header counts too few costs a few copies, not one per chunk.
   * The refusal's message when R or memory cannot hold it. */
  std::string grow(size_t f, R_xlen_t needed, const std::string &path, column_builder *builder) {
    uint64_t most = std::min<uint64_t>(wanted[f], row_limit);
    uint64_t bigger = std::max<uint64_t>(static_cast<uint64_t>(room[f]) * 2, 65536);
    uint64_t new_room = std::max<uint64_t>(static_cast<uint64_t>(needed), std::min(bigger, most));
    R_xlen_t delta = static_cast<R_xlen_t>(new_room) - room[f];
    R_xlen_t new_total = total + delta;
    if (static_cast<uint64_t>(new_total) > row_limit)
      return formatted(
          "'%s' holds more records than its header says, and the table would pass the %llu "
          "rows a data frame can hold: read it a chunk at a time (read_dbc_chunked(), "
          "read_dbf_chunked()) or fewer rows (`n_max`)",
          path.c_str(), static_cast<unsigned long long>(row_limit));
    double needs = (static_cast<double>(total) + static_cast<double>(new_total)) * row_bytes;
    if (needs > memory_available)
      return formatted(
          "'%s' holds more records than its header says, and room for them needs about %.1f GB "
          "of memory, more than the %.1f GB available: read fewer columns (`col_select`), fewer "
          "rows (`n_max`), or a chunk at a time (read_dbc_chunked(), read_dbf_chunked())",
          path.c_str(), needs / 1e9, memory_available / 1e9);
    std::vector<column_builder::row_move> moves;
    for (size_t g = 0; g < at.size(); g++) {
      bool after = at[g] > at[f];
      moves.push_back({at[g], after ? at[g] + delta : at[g], filled[g]});
      if (after) at[g] += delta;
    }
    builder->resize(new_total, moves);
    room[f] = static_cast<R_xlen_t>(new_room);
    total = new_total;
    return std::string();
  }
};

void finalize_chunked_read(SEXP pointer) {
  chunked_read *read = static_cast<chunked_read *>(R_ExternalPtrAddr(pointer));
  if (read == nullptr) return;
  R_ClearExternalPtr(pointer);
  delete read;
}

}  // namespace

extern "C" SEXP quillmere_read_headers(SEXP paths, SEXP compressed, SEXP encoding) {
  BEGIN_CPP11
  R_xlen_t n = Rf_xlength(paths);
  cpp11::sexp out = cpp11::safe[Rf_allocVector](VECSXP, n);
  for (R_xlen_t i = 0; i < n; i++) {
    const char *path = CHAR(STRING_ELT(paths, i));
    SEXP failure = R_NilValue;
    uint64_t most_records = UINT64_MAX;
    dbf::schema table = schema_from_header(path, LOGICAL(compressed)[i] != 0,
                                           static_cast<size_t>(i), &failure, &most_records);
    int agrees = encoding == R_NilValue
                     ? NA_LOGICAL
                     : dbf::code_page_agrees(table.code_page, CHAR(STRING_ELT(encoding, 0)));
    SET_VECTOR_ELT(out, i,
                   failure != R_NilValue ? failure : schema_list(table, agrees, most_records));
  }
  return out;
  END_CPP11
}

extern "C" SEXP quillmere_read_tables(SEXP plan) {
  BEGIN_CPP11
  planned_read planned = planned_files(plan);
  std::vector<table_file> &files = planned.files;
  const table_settings &settings = planned.settings;
  const size_t n = files.size();
  const unsigned threads = plan_threads(plan);
  table_window window(plan, files);
  std::vector<R_xlen_t> &offsets = window.at;
  std::vector<R_xlen_t> &filled = window.filled;

  column_builder builder(plan_kinds(plan), plan_targets(plan), threads, plan_encoding(plan));
  builder.new_window(window.total);
  std::vector<const file_report *> reports(n, nullptr);
  /* A failed file's rows are dropped, those already made too, and the
   * other files go on: R decides what the failures mean. */
  std::vector<file_failure> failed(n);

  /* Progress, when R asked for it: a function of the share of the rows
   * expected read so far, called a few times a second at most. */
  SEXP progress = list_element(plan, "progress");
  double expected_rows = static_cast<double>(window.total);
  double rows_done = 0;
  auto last_report = std::chrono::steady_clock::now();

  table_pipeline pipeline(files, settings, threads, threads);
  pipeline.start();
  auto last_check = std::chrono::steady_clock::now();
  for (size_t done = 0; done < n;) {
    table_event event = next_event(&pipeline, &last_check);
    size_t f = event.file;
    if (event.type == table_event::chunk_ready) {
      if (failed[f].failed()) {
        pipeline.recycle(event);
        continue;
      }
      R_xlen_t rows = window.rows_to_take(f, event.chunk->rows);
      if (filled[f] + rows > window.room[f]) {
        std::string refusal = window.grow(f, filled[f] + rows, files[f].path, &builder);
        if (!refusal.empty()) {
          pipeline.recycle(event);
          failed[f].failure = read_failure::memory;
          failed[f].message = refusal;
          filled[f] = 0;
          continue;
        }
      }
      bool copied = builder.copy(event, 0, rows, offsets[f] + filled[f]);
      filled[f] += rows;
      pipeline.recycle(event);
      if (!copied) {
        failed[f] = refused_text(builder, files[f], settings);
        filled[f] = 0;
        continue;
      }
      rows_done += static_cast<double>(rows);
      auto now = std::chrono::steady_clock::now();
      if (progress != R_NilValue && now - last_report > std::chrono::milliseconds(progress_ms)) {
        last_report = now;
        report_progress(progress, expected_rows > 0 ? std::min(1.0, rows_done / expected_rows) : 1);
      }
    } else {
      const file_report &report = *event.report;
      done++;
      if (!failed[f].failed() && report.failure != read_failure::none) {
        failed[f].failure = report.failure;
        failed[f].message = report.message;
        failed[f].record = report.record;
      }
      if (failed[f].failed())
        filled[f] = 0;
      else
        reports[f] = event.report;
    }
  }
  pipeline.stop();

  /* Files that gave fewer rows than reserved (deleted records skipped):
   * the rows of each file follow those of the files before. */
  R_xlen_t packed = 0;
  for (size_t f = 0; f < n; f++) {
    builder.move_rows(offsets[f], packed, filled[f]);
    packed += filled[f];
  }
  double n_max = Rf_asReal(list_element(plan, "n_max"));
  if (R_FINITE(n_max) && packed > static_cast<R_xlen_t>(n_max))
    packed = static_cast<R_xlen_t>(n_max);
  cpp11::sexp columns = builder.columns(packed);
  cpp11::sexp details = file_reports(files, reports);
  cpp11::sexp table =
      table_list(columns, std::vector<double>(filled.begin(), filled.end()), builder.kinds());
  cpp11::sexp failures = failure_lists(failed);
  return cpp11::unwind_protect([&] {
    return named_list({"table", "reports", "failures"}, {table, details, failures});
  });
  END_CPP11
}

extern "C" SEXP quillmere_open_chunked_read(SEXP plan) {
  BEGIN_CPP11
  planned_read planned = planned_files(plan);
  /* One reader, so that files come in order; the other threads parse. */
  std::unique_ptr<chunked_read> read(new chunked_read(
      std::move(planned.files), std::move(planned.settings), plan_kinds(plan), plan_targets(plan),
      plan_encoding(plan), plan_threads(plan), plan_rows_ahead(plan)));
  SEXP reserved = list_element(plan, "rows_reserved");
  for (size_t f = 0; f < read->files.size(); f++)
    read->expected[f] = static_cast<R_xlen_t>(REAL(reserved)[f]);
  cpp11::sexp pointer = cpp11::safe[R_MakeExternalPtr](read.get(), R_NilValue, R_NilValue);
  (void)read.release(); /* the pointer's finalizer owns it now */
  cpp11::safe[R_RegisterCFinalizerEx](pointer, finalize_chunked_read, TRUE);
  static_cast<chunked_read *>(R_ExternalPtrAddr(pointer))->pipeline.start();
  return pointer;
  END_CPP11
}

extern "C" SEXP quillmere_read_chunk(SEXP pointer, SEXP size) {
  BEGIN_CPP11
  chunked_read *read = static_cast<chunked_read *>(R_ExternalPtrAddr(pointer));
  if (read == nullptr) return R_NilValue;
  const R_xlen_t wanted = static_cast<R_xlen_t>(Rf_asReal(size));
  /* A window holds no more rows than the files are expected to give, and
   * is made only once there are rows for it: the call after the last rows
   * only collects the files' reports. A file that gives more than its
   * header said grows it. */
  R_xlen_t left = 0;
  for (size_t f = 0; f < read->files.size(); f++)
    left += std::max<R_xlen_t>(0, read->expected[f] - read->filled[f]);
  R_xlen_t capacity = 0;
  bool window_made = false;
  R_xlen_t placed = 0;
  std::vector<double> rows_from(read->files.size(), 0);
  /* The files found failed in this call. With one reader the files come
   * in order, so a failed file's rows in this window are its last ones:
   * they are dropped; those of earlier windows were handed out already. */
  std::vector<file_failure> failed_now(read->files.size());
  bool any_failed = false;
  auto fail = [&](size_t f, file_failure failure) {
    read->failed[f] = failure;
    failed_now[f] = std::move(failure);
    any_failed = true;
    placed -= static_cast<R_xlen_t>(rows_from[f]);
    rows_from[f] = 0;
  };
  auto last_check = std::chrono::steady_clock::now();
  while (placed < wanted && read->files_done < read->files.size()) {
    if (!read->has_pending) {
      table_event event = next_event(&read->pipeline, &last_check);
      size_t f = event.file;
      if (event.type == table_event::file_done) {
        read->files_done++;
        const file_report &report = *event.report;
        if (!read->failed[f].failed() && report.failure != read_failure::none) {
          file_failure failure;
          failure.failure = report.failure;
          failure.message = report.message;
          failure.record = report.record;
          fail(f, std::move(failure));
        }
        if (!read->failed[f].failed()) read->reports[f] = event.report;
        continue;
      }
      if (read->failed[f].failed()) {
        read->pipeline.recycle(event);
        continue;
      }
      read->pending = event;
      read->pending_from = 0;
      read->has_pending = true;
    }
    table_event &event = read->pending;
    size_t f = event.file;
    uint64_t left_in_file = read->files[f].rows_wanted - static_cast<uint64_t>(read->filled[f]);
    R_xlen_t available = static_cast<R_xlen_t>(
        std::min<uint64_t>(event.chunk->rows - read->pending_from, left_in_file));
    R_xlen_t rows = std::min<R_xlen_t>(available, wanted - placed);
    if (rows > 0 && placed + rows > capacity) {
      R_xlen_t enough = placed + rows;
      if (!window_made) {
        capacity = std::min(wanted, std::max(left, enough));
        read->builder.new_window(capacity);
        window_made = true;
      } else {
        capacity = std::min(wanted, std::max(capacity * 2, enough));
        read->builder.resize(capacity, {{0, 0, placed}});
      }
    }
    if (rows > 0 && !read->builder.copy(event, read->pending_from, rows, placed)) {
      fail(f, refused_text(read->builder, read->files[f], read->settings));
      read->pipeline.recycle(event);
      read->has_pending = false;
      continue;
    }
    read->pending_from += static_cast<uint32_t>(rows);
    read->filled[f] += rows;
    rows_from[f] += static_cast<double>(rows);
    placed += rows;
    if (rows == available) {
      read->pipeline.recycle(event);
      read->has_pending = false;
    }
  }
  if (placed == 0 && !any_failed) return R_NilValue;
  cpp11::sexp columns = placed == 0 ? R_NilValue : read->builder.columns(placed);
  cpp11::sexp failures = failure_lists(failed_now);
  return table_list(columns, rows_from, read->builder.kinds(), failures);
  END_CPP11
}

/* The warnings' material once a chunked read is over; then it is closed. */
extern "C" SEXP quillmere_close_chunked_read(SEXP pointer) {
  BEGIN_CPP11
  chunked_read *read = static_cast<chunked_read *>(R_ExternalPtrAddr(pointer));
  if (read == nullptr) return R_NilValue;
  read->pipeline.stop();
  cpp11::sexp details = file_reports(read->files, read->reports);
  finalize_chunked_read(pointer);
  return details;
  END_CPP11
}
