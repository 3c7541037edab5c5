/*
 * table_reading.cpp - workers that expand and parse tables, and the
 * hand-over of their chunks.
 *
 * A worker's file goes through a record_collector: the decoder's blocks
 * (or a plain DBF's reads) are copied into a buffer of whole records, and
 * each full buffer is parsed into a chunk and handed over. Every byte also
 * goes through a record census, which says where the records end: at an
 * end byte past the header's count, or where the data ends, so that a
 * header that counts too few records loses none of them. Once the records
 * are in (or the header's count of them, when that is all that was asked)
 * the rest of the data is still decoded and counted, so that the file
 * gets its verdict: a stream that expands to other than whole records has
 * records out of place, and none of them is handed on as whole. A read cut
 * short by a row limit simply stops.
 */
#include "table_reading.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "../codec/codec.h"
#include "../codec/implode_format.h"
#include "../dbf/dbc_container.h"
#include "../dbf/dbf_format.h"
#include "../dbf/formatted.h"
#include "../dbf/table_signature.h"
#include "dbc_conversions.h"
#include "file_adapters.h"
#include "input_files.h"

namespace {

/* Chunks each worker owns: one being filled, one waiting, one in use. A
 * read on one thread has one, so that the reader and the caller take
 * turns with it and the read uses one core, as asked. */
constexpr size_t chunks_per_worker = 3;
constexpr size_t chunks_on_one_thread = 1;
/* The most a reader keeps ahead: 16 MB of records and their columns. */
constexpr size_t most_chunks_ahead = 64;

constexpr size_t chunk_bytes = size_t{256} * 1024;

/* The reads of a plain DBF's bytes that are only counted. */
constexpr size_t counting_block = size_t{64} * 1024;

bool same_layout(const dbf::schema &a, const dbf::schema &b) {
  if (a.header_length != b.header_length || a.record_length != b.record_length ||
      a.records != b.records || a.level7 != b.level7 || a.fields.size() != b.fields.size())
    return false;
  for (size_t i = 0; i < a.fields.size(); i++) {
    const dbf::field &x = a.fields[i];
    const dbf::field &y = b.fields[i];
    if (x.name != y.name || x.type != y.type || x.length != y.length || x.decimals != y.decimals)
      return false;
  }
  return true;
}

/* A value as a message may show it: bytes beyond ASCII as <xx>. */
std::string shown(const unsigned char *bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length && i < 60; i++) {
    unsigned char b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '"')
      text.push_back(static_cast<char>(b));
    else
      text += formatted("<%02x>", b);
  }
  if (length > 60) text += "...";
  return text;
}

/* Opens a table file and reads its header; null with a message when that
 * fails. */
FILE *open_table(const char *path, bool compressed, dbf::schema *out, std::string *message,
                 read_failure *failure) {
  input_check input = check_input(path);
  if (input.kind != input_kind::regular) {
    *message = input_refusal(input, path);
    *failure = input.kind == input_kind::missing   ? read_failure::missing
               : input.kind == input_kind::unknown ? read_failure::unreadable
                                                   : read_failure::not_regular;
    return nullptr;
  }
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    *message = formatted("Cannot read '%s': %s", path, strerror(errno));
    *failure = read_failure::unreadable;
    return nullptr;
  }
  int64_t size = open_file_size(file);
  unsigned char prefix[dbf::prefix_length];
  size_t got = fread(prefix, 1, sizeof prefix, file);
  std::vector<unsigned char> header(prefix, prefix + got);
  if (got == sizeof prefix) {
    uint32_t length = dbf::load_le16(prefix + dbf::header_length_offset);
    if (length > got) {
      header.resize(length);
      got += fread(header.data() + got, 1, length - got, file);
      header.resize(got);
    }
  }
  if (ferror(file)) {
    *message = formatted("Cannot read '%s': %s", path, strerror(errno));
    *failure = read_failure::unreadable;
    (void)fclose(file); /* only read from */
    return nullptr;
  }
  dbf::header_check check = dbf::parse_header(header.data(), header.size(), out);
  uint64_t available = size >= 0 ? static_cast<uint64_t>(size) : got;
  if (check.problem == dbf::header_problem::none && compressed &&
      available < dbc::stream_offset(out->header_length)) {
    check = {dbf::header_problem::short_header, available, out->header_length, 0, 0, 0};
  }
  if (check.problem != dbf::header_problem::none) {
    if (check.problem == dbf::header_problem::short_prefix ||
        check.problem == dbf::header_problem::short_header)
      check.available = available;
    dbf::container kind = compressed ? dbf::container::dbc : dbf::container::dbf;
    if (dbf::could_be_table(header.data(), header.size())) {
      *message = dbf::describe(check, kind, path);
      *failure = read_failure::header;
    } else {
      *message = dbf::not_a_table(header.data(), header.size(), kind, path);
      *failure = read_failure::not_table;
    }
    (void)fclose(file); /* only read from */
    return nullptr;
  }
  return file;
}

