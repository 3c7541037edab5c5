/*
 * record_parser.h - records into typed columns, a chunk at a time.
 *
 * A reader hands the parser whole records, a few thousand at a time, and
 * gets back one array per selected field: doubles for numbers and dates,
 * 0/1/missing for logicals, and for text a small integer per row that names
 * a distinct value. Text columns repeat few values (codes, dates, blanks),
 * so each column keeps a dictionary of the values it has seen: a value is
 * trimmed, hashed and looked up, and only a value not seen before is
 * converted to UTF-8 and handed over, once, as a new entry of the chunk.
 * Whoever turns chunks into the caller's objects makes one string per new
 * entry and reuses it for every row that names it.
 *
 * Dictionaries are bounded: when one could not take a whole chunk's new
 * values, it starts afresh before the chunk (the chunk says so), so memory
 * stays bounded by chunks, not by the table, and ids are never reused
 * within a chunk.
 */
#ifndef QUILLMERE_DBF_RECORD_PARSER_H
#define QUILLMERE_DBF_RECORD_PARSER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "field_reading.h"
#include "schema.h"
#include "text.h"
#include "values.h"

namespace dbf {

/* How a parsed column holds its values: text as ids into its dictionary,
 * logicals as codes, everything else (numbers, dates, date-times) as
 * doubles. */
enum class value_storage : uint8_t { text, number, logical, date };

value_storage storage_of(decoder how);

/* A value seen for the first time in its dictionary: its id, the first row
 * (within the chunk) that holds it, and its bytes in the chunk's pool:
 * UTF-8 for the encodings converted here, else the file's own bytes. */
struct text_entry {
  uint32_t id;
  uint32_t row;
  uint32_t offset;
  uint32_t length;
};

struct parsed_column {
  value_storage kind;
  std::vector<double> numbers; /* number and date: the value, or missing_real() */
  std::vector<int32_t> codes;  /* logical: 1, 0, missing_integer; text: the id, 0 if missing */
  std::vector<text_entry> entries;
  std::string pool;
  bool restarted;    /* text: the dictionary started afresh before this chunk */
  uint64_t fault;    /* text: the record whose text is invalid, or no_fault */
  bool integral;     /* number: every value fits an R integer or is NaN */
  uint64_t partial;  /* values followed by stray bytes */
  uint64_t unparsed; /* values that were no value at all */
};

constexpr uint64_t no_fault = UINT64_MAX;

struct chunk {
  uint64_t first_record;      /* of the records handed in, 0-based */
  uint32_t rows;              /* rows produced (deleted records may be skipped) */
  uint32_t records;           /* records consumed */
  bool every_record;          /* every record is a row */
  std::vector<uint32_t> kept; /* else the records that are */
  std::vector<parsed_column> columns;
  std::vector<unsigned char> raw; /* room for the records, for callers that want it */
};

/* Text that is not valid in its encoding. */
struct text_fault {
  size_t column;   /* index into the parser's columns */
  uint64_t record; /* 0-based, among the records handed in */
};

class record_parser {
 public:
  /* `fields`: the schema's field indices to read, in output order, each
   * read as `readings` says (as its type says where `readings` is short). */
  record_parser(const schema &table, const std::vector<uint32_t> &fields, text_encoding encoding,
                bool skip_deleted);
  record_parser(const schema &table, const std::vector<uint32_t> &fields,
                const std::vector<field_reading> &readings, text_encoding encoding,
                bool skip_deleted);

  /* Parses `count` records of `records` into `out`, reusing its storage.
   * False when a text value is not valid in the encoding (see fault()). */
  bool parse(const unsigned char *records, size_t count, chunk *out);

  /* The same in steps, so that columns can be parsed at once on several
   * threads: prepare() settles the chunk's rows, then parse_column() fills
   * one column, and calls for different columns may run concurrently (each
   * column has its own dictionary). Chunks go through prepare() in order,
   * and one chunk's columns are parsed before the next chunk's. False when
   * the column's text is not valid (its `fault` says where). */
  void prepare(const unsigned char *records, size_t count, chunk *out);
  bool parse_column(size_t column, const unsigned char *records, chunk *out);

  const text_fault &fault() const { return fault_; }
  size_t columns() const { return columns_.size(); }

  /* Forgets every dictionary, as for a new table. */
  void restart();

 private:
  /* Open addressing: a slot holds 16 bits of its value's hash, its
   * length, its first 8 bytes and its id, so that a probe for a value of
   * up to 8 bytes (most codes and dates) never leaves the slot, and a
   * longer one reads its bytes only on a likely match. A column whose
   * values hardly ever repeat (identifiers) is read without looking
   * anything up, every value a new entry, and tried again now and then. */
  struct slot {
    uint16_t tag = 0;
    uint16_t length = 0;
    uint32_t id = 0; /* 0: empty */
    uint64_t head = 0;
  };
  static_assert(sizeof(slot) == 16, "four slots to a cache line");

  struct dictionary {
    std::vector<slot> slots;
    std::vector<uint32_t> starts; /* per id - 1, into keys; one extra at the end */
    std::string keys;             /* the raw bytes of every entry */
    uint32_t entries = 0;
    uint64_t lookups = 0; /* in this generation */
    uint64_t hits = 0;
    bool fresh = true;          /* restarted and not yet reported */
    bool direct = false;        /* values too distinct to look up */
    uint32_t direct_chunks = 0; /* chunks read directly since the last try */
  };

  struct column_plan {
    uint32_t offset = 0;
    uint32_t length = 0;
    field_reading reading = {decoder::text, conversion::none, column_kind::text};
    value_storage kind = value_storage::text;
    dictionary words;
  };

  /* `end`: past the chunk's last record, how far a word may be read. */
  bool parse_text(column_plan *plan, const unsigned char *record, const unsigned char *end,
                  uint32_t row, parsed_column *out);
  void make_room(dictionary *words, size_t rows);
  void clear(dictionary *words);
  void grow(dictionary *words);

  std::vector<column_plan> columns_;
  /* Nothing below is written by parse_column(), which runs on several
   * threads at once: each call keeps what it needs in its own frame. */
  size_t record_length_;
  text_encoding encoding_;
  bool skip_deleted_;
  uint64_t records_seen_;
  text_fault fault_;
};

}  // namespace dbf

#endif
