/*
 * file_adapters.cpp - the codec's callbacks over standard library streams.
 *
 * The source always asks for a whole block, so every block before the end
 * of the file is exactly 4096 bytes; the codec never gets more from one
 * call. End of file and read error look alike to the codec: callers that
 * care examine ferror() once the codec has returned.
 */
#include <stdlib.h>
#include <string.h>

#include "convert.h"

uint32_t file_source_read(void *context, const unsigned char **block) {
  file_source *source = static_cast<file_source *>(context);
  *block = source->block;
  return static_cast<uint32_t>(fread(source->block, 1, file_block_size, source->file));
}

int file_sink_write(void *context, const unsigned char *bytes, uint32_t count) {
  FILE *output = static_cast<FILE *>(context);
  if (count == 0) return 0;
  return fwrite(bytes, 1, count, output) == count ? 0 : 1;
}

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

uint32_t watched_source_read(void *context, const unsigned char **block) {
  watched_io *io = static_cast<watched_io *>(context);
  uint32_t got = file_source_read(io->source, block);
  io->control->bytes_read->fetch_add(got, std::memory_order_relaxed);
  return got;
}

int watched_sink_write(void *context, const unsigned char *bytes, uint32_t count) {
  watched_io *io = static_cast<watched_io *>(context);
  /* Nothing more reaches the file once a stop was asked, the rest of what
   * is held included. */
  if (stop_requested(io->control)) io->collector->failed = true;
  return output_collector_write(io->collector, bytes, count);
}

bool output_collector_flush(output_collector *collector) {
  if (collector->failed) return false;
  if (collector->held > 0 &&
      file_sink_write(collector->file, collector->buffer, collector->held) != 0)
    collector->failed = true;
  collector->held = 0;
  return !collector->failed;
}

char *start_reading_ahead(FILE *input) {
  char *buffer = static_cast<char *>(malloc(collected_piece_size));
  if (buffer != nullptr && setvbuf(input, buffer, _IOFBF, collected_piece_size) != 0) {
    free(buffer);
    return nullptr;
  }
  return buffer;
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

extern "C" void cleanup(FILE *first, FILE *second) {
  /* Closing is all that is left to do: its result changes nothing. */
  if (first != nullptr) (void)fclose(first);
  if (second != nullptr) (void)fclose(second);
}