/* The most records `file` (its header in `table`) can hold. */
uint64_t most_records_of(FILE *file, bool compressed, const dbf::schema &table) {
  int64_t size = open_file_size(file);
  if (size < 0) return UINT64_MAX;
  uint64_t bytes = static_cast<uint64_t>(size);
  uint64_t start = compressed ? dbc::stream_offset(table.header_length) : table.header_length;
  if (bytes <= start) return 0;
  uint64_t data = bytes - start;
  if (compressed)
    return data > UINT64_MAX / max_expansion_per_byte
               ? UINT64_MAX
               : data * max_expansion_per_byte / table.record_length;
  /* An end byte right after the header's records ends them. */
  uint64_t promised = uint64_t{table.records} * table.record_length;
  unsigned char byte = 0;
  if (data > promised && promised <= static_cast<uint64_t>(INT64_MAX - start) &&
      seek_to(file, start + promised) && fread(&byte, 1, 1, file) == 1 && byte == dbf::end_of_file)
    return table.records;
  return data / table.record_length;
}

}  // namespace

size_t records_per_chunk(uint32_t record_length) {
  size_t records = chunk_bytes / (record_length > 0 ? record_length : 1);
  return std::max<size_t>(1, std::min<size_t>(records, 65536));
}

bool read_table_header(const char *path, bool compressed, dbf::schema *out, std::string *message,
                       read_failure *failure, uint64_t *most_records) {
  FILE *file = open_table(path, compressed, out, message, failure);
  if (file == nullptr) return false;
  if (most_records != nullptr) *most_records = most_records_of(file, compressed, *out);
  (void)fclose(file); /* only read from */
  return true;
}

/* One file's records on their way from the decoder (or the file) to chunks. */
struct record_collector {
  /* Records are gathered into chunks, then the rest of the data is only
   * counted; a row limit ends the read. */
  enum phase_kind { collecting, counting, finished };

  table_pipeline *pipeline;
  size_t worker;
  const table_file *plan;
  dbf::record_parser parser;
  dbf::record_census census;
  dbf::chunk *filling = nullptr; /* the chunk whose raw bytes are being gathered */
  uint32_t record_length;
  size_t per_chunk;
  uint64_t most_collected; /* the header's count, or every record there is */
  size_t want_bytes = 0;
  size_t have_bytes = 0;
  uint64_t records_done = 0;
  uint64_t rows_done = 0;
  phase_kind phase = collecting;
  bool stopped = false;
  bool faulted = false;
  file_report *report;

  record_collector(table_pipeline *p, size_t w, const table_file *t, const table_settings &settings,
                   file_report *r)
      : pipeline(p),
        worker(w),
        plan(t),
        parser(t->expected, t->fields, t->readings, settings.encoding, settings.skip_deleted),
        census(t->expected.records, t->expected.record_length),
        record_length(t->expected.record_length),
        per_chunk(records_per_chunk(t->expected.record_length)),
        most_collected(t->header_count ? t->expected.records : UINT64_MAX),
        report(r) {
    plan_next();
  }

