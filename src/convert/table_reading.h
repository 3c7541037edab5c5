/*
 * table_reading.h - tables read from DBF and DBC files on worker threads,
 * handed over in chunks.
 *
 * A read is planned by its caller (which files, which fields, how many
 * rows each) and then run by a few worker threads, each taking the next
 * file: a worker opens it, checks that its header is still the one the plan
 * was made from, expands the stream (or reads the records of a plain DBF),
 * cuts the records into chunks and parses them. The caller, on its own
 * thread, takes chunks and file reports as they come (a file's chunks in
 * order), turns them into its own objects and gives each chunk back. Each
 * worker owns a few chunks, so memory is bounded by chunks, whatever the
 * size of the files: a worker that has none free waits. A file that fails
 * ends with its failure in its report, and the workers go on with the
 * other files: the caller decides what a failure costs the rest.
 *
 * Nothing here knows of R. Stopping (an interrupt, an error elsewhere)
 * reaches the workers between blocks of the stream; the destructor stops
 * and joins them, so no thread outlives the pipeline.
 */
#ifndef QUILLMERE_CONVERT_TABLE_READING_H
#define QUILLMERE_CONVERT_TABLE_READING_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../dbf/record_census.h"
#include "../dbf/record_parser.h"
#include "../dbf/schema.h"
#include "../dbf/text.h"

/* How a file's reading failed, below. */
enum class read_failure;

/* One file of a read, as planned. */
struct table_file {
  std::string path;
  bool compressed;              /* a DBC file, else a plain DBF */
  dbf::schema expected;         /* the header the plan was made from */
  std::vector<uint32_t> fields; /* the fields to read, in the chunks' column order */
  uint64_t rows_wanted;         /* rows to produce at most; reading stops there */
  /* A failure found while planning (its header could not be read again),
   * else none: the file is not read, and its report gives this failure in
   * its turn. */
  read_failure failure;
  std::string message;
  /* Only the header's count of records is read, not every record the
   * data holds; the rest is still counted. */
  bool header_count = false;
  /* How each field is read; as its type says for those it does not give. */
  std::vector<dbf::field_reading> readings = {};
};

struct table_settings {
  dbf::text_encoding encoding;
  std::string encoding_name; /* for messages */
  bool skip_deleted;
};

enum class read_failure {
  none,
  missing,     /* there is no such file */
  not_regular, /* a directory, device, FIFO or socket */
  unreadable,  /* it could not be opened or read */
  header,      /* a header that does not add up */
  not_table,   /* no table at all: its first bytes are no table's header */
  changed,     /* the header is not the one the read was planned from */
  truncated,   /* the data ends before the records the header promises */
  damaged,     /* the compressed data is invalid */
  size,        /* a complete stream that expands to other than the promised records */
  encoding,    /* text that is not valid in the encoding */
  memory,      /* the table is larger than R or the machine can hold */
  stopped,     /* the read was stopped from outside */
  argument     /* the plan asks for what the file cannot give */
};

/* How one file's reading ended. */
struct file_report {
  read_failure failure = read_failure::none;
  std::string message;          /* for failures, naming the file */
  uint64_t record = UINT64_MAX; /* a failure's first record affected (0-based), where known */
  uint64_t rows = 0;            /* rows produced */
  uint64_t records = 0;         /* records read */
  uint64_t unused_bytes = 0;    /* DBC: input bytes after the stream */
  /* Once the data was read to its end (no row limit stopped it): what it
   * holds after the header (see record_census.h). */
  bool ended = false;
  uint64_t data_records = 0;
  uint64_t data_bytes = 0;
  uint64_t after_end = 0;         /* bytes after the end byte */
  uint32_t cut_record = 0;        /* bytes of a last record cut short */
  std::vector<uint64_t> partial;  /* per column: values followed by stray bytes */
  std::vector<uint64_t> unparsed; /* per column: values that were no value */
};

