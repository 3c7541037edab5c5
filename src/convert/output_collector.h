/*
 * output_collector.h - a byte_sink that gathers the codec's blocks (16384
 * bytes at most from the decoder, 4096 from the compressor) into pieces of
 * collected_piece_size before it hands them to file_sink_write.
 *
 * Each write to the system costs about as much as copying 100 KB on some
 * machines, so writing 16 KB at a time would take more than the decoding.
 * The same bytes reach the file in the same order; a failed write shows at
 * the piece that holds it, or when the rest is flushed. Without a buffer
 * (allocation failed) every block goes straight to file_sink_write.
 *
 * A collector started for the background writes its full pieces on a
 * thread of its own while the caller fills the next one, so that an
 * expansion waits on the file system only where the file system is the
 * slower of the two: writing a new file costs the kernel a third of the
 * decoder's time. The thread starts with the first full piece, so a small
 * output never makes one, and the caller's thread writes whatever the
 * collector holds at a flush. A failed write in the background shows at the
 * next piece handed over or at the flush. Such a collector must be
 * finished by finish_collecting, which waits for the thread, on every path;
 * when no thread can be made, the pieces are written in the caller's thread.
 */
#ifndef QUILLMERE_CONVERT_OUTPUT_COLLECTOR_H
#define QUILLMERE_CONVERT_OUTPUT_COLLECTOR_H

#include <stdint.h>
#include <stdio.h>

constexpr uint32_t collected_piece_size = 256 * 1024;

struct collector_writer; /* the background thread and the piece it writes */

struct output_collector {
  FILE *file;
  unsigned char *buffer; /* collected_piece_size bytes, or null */
  uint32_t held;         /* bytes in buffer not yet written */
  bool failed;           /* a write failed: nothing more is written */
  bool background = false;
  int error_number = 0; /* errno of the write that failed, when known */
  collector_writer *writer = nullptr;
};

/* Takes `count` bytes: 0, or 1 once a write has failed (errno then holds
 * the failed write's). */
int output_collector_write(void *context, const unsigned char *bytes, uint32_t count);

/* Writes what is held; false when this write or an earlier one failed. */
bool output_collector_flush(output_collector *collector);

/* Nothing more is written, not even a piece handed to the background and
 * not yet begun: for a conversion that is stopped. */
void output_collector_abandon(output_collector *collector);

/* A collector over `file`, its buffer on the heap when memory allows; with
 * `background`, its full pieces are written on a thread of its own. */
output_collector start_collecting(FILE *file, bool background = false);

/* Flushes what is held, waits for the background's writes and frees the
 * buffers; false (errno set) when a write failed. */
bool finish_collecting(output_collector *collector);

#endif