  /* What the next chunk takes, or the phase after the records. */
  void plan_next() {
    /* The header's count read, the rest is counted even when those were
     * all the rows wanted: a row limit cuts a read short only before. */
    if (records_done >= most_collected || (census.end_byte() && records_done >= census.records())) {
      phase = counting;
      return;
    }
    if (rows_done >= plan->rows_wanted) {
      phase = finished;
      return;
    }
    uint64_t next = std::min<uint64_t>(per_chunk, most_collected - records_done);
    if (!pipeline->settings_.skip_deleted)
      next = std::min<uint64_t>(next, plan->rows_wanted - rows_done);
    want_bytes = static_cast<size_t>(next) * record_length;
  }

  /* A chunk to gather records into; false once the read is stopped. */
  bool start_chunk() {
    filling = pipeline->take_chunk(worker);
    if (filling == nullptr) {
      stopped = true;
      return false;
    }
    if (filling->raw.size() < per_chunk * record_length)
      filling->raw.resize(per_chunk * record_length);
    have_bytes = 0;
    return true;
  }

  /* Hands the records gathered so far over to be parsed: the whole ones
   * that the census counts, which stop at an end byte. */
  bool flush() {
    uint64_t records =
        std::min<uint64_t>(have_bytes / record_length, census.records() - records_done);
    have_bytes = 0;
    if (records == 0) return true;
    parser.prepare(filling->raw.data(), static_cast<size_t>(records), filling);
    records_done += records;
    rows_done += filling->rows;
    dbf::chunk *full = filling;
    filling = nullptr;
    if (!pipeline->submit(worker, full)) {
      faulted = !pipeline->stopping();
      stopped = !faulted;
      return false;
    }
    return start_chunk();
  }

  /* The decoder's sink: 0 to go on, 1 to stop it. */
  int take(const unsigned char *bytes, uint32_t count) {
    if (pipeline->stopping()) {
      stopped = true;
      return 1;
    }
    if (phase == finished) return 1;
    census.take(bytes, count);
    while (count > 0 && phase == collecting) {
      size_t n = std::min<size_t>(count, want_bytes - have_bytes);
      memcpy(filling->raw.data() + have_bytes, bytes, n);
      have_bytes += n;
      bytes += n;
      count -= static_cast<uint32_t>(n);
      if (have_bytes == want_bytes) {
        if (!flush()) return 1;
        plan_next();
      }
    }
    return phase == finished ? 1 : 0;
  }
};

namespace {

/* The verdict on a file whose data was read to its end (for a DBC, to the
 * end of its stream, or to where the decoder failed). */
void judge(const table_file &plan, int status, FILE *file, dbf::record_census *census,
           file_report *report) {
  const char *path = plan.path.c_str();
  const dbf::schema &header = plan.expected;
  const unsigned long long promised = header.records;
  if (plan.compressed && status != BLAST_OK) {
    unsigned long long complete = census->records();
    bool cut = status == BLAST_OUT_OF_INPUT;
    report->failure = cut ? read_failure::truncated : read_failure::damaged;
    if (complete < promised && cut)
      report->message = formatted(
          "The compressed data of '%s' is cut short: it ends after %llu of the %llu records its "
          "header promises",
          path, complete, promised);
    else if (complete < promised)
      report->message = formatted(
          "The compressed data of '%s' is damaged after %llu of the %llu records its header "
          "promises: %s",
          path, complete, promised, decoder_text(status));
    else if (cut)
      report->message = formatted(
          "The compressed data of '%s' is cut short after %llu records (its header promises "
          "%llu): the end of its stream is missing",
          path, complete, promised);
    else
      report->message = formatted(
          "The compressed data of '%s' is damaged after %llu records (its header promises %llu): "
          "%s",
          path, complete, promised, decoder_text(status));
    return;
  }
  census->finish();
  report->ended = true;
  report->data_records = census->records();
  report->data_bytes = census->bytes();
  report->after_end = census->bytes_after_end();
  report->cut_record = census->partial();
  if (!plan.compressed) {
    if (census->records() < promised) {
      report->failure = read_failure::truncated;
      report->message =
          formatted("'%s' ends after %llu of the %llu records its header promises", path,
                    static_cast<unsigned long long>(census->records()), promised);
    }
    return;
  }
  int64_t size = open_file_size(file);
  int64_t at = open_file_position(file);
  if (size >= 0 && at >= 0 && size > at) report->unused_bytes = static_cast<uint64_t>(size - at);
  dbf::data_fit fit = census->fit();
  if (fit != dbf::data_fit::misaligned && fit != dbf::data_fit::fewer) return;
  report->failure = read_failure::size;
  const unsigned long long expands = uint64_t{header.header_length} + census->bytes();
  const unsigned long long promise =
      uint64_t{header.header_length} + uint64_t{header.records} * header.record_length + 1;
  std::string sizes = formatted(
      "'%s' expands to %llu bytes, but its header promises %llu (a header of %u bytes, %llu "
      "records of %u bytes and the end byte)",
      path, expands, promise, static_cast<unsigned>(header.header_length), promised,
      static_cast<unsigned>(header.record_length));
  report->message = sizes + dbf::difference(*census);
  if (fit == dbf::data_fit::misaligned) report->record = census->first_unflagged();
}

int collect_records(void *context, const unsigned char *bytes, uint32_t count) {
  return static_cast<record_collector *>(context)->take(bytes, count);
}

}  // namespace