/* What a worker hands over: a parsed chunk, or the end of a file. */
struct table_event {
  enum kind { chunk_ready, file_done } type;
  size_t worker;
  size_t file;
  dbf::chunk *chunk;         /* chunk_ready: give it back with recycle() */
  const file_report *report; /* file_done: valid until the pipeline goes */
};

class table_pipeline {
 public:
  /* `threads` threads in all: one reader per file up to `max_readers`, and
   * the rest parse the readers' chunks, column by column. With one reader,
   * files are read in order. With one thread, the reader waits while the
   * caller turns each chunk into its objects: one core at a time works.
   * A reader keeps a few chunks ahead of the caller, or about
   * `rows_ahead` rows (a bounded number of chunks) for a caller that
   * works long on each batch of rows it takes. */
  table_pipeline(std::vector<table_file> files, table_settings settings, unsigned threads,
                 unsigned max_readers, uint64_t rows_ahead = 0);
  ~table_pipeline();

  table_pipeline(const table_pipeline &) = delete;
  table_pipeline &operator=(const table_pipeline &) = delete;

  void start();

  /* The next event, waiting at most `wait_ms`; false when none came. */
  bool next(table_event *event, int wait_ms);

  /* Gives a chunk back to its worker. */
  void recycle(const table_event &event);

  /* Asks every thread to stop, and waits for them. */
  void stop();

  unsigned workers() const { return static_cast<unsigned>(slots_.size()); }

 private:
  /* A reader's state, shared with the threads that parse its chunks. */
  struct worker_slot {
    std::vector<std::unique_ptr<dbf::chunk>> chunks;
    std::vector<dbf::chunk *> free_chunks;
    std::thread thread;
    /* The chunk whose columns are being parsed (one at a time, so that
     * each column's dictionary sees the chunks in order), its parser, and
     * the columns still to be done. */
    dbf::chunk *in_parse = nullptr;
    dbf::record_parser *parser = nullptr;
    size_t file = 0;
    size_t pending = 0;
    size_t faulted_column = SIZE_MAX;
  };

  struct parse_task {
    size_t worker;
    size_t column;
  };

  friend struct record_collector;

  void read_files(size_t worker);
  void parse_chunks();
  void read_file(size_t worker, size_t file, file_report *report);
  /* Each takes the lock and, while it waits, parses columns for others. */
  dbf::chunk *take_chunk(size_t worker); /* null once stopped */
  bool submit(size_t worker, dbf::chunk *chunk);
  void settle(size_t worker); /* until the worker's chunk is parsed */
  bool run_task(std::unique_lock<std::mutex> &lock);
  void finish_chunk(size_t worker);
  void hand_over(const table_event &event);
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }

  std::vector<table_file> files_;
  table_settings settings_;
  std::vector<file_report> reports_;
  std::vector<worker_slot> slots_;
  std::vector<std::thread> parsers_;
  unsigned parser_count_;
  size_t readers_running_;
  std::atomic<size_t> next_file_;
  std::atomic<bool> stop_;
  std::mutex mutex_;
  std::condition_variable ready_; /* the caller waits for events */
  std::condition_variable work_;  /* threads wait for tasks, chunks, parses */
  std::deque<table_event> events_;
  std::deque<parse_task> tasks_;
};

/* Records per chunk for a record length: about 256 KB of records, which
 * stay in cache while each field is parsed in turn. */
size_t records_per_chunk(uint32_t record_length);

/* Reads the header of `path` into `out`; on failure, the message naming
 * the file (a missing file, a directory, a header that does not add up,
 * no table at all). `most_records`, when given, gets the most records the
 * file can hold: a DBF's whole records (exactly those of its header when
 * an end byte follows them), a DBC's stream at its densest. */
bool read_table_header(const char *path, bool compressed, dbf::schema *out, std::string *message,
                       read_failure *failure, uint64_t *most_records = nullptr);

#endif
