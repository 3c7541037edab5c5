/*
 * file_adapters.cpp - the codec's callbacks over standard library streams.
 *
 * The source always asks for a whole block, so every block before the end
 * of the file is exactly 4096 bytes; the codec never gets more from one
 * call. End of file and read error look alike to the codec: callers that
 * care examine ferror() once the codec has returned.
 */
#include "file_adapters.h"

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
  if (stop_requested(io->control)) output_collector_abandon(io->collector);
  return output_collector_write(io->collector, bytes, count);
}