table_pipeline::table_pipeline(std::vector<table_file> files, table_settings settings,
                               unsigned threads, unsigned max_readers, uint64_t rows_ahead)
    : files_(std::move(files)),
      settings_(std::move(settings)),
      reports_(files_.size()),
      next_file_(0),
      stop_(false) {
  unsigned total = std::max(1u, threads);
  size_t most = std::min<size_t>(std::min<size_t>(total, std::max(1u, max_readers)), files_.size());
  unsigned readers = static_cast<unsigned>(std::max<size_t>(1, most));
  slots_ = std::vector<worker_slot>(readers);
  parser_count_ = total - readers;
  readers_running_ = readers;
  size_t chunks = chunks_per_worker;
  for (const table_file &file : files_) {
    uint64_t per_chunk = records_per_chunk(file.expected.record_length);
    uint64_t ahead = (rows_ahead + per_chunk - 1) / per_chunk + chunks_per_worker - 1;
    chunks =
        std::max<size_t>(chunks, static_cast<size_t>(std::min<uint64_t>(ahead, most_chunks_ahead)));
  }
  if (total == 1) chunks = chunks_on_one_thread;
  for (worker_slot &slot : slots_) {
    for (size_t i = 0; i < chunks; i++) {
      slot.chunks.push_back(std::make_unique<dbf::chunk>());
      slot.free_chunks.push_back(slot.chunks.back().get());
    }
  }
}

table_pipeline::~table_pipeline() { stop(); }

void table_pipeline::start() {
  for (size_t w = 0; w < slots_.size(); w++)
    slots_[w].thread = std::thread(&table_pipeline::read_files, this, w);
  for (unsigned i = 0; i < parser_count_; i++)
    parsers_.emplace_back(&table_pipeline::parse_chunks, this);
}

void table_pipeline::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true);
  }
  work_.notify_all();
  for (worker_slot &slot : slots_)
    if (slot.thread.joinable()) slot.thread.join();
  for (std::thread &parser : parsers_)
    if (parser.joinable()) parser.join();
}

bool table_pipeline::next(table_event *event, int wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (events_.empty())
    ready_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !events_.empty(); });
  if (events_.empty()) return false;
  *event = events_.front();
  events_.pop_front();
  return true;
}

void table_pipeline::recycle(const table_event &event) {
  if (event.type != table_event::chunk_ready) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[event.worker].free_chunks.push_back(event.chunk);
  }
  work_.notify_all();
}

void table_pipeline::hand_over(const table_event &event) {
  events_.push_back(event);
  ready_.notify_one();
}

