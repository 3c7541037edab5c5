/*
 * table_writing.cpp - the output thread and the blocks it shares with the
 * caller.
 *
 * The compressor asks for input through next_block: the block it was
 * given last is then done with (the codec's contract) and goes back to the
 * free blocks before the next ready one is handed out. Plain DBF output
 * takes the same blocks and writes them as they come. Writes go through
 * the collector, so the system sees pieces of 256 KB.
 */
#include "table_writing.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "../codec/codec.h"
#include "../dbf/dbc_container.h"
#include "../dbf/formatted.h"

namespace {

/* One block waiting, one being compressed, one being filled. */
constexpr size_t block_count = 3;

constexpr size_t block_target_bytes = size_t{256} * 1024;

}  // namespace

size_t records_per_block(uint32_t record_length) {
  return std::max<size_t>(1, block_target_bytes / (record_length > 0 ? record_length : 1));
}

table_output::table_output(size_t block_bytes) : blocks_(block_count) {
  for (size_t i = 0; i < block_count; i++) {
    blocks_[i].resize(block_bytes);
    free_.push_back(i);
  }
}

/* The staged file, if the thread never took it over, goes with it. */
table_output::~table_output() { abandon(); }

void table_output::describe_failure(int error_number, bool opening) {
  kind_ = no_space(error_number) ? "disk_full" : opening ? "unwritable" : "write_failed";
  system_ = error_number != 0 ? strerror(error_number) : std::string();
  if (opening)
    message_ =
        formatted("Could not open output file '%s': %s", path_.c_str(), strerror(error_number));
  else if (error_number == 0)
    message_ = formatted("Could not write '%s'", path_.c_str());
  else
    message_ = formatted("Could not write '%s': %s", path_.c_str(), strerror(error_number));
}

bool table_output::open(const std::string &path, const std::vector<unsigned char> &header,
                        bool compressed) {
  path_ = path;
  compressed_ = compressed;
  int error_number = staged_.open(path.c_str());
  if (error_number != 0) {
    describe_failure(error_number, true);
    failed_ = true;
    return false;
  }
  file_ = staged_.stream();
  collector_ = start_collecting(file_);
  bool ok =
      output_collector_write(&collector_, header.data(), static_cast<uint32_t>(header.size())) == 0;
  if (ok && compressed)
    ok = output_collector_write(&collector_, dbc::padding, sizeof dbc::padding) == 0;
  /* The header goes out before the stream, so that the stream's first
   * block is the same however the header compares with a piece. */
  if (ok) ok = output_collector_flush(&collector_);
  if (!ok) {
    error_number = errno;
    (void)finish_collecting(&collector_);
    staged_.discard();
    file_ = nullptr;
    describe_failure(error_number, false);
    failed_ = true;
    return false;
  }
  thread_ = std::thread(&table_output::run, this);
  return true;
}

unsigned char *table_output::take_block(int wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                    [this] { return !free_.empty() || failed_; });
  if (failed_ || free_.empty()) return nullptr;
  taken_ = free_.front();
  free_.pop_front();
  return blocks_[taken_].data();
}

void table_output::submit(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back({taken_, bytes});
    taken_ = SIZE_MAX;
  }
  changed_.notify_all();
}

bool table_output::finish(int wait_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ended_) {
    ended_ = true;
    changed_.notify_all();
  }
  changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return finished_; });
  if (!finished_) return false;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return true;
}

void table_output::abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool table_output::failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

void table_output::fail(int error_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) {
    failed_ = true;
    write_error_ = error_number;
  }
  changed_.notify_all();
}

uint32_t table_output::deliver(const unsigned char **block) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (delivering_ != SIZE_MAX) {
    free_.push_back(delivering_);
    delivering_ = SIZE_MAX;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return !ready_.empty() || ended_ || stop_ || failed_; });
  if (stop_ || failed_ || ready_.empty()) return 0;
  ready_block next = ready_.front();
  ready_.pop_front();
  delivering_ = next.index;
  *block = blocks_[next.index].data();
  return static_cast<uint32_t>(next.bytes);
}

uint32_t table_output::next_block(void *context, const unsigned char **block) {
  return static_cast<table_output *>(context)->deliver(block);
}

int table_output::write_stream(void *context, const unsigned char *bytes, uint32_t count) {
  table_output *out = static_cast<table_output *>(context);
  {
    std::lock_guard<std::mutex> lock(out->mutex_);
    if (out->stop_ || out->failed_) return 1;
  }
  errno = 0;
  if (output_collector_write(&out->collector_, bytes, count) == 0) return 0;
  out->fail(errno);
  return 1;
}

void table_output::run() {
  if (compressed_) {
    (void)quillmere_implode(next_block, this, write_stream, this);
  } else {
    const unsigned char *block;
    uint32_t bytes;
    while ((bytes = next_block(this, &block)) > 0)
      if (write_stream(this, block, bytes) != 0) break;
  }
  /* Each step reports its own errno: a later success does not hide an
   * earlier failure. */
  errno = 0;
  bool delivered = finish_collecting(&collector_);
  if (!delivered) fail(errno);
  bool complete;
  {
    /* Complete only when every block went in: a stop leaves a stream that
     * ends early, which must not pass for the table. */
    std::lock_guard<std::mutex> lock(mutex_);
    complete = !failed_ && !stop_ && ended_ && ready_.empty();
  }
  const char *stage = "write";
  int error_number = complete ? staged_.commit(&stage) : 0;
  if (!complete) staged_.discard();
  file_ = nullptr;

  std::lock_guard<std::mutex> lock(mutex_);
  if (error_number != 0 && !failed_) {
    failed_ = true;
    write_error_ = error_number;
  }
  if (failed_ && strcmp(stage, "place") == 0) {
    kind_ = "unwritable";
    system_ = strerror(write_error_);
    message_ = formatted("Could not move the written file into place at '%s': %s", path_.c_str(),
                         strerror(write_error_));
  } else if (failed_) {
    describe_failure(write_error_, false);
  } else if (!complete) {
    kind_ = "stopped";
    system_.clear();
    message_ = formatted("Could not write '%s': the writing was stopped", path_.c_str());
    failed_ = true;
  }
  finished_ = true;
  changed_.notify_all();
}
