/*
 * dbc_writer.cpp - compresses a DBF file into a DBC file.
 *
 * The DBC is the DBF's first H bytes unchanged (H: the little-endian
 * 16-bit header length at offset 8), four zero bytes of padding, and the
 * implode stream of every byte after the header.
 *
 * A reader takes H from offsets 8 and 9 of the DBC, so the header copy must
 * cover them: a header shorter than 9 bytes cannot be carried and is
 * refused before anything is written. A DBC is complete only when the
 * stream was written, flushed and closed and the DBF was read to its end
 * without error; otherwise the partial DBC is discarded, as long as it is a
 * regular file (see discard_output). Failures before the stream leave what
 * was written.
 */
#include <stdlib.h>

#include "convert.h"

namespace {

/* The copy must hold offset 8; offset 9 may be the padding's first byte,
 * which is zero like the high byte of any length below 256. */
constexpr uint32_t min_header_length = 9;

dbf2dbc_result outcome(dbf2dbc_outcome what, int detail = 0) { return {what, detail}; }

dbf2dbc_result compress_dbf(FILE *input, const char *dbc_path, const job_control *control);

}  // namespace

dbf2dbc_result write_dbc_file(const char *dbf_path, const char *dbc_path,
                              const job_control *control) {
  FILE *input = fopen(dbf_path, "rb");
  if (input == nullptr) return outcome(DBF2DBC_OPEN_INPUT);
  /* compress_dbf closes the input on every path, before the buffer is freed. */
  char *read_ahead = start_reading_ahead(input);
  dbf2dbc_result result = compress_dbf(input, dbc_path, control);
  free(read_ahead);
  return result;
}

namespace {

/* The conversion once the DBF is open; closes it on every path. */
dbf2dbc_result compress_dbf(FILE *input, const char *dbc_path, const job_control *control) {
  /* "wb" truncates: refuse before the DBF could be destroyed. */
  if (output_is_input(input, dbc_path)) {
    cleanup(input, nullptr);
    return outcome(DBF2DBC_OUTPUT_IS_INPUT);
  }

  FILE *output = fopen(dbc_path, "wb");
  if (output == nullptr) {
    cleanup(input, nullptr);
    return outcome(DBF2DBC_OPEN_OUTPUT);
  }

  unsigned char size_bytes[2];
  if (fseek(input, 8, SEEK_SET) != 0 || fread(size_bytes, 1, 2, input) != 2) {
    cleanup(input, output);
    return outcome(DBF2DBC_READ_HEADER_SIZE);
  }
  uint32_t header_length = header_length_from(size_bytes);
  if (header_length < min_header_length) {
    cleanup(input, output);
    return outcome(DBF2DBC_HEADER_TOO_SHORT, static_cast<int>(header_length));
  }
  rewind(input);

  unsigned char *header = static_cast<unsigned char *>(malloc(header_length));
  if (header == nullptr) {
    cleanup(input, output);
    return outcome(DBF2DBC_NO_MEMORY);
  }
  if (fread(header, 1, header_length, input) != header_length) {
    free(header);
    cleanup(input, output);
    return outcome(DBF2DBC_READ_HEADER);
  }
  if (fwrite(header, 1, header_length, output) != header_length) {
    free(header);
    cleanup(input, output);
    return outcome(DBF2DBC_WRITE_HEADER);
  }
  free(header);

  static const unsigned char padding[4] = {0, 0, 0, 0};
  if (fwrite(padding, 1, sizeof padding, output) != sizeof padding) {
    cleanup(input, output);
    return outcome(DBF2DBC_WRITE_PADDING);
  }

  /* The input stands at offset H: the stream is the DBF after its header. */
  file_source source;
  source.file = input;
  output_collector collector = start_collecting(output);
  watched_io io{&source, &collector, control};
  int status =
      control == nullptr
          ? quillmere_implode(file_source_read, &source, output_collector_write, &collector)
          : quillmere_implode(watched_source_read, &io, watched_sink_write, &io);
  bool delivered = finish_collecting(&collector);
  if (status == IMPLODE_OK && !delivered) status = IMPLODE_SINK_FAILED;

  /* The source reports a read error as the end of the input: ask the
   * stream, then judge the output by its flush and close as well. */
  bool read_failed = ferror(input) != 0;
  cleanup(input, nullptr);
  output_check written = check_output(output);
  bool flushed = fflush(output) == 0;
  bool closed = fclose(output) == 0;

  if (status != IMPLODE_OK || !flushed || !closed) {
    discard_output(written, dbc_path);
    return outcome(DBF2DBC_COMPRESSION, status != IMPLODE_OK ? status : IMPLODE_SINK_FAILED);
  }
  if (read_failed) {
    discard_output(written, dbc_path);
    return outcome(DBF2DBC_READ_RECORDS);
  }
  return outcome(DBF2DBC_OK);
}

}  // namespace

void dbf2dbc_message(const dbf2dbc_result &result, const char *dbf_path, const char *dbc_path,
                     char *buffer) {
  const size_t room = dbf2dbc_message_capacity;
  buffer[0] = '\0';
  switch (result.outcome) {
    case DBF2DBC_OK: break;
    case DBF2DBC_OPEN_INPUT:
      (void)snprintf(buffer, room, "Could not open input file %s", dbf_path);
      break;
    case DBF2DBC_OUTPUT_IS_INPUT:
      (void)snprintf(buffer, room, "Refusing to overwrite the input file with the output file %s",
                     dbc_path);
      break;
    case DBF2DBC_OPEN_OUTPUT:
      (void)snprintf(buffer, room, "Could not open output file %s", dbc_path);
      break;
    case DBF2DBC_READ_HEADER_SIZE:
      (void)snprintf(buffer, room, "Could not read DBF header size from %s", dbf_path);
      break;
    case DBF2DBC_HEADER_TOO_SHORT:
      (void)snprintf(buffer, room,
                     "DBF header size %d is below 9 bytes, too short to be stored in a DBC file",
                     result.detail);
      break;
    case DBF2DBC_NO_MEMORY: (void)snprintf(buffer, room, "Memory allocation failed"); break;
    case DBF2DBC_READ_HEADER: (void)snprintf(buffer, room, "Failed to read DBF header"); break;
    case DBF2DBC_WRITE_HEADER: (void)snprintf(buffer, room, "Failed to write DBC header"); break;
    case DBF2DBC_WRITE_PADDING: (void)snprintf(buffer, room, "Failed to write DBC padding"); break;
    case DBF2DBC_COMPRESSION:
      (void)snprintf(buffer, room, "Compression failed with error code %d", result.detail);
      break;
    case DBF2DBC_READ_RECORDS:
      (void)snprintf(buffer, room, "Could not read DBF file %s", dbf_path);
      break;
  }
}