bool table_pipeline::run_task(std::unique_lock<std::mutex> &lock) {
  if (tasks_.empty()) return false;
  parse_task task = tasks_.front();
  tasks_.pop_front();
  worker_slot &slot = slots_[task.worker];
  dbf::chunk *chunk = slot.in_parse;
  dbf::record_parser *parser = slot.parser;
  lock.unlock();
  bool parsed = parser->parse_column(task.column, chunk->raw.data(), chunk);
  lock.lock();
  if (!parsed && (slot.faulted_column == SIZE_MAX ||
                  chunk->columns[task.column].fault < chunk->columns[slot.faulted_column].fault))
    slot.faulted_column = task.column;
  if (--slot.pending == 0) finish_chunk(task.worker);
  work_.notify_all();
  return true;
}

void table_pipeline::finish_chunk(size_t worker) {
  worker_slot &slot = slots_[worker];
  dbf::chunk *chunk = slot.in_parse;
  file_report *report = &reports_[slot.file];
  const table_file &plan = files_[slot.file];
  if (slot.faulted_column != SIZE_MAX) {
    const dbf::field &f = plan.expected.fields[plan.fields[slot.faulted_column]];
    uint64_t record = chunk->columns[slot.faulted_column].fault;
    const unsigned char *bytes =
        chunk->raw.data() + (record - chunk->first_record) * plan.expected.record_length + f.offset;
    dbf::span value = dbf::trimmed(bytes, f.length);
    report->message = formatted(
        "Field '%s' of '%s' holds text that is not valid %s in record %llu: \"%s\"",
        shown(reinterpret_cast<const unsigned char *>(f.name.data()), f.name.size()).c_str(),
        plan.path.c_str(), settings_.encoding_name.c_str(),
        static_cast<unsigned long long>(record) + 1, shown(value.data, value.length).c_str());
    slot.free_chunks.push_back(chunk);
  } else {
    for (size_t c = 0; c < chunk->columns.size(); c++) {
      report->partial[c] += chunk->columns[c].partial;
      report->unparsed[c] += chunk->columns[c].unparsed;
    }
    hand_over({table_event::chunk_ready, worker, slot.file, chunk, nullptr});
  }
  slot.in_parse = nullptr;
}

bool table_pipeline::submit(size_t worker, dbf::chunk *chunk) {
  std::unique_lock<std::mutex> lock(mutex_);
  worker_slot &slot = slots_[worker];
  while (slot.in_parse != nullptr && !stopping())
    if (!run_task(lock)) work_.wait(lock);
  if (stopping() || slot.faulted_column != SIZE_MAX) {
    slot.free_chunks.push_back(chunk);
    return false;
  }
  slot.in_parse = chunk;
  slot.pending = chunk->columns.size();
  for (size_t c = 0; c < chunk->columns.size(); c++) tasks_.push_back({worker, c});
  if (slot.pending == 0) finish_chunk(worker);
  work_.notify_all();
  return true;
}

void table_pipeline::settle(size_t worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  worker_slot &slot = slots_[worker];
  /* The chunk's parser lives in the reader's frame: wait for it even when
   * stopping, running the chunk's own tasks if nobody else does. */
  while (slot.in_parse != nullptr)
    if (!run_task(lock)) work_.wait(lock);
}

dbf::chunk *table_pipeline::take_chunk(size_t worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  worker_slot &slot = slots_[worker];
  while (!stopping() && slot.free_chunks.empty())
    if (!run_task(lock)) work_.wait(lock);
  if (stopping()) return nullptr;
  dbf::chunk *chunk = slot.free_chunks.back();
  slot.free_chunks.pop_back();
  return chunk;
}

void table_pipeline::parse_chunks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (run_task(lock)) continue;
    if (stopping() || readers_running_ == 0) return;
    work_.wait(lock);
  }
}

