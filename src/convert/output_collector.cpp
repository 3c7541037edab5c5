/*
 * output_collector.cpp - the codec's blocks gathered into large writes.
 * A block larger than a piece, or any block when there is no buffer, goes
 * straight to the file once what is held has gone before it.
 */
#include "output_collector.h"

#include <stdlib.h>
#include <string.h>

#include "file_adapters.h"

int output_collector_write(void *context, const unsigned char *bytes, uint32_t count) {
  output_collector *collector = static_cast<output_collector *>(context);
  if (collector->failed) return 1;
  if (collector->buffer == nullptr || count > collected_piece_size) {
    if (!output_collector_flush(collector)) return 1;
    if (file_sink_write(collector->file, bytes, count) == 0) return 0;
    collector->failed = true;
    return 1;
  }
  if (count > collected_piece_size - collector->held && !output_collector_flush(collector))
    return 1;
  memcpy(collector->buffer + collector->held, bytes, count);
  collector->held += count;
  return 0;
}

bool output_collector_flush(output_collector *collector) {
  if (collector->failed) return false;
  if (collector->held > 0 &&
      file_sink_write(collector->file, collector->buffer, collector->held) != 0)
    collector->failed = true;
  collector->held = 0;
  return !collector->failed;
}

output_collector start_collecting(FILE *file) {
  output_collector collector;
  collector.file = file;
  collector.buffer = static_cast<unsigned char *>(malloc(collected_piece_size));
  collector.held = 0;
  collector.failed = false;
  return collector;
}

bool finish_collecting(output_collector *collector) {
  bool delivered = output_collector_flush(collector);
  free(collector->buffer);
  collector->buffer = nullptr;
  return delivered;
}
