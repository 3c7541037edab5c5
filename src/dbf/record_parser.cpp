/*
 * record_parser.cpp - the per-row work of reading a table.
 *
 * One pass over each record per selected field: numbers, dates and
 * logicals become their values in place; text is trimmed and looked up in
 * its column's dictionary (open addressing, hashes kept beside the entries
 * so that a probe rarely touches the bytes), and converted only when new.
 */
#include "record_parser.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "binary_values.h"
#include "dbf_format.h"

namespace dbf {

namespace {

/* Bounds of one column's dictionary: entries and bytes of keys. */
constexpr size_t max_entries = 65536;
constexpr size_t max_key_bytes = size_t{512} * 1024;
constexpr size_t first_slots = 64;
/* Chunks a column is read without lookups before a dictionary is tried
 * again. */
constexpr uint32_t retry_after_chunks = 256;

/* The first `length` (< 8) bytes of the word at `bytes`, the rest zero:
 * one fixed load where 8 bytes may be read, else byte by byte. */
inline uint64_t partial_word(const unsigned char *bytes, size_t length, const unsigned char *end) {
  uint64_t word = 0;
  if (bytes + sizeof word <= end) {
    memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return length == 0 ? 0 : word & ~((~uint64_t{0}) >> (8 * length));
#else
    return word & ((uint64_t{1} << (8 * length)) - 1);
#endif
  }
  memcpy(&word, bytes, length);
  return word;
}

/* A text field trimmed as values.h's trimmed() trims it, a word at a time
 * where `end` allows: fields end at a zero byte, then lose their leading
 * and trailing spaces. */
inline span trimmed_field(const unsigned char *bytes, size_t length, const unsigned char *end) {
  size_t stop = 0;
  for (;;) {
    size_t left = length - stop;
    if (left == 0) break;
    uint64_t word;
    size_t n = left < sizeof word ? left : sizeof word;
    if (n == sizeof word || bytes + stop + sizeof word <= end) {
      memcpy(&word, bytes + stop, sizeof word);
    } else {
      word = 0;
      memcpy(&word, bytes + stop, n);
    }
    /* Bytes past the field count as non-zero. */
    uint64_t zero = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
    if (zero != 0) {
      size_t i = stop;
      while (i < stop + n && bytes[i] != 0) i++;
      if (i < stop + n) {
        stop = i;
        break;
      }
    }
    stop += n;
  }
  size_t start = 0;
  while (start < stop && bytes[start] == ' ') start++;
  while (stop > start && bytes[stop - 1] == ' ') stop--;
  return {bytes + start, stop - start};
}

/* The first 8 bytes of a key, zero-padded. */
inline uint64_t head_of(const unsigned char *bytes, size_t length, const unsigned char *end) {
  if (length >= 8) {
    uint64_t head;
    memcpy(&head, bytes, sizeof head);
    return head;
  }
  return partial_word(bytes, length, end);
}

/* `end` bounds the readable bytes, which may run past the key. */
inline uint64_t hash_bytes(const unsigned char *bytes, size_t length, const unsigned char *end) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ (length * 0xC2B2AE3D27D4EB4FULL);
  while (length >= 8) {
    uint64_t word;
    memcpy(&word, bytes, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    bytes += 8;
    length -= 8;
  }
  if (length > 0) {
    h = (h ^ partial_word(bytes, length, end)) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  }
  h *= 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 31);
}

/* memcmp for the short keys of a dictionary, inline. */
inline bool same_bytes(const char *a, const unsigned char *b, size_t length) {
  while (length >= 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    if (x != y) return false;
    a += 8;
    b += 8;
    length -= 8;
  }
  for (size_t i = 0; i < length; i++)
    if (static_cast<unsigned char>(a[i]) != b[i]) return false;
  return true;
}

}  // namespace

value_storage storage_of(decoder how) {
  switch (how) {
    case decoder::text: return value_storage::text;
    case decoder::logical: return value_storage::logical;
    case decoder::date: return value_storage::date;
    default: return value_storage::number;
  }
}

namespace {

std::vector<field_reading> default_readings(const schema &table,
                                            const std::vector<uint32_t> &fields) {
  std::vector<field_reading> readings;
  readings.reserve(fields.size());
  for (uint32_t index : fields) readings.push_back(default_reading(table, table.fields[index]));
  return readings;
}

}  // namespace

record_parser::record_parser(const schema &table, const std::vector<uint32_t> &fields,
                             text_encoding encoding, bool skip_deleted)
    : record_parser(table, fields, default_readings(table, fields), encoding, skip_deleted) {}

record_parser::record_parser(const schema &table, const std::vector<uint32_t> &fields,
                             const std::vector<field_reading> &readings, text_encoding encoding,
                             bool skip_deleted)
    : record_length_(table.record_length),
      encoding_(encoding),
      skip_deleted_(skip_deleted),
      records_seen_(0),
      fault_{0, 0} {
  columns_.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); i++) {
    const field &f = table.fields[fields[i]];
    columns_.emplace_back();
    column_plan &plan = columns_.back();
    plan.offset = f.offset;
    plan.length = f.length;
    plan.reading = i < readings.size() ? readings[i] : default_reading(table, f);
    plan.kind = storage_of(plan.reading.how);
  }
  restart();
}

