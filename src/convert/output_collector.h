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
 */
#ifndef QUILLMERE_CONVERT_OUTPUT_COLLECTOR_H
#define QUILLMERE_CONVERT_OUTPUT_COLLECTOR_H

#include <stdint.h>
#include <stdio.h>

constexpr uint32_t collected_piece_size = 256 * 1024;

struct output_collector {
  FILE *file;
  unsigned char *buffer; /* collected_piece_size bytes, or null */
  uint32_t held;         /* bytes in buffer not yet written */
  bool failed;           /* a write failed: nothing more is written */
};

int output_collector_write(void *context, const unsigned char *bytes, uint32_t count);

/* Writes what is held; false when this write or an earlier one failed. */
bool output_collector_flush(output_collector *collector);

/* A collector over `file`, its buffer on the heap when memory allows. */
output_collector start_collecting(FILE *file);

/* Flushes what is held and frees the buffer; false when a write failed. */
bool finish_collecting(output_collector *collector);

#endif
