/*
 * file_adapters.cpp - the codec's callbacks over standard library streams.
 *
 * The source always asks for a whole block, so every block before the end
 * of the file is exactly 4096 bytes; the codec never gets more from one
 * call. End of file and read error look alike to the codec: callers that
 * care examine ferror() once the codec has returned.
 */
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

extern "C" void cleanup(FILE *first, FILE *second) {
  if (first != nullptr) fclose(first);
  if (second != nullptr) fclose(second);
}
