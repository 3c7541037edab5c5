/*
 * output_collector.cpp - the codec's blocks gathered into large writes.
 * A block larger than a piece, or any block when there is no buffer, goes
 * straight to the file once what is held has gone before it.
 *
 * In the background, two pieces take turns: the writer's thread writes
 * one while the caller fills the other, and a full piece waits for the
 * thread to be done with the one before. The file is used by one thread at
 * a time, handed over under the writer's lock, so the bytes keep their
 * order and nothing else reaches the stream while a piece is written.
 */
#include "output_collector.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "file_adapters.h"

struct collector_writer {
  std::mutex lock;
  std::condition_variable changed;
  FILE *file = nullptr;
  unsigned char *piece = nullptr; /* the piece not being filled */
  uint32_t length = 0;            /* its bytes to write, while busy */
  bool busy = false;              /* a piece is handed over and not yet written */
  bool dropped = false;           /* write nothing more */
  bool closing = false;
  bool failed = false;
  int error_number = 0;
  std::thread thread;
};

namespace {

/* A failure, with its errno where the caller looks for it. */
int failure(output_collector *collector) {
  if (collector->error_number != 0) errno = collector->error_number;
  return 1;
}

/* One write: 0, or the errno it failed with (EIO when none was set). */
int write_error(FILE *file, const unsigned char *bytes, uint32_t count) {
  errno = 0;
  if (file_sink_write(file, bytes, count) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

/* One write in the calling thread; false, with the failure noted, when it
 * falls short. */
bool write_now(output_collector *collector, const unsigned char *bytes, uint32_t count) {
  const int error_number = write_error(collector->file, bytes, count);
  if (error_number == 0) return true;
  collector->failed = true;
  if (collector->error_number == 0) collector->error_number = error_number;
  return false;
}

void write_pieces(collector_writer *writer) {
  std::unique_lock<std::mutex> hold(writer->lock);
  for (;;) {
    writer->changed.wait(hold, [writer] { return writer->busy || writer->closing; });
    if (!writer->busy) return;
    if (!writer->failed && !writer->dropped) {
      const unsigned char *piece = writer->piece;
      const uint32_t length = writer->length;
      hold.unlock();
      const int error_number = write_error(writer->file, piece, length);
      hold.lock();
      if (error_number != 0) {
        writer->failed = true;
        writer->error_number = error_number;
      }
    }
    writer->busy = false;
    writer->changed.notify_all();
  }
}

/* The thread and its piece; false, leaving the collector to write in its
 * own thread from then on, when either cannot be had. */
bool start_writer(output_collector *collector) {
  collector->background = false;
  unsigned char *piece = static_cast<unsigned char *>(malloc(collected_piece_size));
  collector_writer *writer = piece != nullptr ? new (std::nothrow) collector_writer : nullptr;
  if (writer == nullptr) {
    free(piece);
    return false;
  }
  writer->file = collector->file;
  writer->piece = piece;
  try {
    writer->thread = std::thread(write_pieces, writer);
  } catch (...) { /* no thread to be had: std::system_error, std::bad_alloc */
    free(piece);
    delete writer;
    return false;
  }
  collector->writer = writer;
  return true;
}

/* Waits until the thread has no piece in hand and takes over its failure;
 * false once any write has failed. */
bool settle(output_collector *collector) {
  collector_writer *writer = collector->writer;
  if (writer != nullptr) {
    std::unique_lock<std::mutex> hold(writer->lock);
    writer->changed.wait(hold, [writer] { return !writer->busy; });
    if (writer->failed && !collector->failed) {
      collector->failed = true;
      collector->error_number = writer->error_number;
    }
  }
  return !collector->failed;
}

/* The full piece goes to the thread, or is written here. */
bool hand_over(output_collector *collector) {
  if (collector->writer == nullptr && !(collector->background && start_writer(collector))) {
    bool written = write_now(collector, collector->buffer, collector->held);
    collector->held = 0;
    return written;
  }
  if (!settle(collector)) return false;
  collector_writer *writer = collector->writer;
  {
    std::lock_guard<std::mutex> hold(writer->lock);
    std::swap(writer->piece, collector->buffer);
    writer->length = collector->held;
    writer->busy = true;
  }
  writer->changed.notify_all();
  collector->held = 0;
  return true;
}

void stop_writer(output_collector *collector) {
  collector_writer *writer = collector->writer;
  if (writer == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(writer->lock);
    writer->closing = true;
  }
  writer->changed.notify_all();
  writer->thread.join();
  (void)settle(collector);
  free(writer->piece);
  delete writer;
  collector->writer = nullptr;
}

/* QUILLMERE_BACKGROUND_WRITES=0 keeps every write in the caller's thread,
 * so that the bench can time an expansion without the thread (and a user
 * can, should it cost more than it gives on some system). */
bool background_wanted() {
  const char *setting = getenv("QUILLMERE_BACKGROUND_WRITES");
  return setting == nullptr || strcmp(setting, "0") != 0;
}

}  // namespace

int output_collector_write(void *context, const unsigned char *bytes, uint32_t count) {
  output_collector *collector = static_cast<output_collector *>(context);
  if (collector->failed) return failure(collector);
  if (collector->buffer == nullptr || count > collected_piece_size) {
    if (!output_collector_flush(collector)) return 1;
    return write_now(collector, bytes, count) ? 0 : failure(collector);
  }
  if (count > collected_piece_size - collector->held && !hand_over(collector))
    return failure(collector);
  memcpy(collector->buffer + collector->held, bytes, count);
  collector->held += count;
  return 0;
}

bool output_collector_flush(output_collector *collector) {
  if (!settle(collector)) {
    collector->held = 0;
    (void)failure(collector);
    return false;
  }
  if (collector->held > 0) (void)write_now(collector, collector->buffer, collector->held);
  collector->held = 0;
  if (collector->failed) (void)failure(collector);
  return !collector->failed;
}

void output_collector_abandon(output_collector *collector) {
  collector->failed = true;
  if (collector->writer != nullptr) {
    std::lock_guard<std::mutex> hold(collector->writer->lock);
    collector->writer->dropped = true;
  }
}

output_collector start_collecting(FILE *file, bool background) {
  output_collector collector;
  collector.file = file;
  collector.buffer = static_cast<unsigned char *>(malloc(collected_piece_size));
  collector.held = 0;
  collector.failed = false;
  collector.background = background && background_wanted();
  return collector;
}

bool finish_collecting(output_collector *collector) {
  bool delivered = output_collector_flush(collector);
  stop_writer(collector);
  free(collector->buffer);
  collector->buffer = nullptr;
  if (!delivered) (void)failure(collector); /* errno as the flush left it */
  return delivered;
}