void table_pipeline::read_files(size_t worker) {
  for (;;) {
    if (stopping()) break;
    size_t file = next_file_.fetch_add(1);
    if (file >= files_.size()) break;
    file_report &report = reports_[file];
    report = file_report();
    read_file(worker, file, &report);
    if (report.failure == read_failure::stopped) break;
    std::lock_guard<std::mutex> lock(mutex_);
    hand_over({table_event::file_done, worker, file, nullptr, &report});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  readers_running_--;
  work_.notify_all();
}

void table_pipeline::read_file(size_t worker, size_t index, file_report *report) {
  const table_file &plan = files_[index];
  report->partial.assign(plan.fields.size(), 0);
  report->unparsed.assign(plan.fields.size(), 0);
  if (plan.failure != read_failure::none) {
    report->failure = plan.failure;
    report->message = plan.message;
    return;
  }
  dbf::schema actual;
  FILE *file =
      open_table(plan.path.c_str(), plan.compressed, &actual, &report->message, &report->failure);
  if (file == nullptr) return;
  if (!same_layout(actual, plan.expected)) {
    (void)fclose(file); /* only read from */
    report->failure = read_failure::changed;
    report->message =
        formatted("'%s' changed while it was being read: its header is not the one read first",
                  plan.path.c_str());
    return;
  }
  char *read_ahead = start_reading_ahead(file);
  record_collector collector(this, worker, &plan, settings_, report);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[worker].parser = &collector.parser;
    slots_[worker].file = index;
    slots_[worker].faulted_column = SIZE_MAX;
  }
  const char *path = plan.path.c_str();

  int status = BLAST_OK;
  bool read_failed = false;
  int error_number = 0;
  uint64_t data_at = plan.compressed ? dbc::stream_offset(plan.expected.header_length)
                                     : plan.expected.header_length;
  if (collector.phase != record_collector::finished && collector.start_chunk()) {
    if (!seek_to(file, data_at)) {
      read_failed = true;
      error_number = errno;
    } else if (plan.compressed) {
      file_source source;
      source.file = file;
      status = quillmere_blast(file_source_read, &source, collect_records, &collector);
      if (ferror(file)) {
        read_failed = true;
        error_number = errno;
      }
    } else {
      while (collector.phase == record_collector::collecting && !stopping()) {
        unsigned char *into = collector.filling->raw.data();
        size_t got = fread(into, 1, collector.want_bytes, file);
        collector.census.take(into, got);
        collector.have_bytes = got;
        if (got < collector.want_bytes) {
          read_failed = ferror(file) != 0;
          error_number = errno;
          break;
        }
        if (!collector.flush()) break;
        collector.plan_next();
      }
      /* The rest is only counted; once an end byte has closed the records,
       * the file's size says how much follows. */
      std::vector<unsigned char> block;
      while (collector.phase == record_collector::counting && !collector.census.end_byte() &&
             !read_failed && !stopping()) {
        block.resize(counting_block);
        size_t got = fread(block.data(), 1, block.size(), file);
        collector.census.take(block.data(), got);
        if (got < block.size()) {
          read_failed = ferror(file) != 0;
          error_number = errno;
          break;
        }
      }
    }
    /* Whole records left at the end of the data still count as read. */
    if (collector.phase == record_collector::collecting && !collector.stopped &&
        !collector.faulted && collector.filling != nullptr && !stopping())
      collector.flush();
  }
  settle(worker);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (collector.filling != nullptr) slots_[worker].free_chunks.push_back(collector.filling);
    if (slots_[worker].faulted_column != SIZE_MAX) collector.faulted = true;
    slots_[worker].parser = nullptr;
  }
  report->rows = collector.rows_done;
  report->records = collector.records_done;

  if (collector.faulted) {
    report->failure = read_failure::encoding; /* the message is set */
  } else if (collector.stopped || stopping()) {
    report->failure = read_failure::stopped;
  } else if (read_failed) {
    report->failure = read_failure::unreadable;
    report->message = formatted("Cannot read '%s': %s", path, strerror(error_number));
  } else if (collector.phase != record_collector::finished) {
    judge(plan, status, file, &collector.census, report);
  }
  (void)fclose(file); /* only read from */
  free(read_ahead);
}