void record_parser::restart() {
  records_seen_ = 0;
  for (column_plan &plan : columns_) {
    dictionary &words = plan.words;
    words.slots.assign(plan.kind == value_storage::text ? first_slots : 0, slot());
    words.direct = false;
    words.direct_chunks = 0;
    words.entries = 0;
    clear(&words);
  }
}

void record_parser::clear(dictionary *words) {
  if (words->entries > 0) std::fill(words->slots.begin(), words->slots.end(), slot());
  words->starts.assign(1, 0);
  words->keys.clear();
  words->entries = 0;
  words->lookups = 0;
  words->hits = 0;
  words->fresh = true;
}

void record_parser::make_room(dictionary *words, size_t rows) {
  if (words->direct) {
    /* Ids start again every chunk; now and then, see if values repeat. */
    if (++words->direct_chunks >= retry_after_chunks) {
      words->direct = false;
      words->direct_chunks = 0;
      words->entries = 0;
    }
    clear(words);
    return;
  }
  if (words->entries + rows <= max_entries && words->keys.size() <= max_key_bytes) return;
  /* A full dictionary whose values mostly missed is not worth another
   * (identifiers). Judged only once full: values that repeat may first
   * repeat late, when a file is in their order. */
  words->direct = words->hits * 2 < words->lookups;
  words->direct_chunks = 0;
  if (words->direct) {
    /* Its table is not needed while the column is read directly. */
    std::vector<slot>(first_slots).swap(words->slots);
    words->entries = 0;
  }
  clear(words);
}

void record_parser::grow(dictionary *words) {
  std::vector<slot> slots(words->slots.size() * 2);
  size_t mask = slots.size() - 1;
  for (const slot &old : words->slots) {
    if (old.id == 0) continue;
    uint32_t e = old.id - 1;
    const unsigned char *keys = reinterpret_cast<const unsigned char *>(words->keys.data());
    size_t at = hash_bytes(keys + words->starts[e], old.length, keys + words->keys.size()) & mask;
    while (slots[at].id != 0) at = (at + 1) & mask;
    slots[at] = old;
  }
  words->slots.swap(slots);
}

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool
record_parser::parse_text(column_plan *plan, const unsigned char *record, const unsigned char *end,
                          uint32_t row, parsed_column *out) {
  span value = trimmed_field(record + plan->offset, plan->length, end);
  if (value.length == 0) {
    out->codes[row] = 0;
    return true;
  }
  dictionary &words = plan->words;
  size_t at = 0;
  slot probe;
  if (!words.direct) {
    uint64_t h = hash_bytes(value.data, value.length, end);
    probe.tag = static_cast<uint16_t>(h >> 48);
    probe.length = static_cast<uint16_t>(value.length);
    probe.head = head_of(value.data, value.length, end);
    size_t mask = words.slots.size() - 1;
    at = h & mask;
    words.lookups++;
    for (;;) {
      const slot &s = words.slots[at];
      if (s.id == 0) break;
      /* A key of up to 8 bytes is its head: equal heads, equal keys. */
      if (s.tag == probe.tag && s.length == probe.length && s.head == probe.head &&
          (probe.length <= sizeof probe.head ||
           same_bytes(words.keys.data() + words.starts[s.id - 1] + sizeof probe.head,
                      value.data + sizeof probe.head, probe.length - sizeof probe.head))) {
        words.hits++;
        out->codes[row] = static_cast<int32_t>(s.id);
        return true;
      }
      at = (at + 1) & mask;
    }
  }

  /* A new value: converted once, into the chunk's pool. */
  size_t pool_start = out->pool.size();
  if (encoding_ == text_encoding::other) {
    out->pool.append(reinterpret_cast<const char *>(value.data), value.length);
  } else if (append_utf8(encoding_, value.data, value.length, &out->pool) != value.length) {
    return false;
  }
  uint32_t id = ++words.entries;
  if (!words.direct) {
    probe.id = id;
    words.slots[at] = probe;
    words.keys.append(reinterpret_cast<const char *>(value.data), value.length);
    words.starts.push_back(static_cast<uint32_t>(words.keys.size()));
    if (static_cast<size_t>(words.entries) * 2 > words.slots.size()) grow(&words);
  }
  out->entries.push_back({id, row, static_cast<uint32_t>(pool_start),
                          static_cast<uint32_t>(out->pool.size() - pool_start)});
  out->codes[row] = static_cast<int32_t>(id);
  return true;
}

void record_parser::prepare(const unsigned char *records, size_t count, chunk *out) {
  out->first_record = records_seen_;
  out->records = static_cast<uint32_t>(count);
  out->columns.resize(columns_.size());
  /* The records that become rows: all of them, unless deleted ones are
   * skipped and there are some. */
  out->kept.clear();
  out->every_record = true;
  if (skip_deleted_) {
    for (size_t r = 0; r < count; r++)
      if (records[r * record_length_] == deleted_flag) out->every_record = false;
    if (!out->every_record)
      for (size_t r = 0; r < count; r++)
        if (records[r * record_length_] != deleted_flag)
          out->kept.push_back(static_cast<uint32_t>(r));
  }
  out->rows = static_cast<uint32_t>(out->every_record ? count : out->kept.size());
  records_seen_ += count;
}

