/*
 * callbacks.h - in-memory byte_source and byte_sink that record how the
 * codec drives them.
 *
 * The source hands out a byte vector in blocks by a schedule. Each block is
 * copied into a fresh heap buffer of exactly its size, and that buffer is
 * scribbled over and freed at the next call: a decoder that reads past a
 * block or keeps using a block after asking for the next one then sees
 * garbage, and under the address sanitizer it is stopped on the spot.
 */
#ifndef QUILLMERE_TESTS_CALLBACKS_H
#define QUILLMERE_TESTS_CALLBACKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "token_writer.h"

namespace quillmere_test {

class block_source {
 public:
  /* The whole input in one block. */
  explicit block_source(bytes data);
  /* Blocks of `block_size` bytes (the last one shorter). */
  block_source(bytes data, std::size_t block_size);
  /* Blocks of the listed sizes (each at least 1), then the rest in one. */
  block_source(bytes data, std::vector<std::size_t> sizes);

  /* The byte_source; the context is the block_source. */
  static uint32_t read(void *context, const unsigned char **block);

  /* The result of every call, in order (0 once the data is used up). */
  const std::vector<uint32_t> &results() const { return results_; }
  std::size_t calls() const { return results_.size(); }
  std::size_t handed_out() const { return position_; }

 private:
  uint32_t next_block(const unsigned char **block);

  bytes data_;
  std::vector<std::size_t> sizes_;
  std::size_t fixed_ = 0;
  std::size_t position_ = 0;
  std::vector<uint32_t> results_;
  std::unique_ptr<unsigned char[]> current_;
  std::size_t current_size_ = 0;
};

class recording_sink {
 public:
  /* fail_at: index of the call (0 = first) that reports failure; -1 for
   * none. */
  explicit recording_sink(int fail_at = -1, const block_source *watch = nullptr)
      : fail_at_(fail_at), watch_(watch) {}

  /* The byte_sink; the context is the recording_sink. */
  static int write(void *context, const unsigned char *data, uint32_t count);

  /* Count of every call, the failing one included. */
  const std::vector<uint32_t> &sizes() const { return sizes_; }
  /* The bytes of the calls that succeeded, concatenated. */
  const bytes &received() const { return received_; }
  /* Whether every call handed over the same address. */
  bool one_address() const { return one_address_; }
  /* For each call, how many source calls had happened before it (when a
   * source was given to watch). */
  const std::vector<std::size_t> &source_calls_seen() const { return seen_; }

 private:
  int fail_at_;
  const block_source *watch_;
  std::vector<uint32_t> sizes_;
  bytes received_;
  const unsigned char *address_ = nullptr;
  bool one_address_ = true;
  std::vector<std::size_t> seen_;
};

/* One complete run of blast over `input` in the given blocks. */
struct blast_run {
  int status;
  std::vector<uint32_t> sink_sizes;
  bytes output;
  std::size_t source_calls;
  std::size_t handed_out;
};

blast_run run_blast(const bytes &input, std::vector<std::size_t> sizes = {});
blast_run run_blast_blocks(const bytes &input, std::size_t block_size);

/* One complete run of implode over `input` in blocks of `block_size`, with
 * a sink that fails at call `fail_at` (-1: never). */
struct implode_run {
  int status;
  bytes stream;                        /* what the sink took */
  std::vector<uint32_t> sink_sizes;    /* every sink call, the failing one too */
  std::vector<uint32_t> source_results; /* every source call */
};

implode_run run_implode(const bytes &input, std::size_t block_size = 4096, int fail_at = -1);

}  // namespace quillmere_test

#endif
