/*
 * table_writing.h - records on their way into a DBF or DBC file, written
 * by a thread of their own while the caller formats the next block.
 *
 * The caller takes a free block, fills it with whole records and submits
 * it; the output thread hands the blocks, in order, to the compressor as
 * its byte_source (a DBC: the header, 4 bytes of padding, then the stream
 * of the records and the end byte, as a DBF-to-DBC conversion writes it),
 * or writes them as they are (a DBF). A few blocks circulate, so memory is
 * bounded by blocks, whatever the size of the table.
 *
 * The file is staged (staged_output.h): it appears at its path only once
 * every block went in and it was written out without error; otherwise (a
 * failed write, or the caller giving up) nothing of it remains. Nothing
 * here knows of R; the destructor stops and joins the thread, so no thread
 * outlives the output.
 */
#ifndef QUILLMERE_CONVERT_TABLE_WRITING_H
#define QUILLMERE_CONVERT_TABLE_WRITING_H

#include <stddef.h>
#include <stdio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output_collector.h"
#include "staged_output.h"

/* Records per block for a record length: about 256 KB, at least one. */
size_t records_per_block(uint32_t record_length);

class table_output {
 public:
  /* Blocks of `block_bytes` each. */
  explicit table_output(size_t block_bytes);
  ~table_output();

  table_output(const table_output &) = delete;
  table_output &operator=(const table_output &) = delete;

  /* Creates `path`, writes the header (and a DBC's padding) and starts the
   * output thread. False, with the reason in message(), when that fails. */
  bool open(const std::string &path, const std::vector<unsigned char> &header, bool compressed);

  /* A free block, waiting at most `wait_ms`: null when none came in time
   * or the output failed (see failed()). */
  unsigned char *take_block(int wait_ms);

  /* The block taken last goes out with its first `bytes` bytes. */
  void submit(size_t bytes);

  /* No more blocks: waits at most `wait_ms` for the file to be complete.
   * True once the output thread has finished, well or not. */
  bool finish(int wait_ms);

  /* Stops the output, discarding the partial file. */
  void abandon();

  bool failed();
  const std::string &message() const { return message_; }
  /* For a failure: its kind ("unwritable", "disk_full", "write_failed",
   * "stopped") and the system's text (empty when none). */
  const char *kind() const { return kind_; }
  const std::string &system_text() const { return system_; }

 private:
  struct ready_block {
    size_t index;
    size_t bytes;
  };

  static uint32_t next_block(void *context, const unsigned char **block);
  static int write_stream(void *context, const unsigned char *bytes, uint32_t count);

  void run();
  void fail(int error_number);
  void describe_failure(int error_number, bool opening);
  uint32_t deliver(const unsigned char **block);

  std::vector<std::vector<unsigned char>> blocks_;
  std::deque<size_t> free_;
  std::deque<ready_block> ready_;
  size_t taken_ = SIZE_MAX;      /* the block the caller is filling */
  size_t delivering_ = SIZE_MAX; /* the block the compressor is reading */
  bool ended_ = false;           /* no more blocks will come */
  bool stop_ = false;
  bool finished_ = false; /* the thread is done with the file */
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;

  std::string path_;
  bool compressed_ = false;
  staged_output staged_;
  FILE *file_ = nullptr;
  output_collector collector_{};
  int write_error_ = 0;
  std::string message_;
  const char *kind_ = "write_failed";
  std::string system_;
  std::thread thread_;
};

#endif