namespace {

number (*binary_reader(decoder how))(const unsigned char *) {
  switch (how) {
    case decoder::int32_le: return read_int32_le;
    case decoder::uint32_le: return read_uint32_le;
    case decoder::int32_sortable: return read_int32_sortable;
    case decoder::double_le: return read_double_le;
    case decoder::double_sortable: return read_double_sortable;
    case decoder::currency: return read_currency;
    case decoder::julian_datetime: return read_julian_datetime;
    default: return read_level7_timestamp;
  }
}

/* R's integers: every 32-bit value but the one that is its NA. */
bool is_r_integer(double value) {
  return value >= -2147483647.0 && value <= 2147483647.0 && value == floor(value);
}

/* Values made into the kind asked for; returns how many could not be. */
uint64_t convert(conversion how, std::vector<double> *numbers) {
  uint64_t refused = 0;
  for (double &v : *numbers) {
    if (isnan(v)) {
      /* NaN is no integer; NA stays NA. */
      refused += how == conversion::whole && !is_missing_real(v);
      v = missing_real();
      continue;
    }
    switch (how) {
      case conversion::whole:
        if (!is_r_integer(v)) {
          v = missing_real();
          refused++;
        }
        break;
      case conversion::days_to_seconds: v *= seconds_per_day; break;
      case conversion::seconds_to_days: v = floor(v / seconds_per_day); break;
      case conversion::none: break;
    }
  }
  return refused;
}

}  // namespace

bool record_parser::parse_column(size_t c, const unsigned char *records, chunk *out) {
  column_plan &plan = columns_[c];
  parsed_column &col = out->columns[c];
  const size_t rows = out->rows;
  const bool every_record = out->every_record;
  const uint32_t *kept = out->kept.data();
  const unsigned char *end = records + static_cast<size_t>(out->records) * record_length_;
  auto record_of = [&](size_t row) -> size_t { return every_record ? row : kept[row]; };
  col.kind = plan.kind;
  col.numbers.clear();
  col.codes.clear();
  col.entries.clear();
  col.pool.clear();
  col.integral = true;
  col.restarted = false;
  col.fault = no_fault;
  uint64_t partial = 0, unparsed = 0;
  auto tally = [&](reading how) {
    partial += how == reading::partial;
    unparsed += how == reading::unparsed;
  };
  const unsigned char *first = records + plan.offset;
  switch (plan.reading.how) {
    case decoder::text:
      make_room(&plan.words, rows);
      col.restarted = plan.words.fresh;
      plan.words.fresh = false;
      col.codes.resize(rows);
      for (size_t r = 0; r < rows; r++) {
        size_t record = record_of(r);
        if (!parse_text(&plan, records + record * record_length_, end, static_cast<uint32_t>(r),
                        &col)) {
          col.fault = out->first_record + record;
          return false;
        }
      }
      break;
    case decoder::number: {
      col.numbers.resize(rows);
      bool integral = true;
      for (size_t r = 0; r < rows; r++) {
        number n = read_number(first + record_of(r) * record_length_, plan.length);
        col.numbers[r] = n.value;
        integral &= fits_integer(n.value) || isnan(n.value);
        tally(n.how);
      }
      col.integral = integral;
      break;
    }
    case decoder::date:
      col.numbers.resize(rows);
      for (size_t r = 0; r < rows; r++) {
        date d = read_date(first + record_of(r) * record_length_, plan.length);
        col.numbers[r] = d.days;
        tally(d.how);
      }
      break;
    case decoder::logical:
      col.codes.resize(rows);
      for (size_t r = 0; r < rows; r++) {
        logical l = read_logical(first + record_of(r) * record_length_, plan.length);
        col.codes[r] = l.value;
        tally(l.how);
      }
      break;
    default: {
      number (*read)(const unsigned char *) = binary_reader(plan.reading.how);
      col.numbers.resize(rows);
      bool integral = true;
      for (size_t r = 0; r < rows; r++) {
        number n = read(first + record_of(r) * record_length_);
        col.numbers[r] = n.value;
        /* Binary integers are no text foreign reads: R's whole range. */
        integral &= is_r_integer(n.value) || isnan(n.value);
        tally(n.how);
      }
      col.integral = integral;
      break;
    }
  }
  if (plan.reading.then != conversion::none) {
    unparsed += convert(plan.reading.then, &col.numbers);
    col.integral = true;
  }
  col.partial = partial;
  col.unparsed = unparsed;
  return true;
}

bool record_parser::parse(const unsigned char *records, size_t count, chunk *out) {
  prepare(records, count, out);
  for (size_t c = 0; c < columns_.size(); c++) {
    if (!parse_column(c, records, out)) {
      fault_ = {c, out->columns[c].fault};
      return false;
    }
  }
  return true;
}

}  // namespace dbf
