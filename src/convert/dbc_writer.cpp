/*
 * dbc_writer.cpp - compresses a DBF file into a DBC file (dbc_container.h
 * has the layout).
 *
 * The core returns an outcome, as dbc2dbf.cpp's does; the .Call routine
 * (dbf2dbc.cpp) raises dbf2dbc_message's text for it. A reader takes H
 * from offsets 8 and 9 of the DBC, so a header shorter than
 * dbc::min_header_length cannot be carried and is refused before anything
 * is written. A DBC is complete only when the stream was written, flushed
 * and closed and the DBF was read to its end without error; otherwise the
 * partial DBC is discarded, as long as it is a regular file (see
 * discard_output). Failures before the stream leave what was written.
 */
#include <stdio.h>
#include <stdlib.h>

#include "../codec/codec.h"
#include "../dbf/dbc_container.h"
#include "conversion_steps.h"
#include "dbc_conversions.h"
#include "exported_helpers.h"
#include "file_adapters.h"
#include "output_discarding.h"

namespace {

dbf2dbc_result outcome(dbf2dbc_outcome what, int detail = 0) { return {what, detail}; }

dbf2dbc_result header_failure(const header_copy &copy) {
  switch (copy.failed) {
    case header_step::seek_length:
    case header_step::read_length: return outcome(DBF2DBC_READ_HEADER_SIZE);
    case header_step::too_short:
      return outcome(DBF2DBC_HEADER_TOO_SHORT, static_cast<int>(copy.length));
    case header_step::no_memory: return outcome(DBF2DBC_NO_MEMORY);
    case header_step::read_header: return outcome(DBF2DBC_READ_HEADER);
    case header_step::none:
    case header_step::write_header: break;
  }
  return outcome(DBF2DBC_WRITE_HEADER);
}

dbf2dbc_result compress_dbf(FILE *input, FILE *output, const char *dbc_path,
                            const job_control *control);

}  // namespace

dbf2dbc_result write_dbc_file(const char *dbf_path, const char *dbc_path,
                              const job_control *control) {
  conversion_files files = open_conversion_files(dbf_path, dbc_path);
  switch (files.failed) {
    case open_step::open_input: return outcome(DBF2DBC_OPEN_INPUT);
    case open_step::output_is_input: return outcome(DBF2DBC_OUTPUT_IS_INPUT);
    case open_step::open_output: return outcome(DBF2DBC_OPEN_OUTPUT);
    case open_step::none: break;
  }
  /* compress_dbf closes both files, before the input's buffer is freed. */
  dbf2dbc_result result = compress_dbf(files.input, files.output, dbc_path, control);
  free(files.read_ahead);
  return result;
}

namespace {

/* The conversion once both files are open; closes them on every path. */
dbf2dbc_result compress_dbf(FILE *input, FILE *output, const char *dbc_path,
                            const job_control *control) {
  header_copy copy = copy_header(input, output, dbc::min_header_length);
  if (!copy.done()) {
    cleanup(input, output);
    return header_failure(copy);
  }

  if (fwrite(dbc::padding, 1, sizeof dbc::padding, output) != sizeof dbc::padding) {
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
                     "DBF header size %d is below %u bytes, too short to be stored in a DBC file",
                     result.detail, static_cast<unsigned>(dbc::min_header_length));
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
