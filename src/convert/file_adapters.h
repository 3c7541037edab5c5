/*
 * file_adapters.h - the codec's callbacks over open files, plain and
 * watched by a job_control.
 */
#ifndef QUILLMERE_CONVERT_FILE_ADAPTERS_H
#define QUILLMERE_CONVERT_FILE_ADAPTERS_H

#include <stdint.h>
#include <stdio.h>

#include "job_control.h"
#include "output_collector.h"

/* Input is read in blocks of this size, one fread per block. */
constexpr uint32_t file_block_size = 4096;

/* Context of file_source_read: the input and the block it reads into. */
struct file_source {
  FILE *file;
  unsigned char block[file_block_size];
};

/* byte_source over a file_source: one fread of up to 4096 bytes per call.
 * A read error ends the delivery as the end of the file would. */
uint32_t file_source_read(void *context, const unsigned char **block);

/* byte_sink over an open FILE: 0 when every byte was written, else 1. */
int file_sink_write(void *context, const unsigned char *bytes, uint32_t count);

/*
 * The codec's callbacks of a watched conversion: the file source and the
 * collector as above, with the source counting what it delivers and the
 * sink failing once a stop is asked. The decoder calls its sink every
 * 16384 bytes of output and the compressor every 4096 bytes of stream, so
 * a stop takes effect within a block, however long the file. (The source
 * does not stop: to the compressor an empty block is the end of its input,
 * and it would close a complete-looking stream.)
 */
struct watched_io {
  file_source *source;
  output_collector *collector;
  const job_control *control;
};

uint32_t watched_source_read(void *context, const unsigned char **block);
int watched_sink_write(void *context, const unsigned char *bytes, uint32_t count);

#endif
