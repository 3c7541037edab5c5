/*
 * dbc2dbf.cpp - expands a DBC file into the DBF file it holds
 * (dbc_container.h has the layout), and the .C routine that reports it.
 *
 * The core returns an outcome, as dbc_writer.cpp's does; the routine maps
 * it to a status and a message, never an R error, because it is a .C
 * routine (and the batch pool's threads must not touch R either). The DBF
 * file is never removed: what was written before a failure stays for the
 * caller to judge.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "../codec/codec.h"
#include "../dbf/dbc_container.h"
#include "conversion_steps.h"
#include "dbc2dbf_routine.h"
#include "dbc_conversions.h"
#include "file_adapters.h"
#include "output_space.h"

namespace {

dbc2dbf_result outcome(dbc2dbf_outcome what, int detail = 0, int error_number = 0,
                       bool stream_error = false) {
  return {what, detail, error_number, stream_error, 0};
}

/* The bytes the input still delivers, counted in 64 bits so that huge
 * trailing data cannot overflow. Reads in blocks; the count is the same as
 * reading character by character up to end of file or error. */
uint64_t count_remaining(FILE *input, unsigned char *scratch, const job_control *control) {
  uint64_t total = 0;
  size_t got;
  /* A stopped job's count is never reported: it may end early. */
  while (!stop_requested(control) && (got = fread(scratch, 1, file_block_size, input)) > 0)
    total += got;
  return total;
}

dbc2dbf_result header_failure(const header_copy &copy) {
  dbc2dbf_outcome what = DBC2DBF_WRITE_HEADER;
  switch (copy.failed) {
    case header_step::seek_length: what = DBC2DBF_SEEK_HEADER; break;
    case header_step::read_length: what = DBC2DBF_READ_HEADER_SIZE; break;
    case header_step::no_memory: what = DBC2DBF_NO_MEMORY; break;
    case header_step::read_header: what = DBC2DBF_READ_HEADER; break;
    case header_step::none:
    case header_step::too_short:
    case header_step::write_header: break;
  }
  return outcome(what, static_cast<int>(copy.length), copy.error_number, copy.stream_error);
}

dbc2dbf_result expand_dbc(FILE *input, FILE *output, const job_control *control);

}  // namespace

const char *decoder_text(int result) {
  switch (result) {
    case BLAST_DISTANCE_TOO_FAR: return "Distance is too far back (invalid format)";
    case BLAST_BAD_DICTIONARY_SIZE: return "Dictionary size not in 4..6 (invalid format)";
    case BLAST_BAD_LITERAL_FLAG: return "Literal flag not zero or one (invalid format)";
    case BLAST_SINK_FAILED: return "Output error before completing decompression";
    case BLAST_OUT_OF_INPUT: return "Ran out of input before completing decompression";
    default: return "Unknown decompression error";
  }
}

dbc2dbf_result expand_dbc_file(const char *dbc_path, const char *dbf_path,
                               const job_control *control) {
  conversion_files files = open_conversion_files(dbc_path, dbf_path);
  switch (files.failed) {
    case open_step::open_input: return outcome(DBC2DBF_OPEN_INPUT, 0, files.error_number);
    case open_step::output_is_input: return outcome(DBC2DBF_OUTPUT_IS_INPUT);
    case open_step::open_output: return outcome(DBC2DBF_CREATE_OUTPUT, 0, files.error_number);
    case open_step::none: break;
  }
  /* expand_dbc closes both files, before the input's buffer is freed. */
  dbc2dbf_result result = expand_dbc(files.input, files.output, control);
  free(files.read_ahead);
  return result;
}

namespace {

void note_records(void *context, const unsigned char *header, uint32_t length) {
  *static_cast<records_promise *>(context) = promised_records(header, length);
}

/* The conversion once both files are open; closes them on every path. */
dbc2dbf_result expand_dbc(FILE *input, FILE *output, const job_control *control) {
  records_promise promise;
  header_copy copy = copy_header(input, output, 0, note_records, &promise);
  if (!copy.done()) {
    cleanup(input, output);
    return header_failure(copy);
  }

  if (fseek(input, static_cast<long>(dbc::stream_offset(copy.length)), SEEK_SET) != 0) {
    int error_number = errno;
    cleanup(input, output);
    return outcome(DBC2DBF_SEEK_STREAM, 0, error_number);
  }

  reserved_space space = reserve_records_room(input, output, copy.length, promise);
  file_source source;
  source.file = input;
  output_collector collector = start_collecting(output, true);
  watched_io io{&source, &collector, control};
  int result = control == nullptr
                   ? quillmere_blast(file_source_read, &source, output_collector_write, &collector)
                   : quillmere_blast(watched_source_read, &io, watched_sink_write, &io);
  /* What the decoder produced goes to the file on every path: a failed
   * conversion leaves what it wrote, as it would without the collector,
   * and none of the room it did not fill. */
  bool delivered = finish_collecting(&collector);
  release_output_space(&space);
  if (result != BLAST_OK) {
    cleanup(input, output);
    return outcome(DBC2DBF_DECOMPRESSION, result);
  }

  /* Bytes beyond the last block the decoder pulled. */
  uint64_t unused = count_remaining(input, source.block, control);
  cleanup(input, nullptr);

  /* A full disk may show only when buffered bytes are flushed: that is a
   * failed write, not a complete DBF. */
  bool flushed = fflush(output) == 0;
  bool closed = fclose(output) == 0;
  if (!delivered || !flushed || !closed) return outcome(DBC2DBF_DECOMPRESSION, BLAST_SINK_FAILED);
  if (unused == 0) return outcome(DBC2DBF_OK);
  dbc2dbf_result warned = outcome(DBC2DBF_UNUSED_INPUT);
  warned.unused = unused;
  return warned;
}

/* The system's text when the failed stream's error indicator was set,
 * else the given text. */
const char *failure_text(const dbc2dbf_result &result, const char *otherwise) {
  return result.stream_error ? strerror(result.error_number) : otherwise;
}

}  // namespace

int dbc2dbf_status(const dbc2dbf_result &result) {
  switch (result.outcome) {
    case DBC2DBF_OK: return DBC_OK;
    case DBC2DBF_OPEN_INPUT: return DBC_OPEN_INPUT;
    case DBC2DBF_OUTPUT_IS_INPUT:
    case DBC2DBF_CREATE_OUTPUT: return DBC_CREATE_OUTPUT;
    case DBC2DBF_SEEK_HEADER: return DBC_SEEK_HEADER;
    case DBC2DBF_READ_HEADER_SIZE: return DBC_READ_HEADER_SIZE;
    case DBC2DBF_NO_MEMORY: return DBC_NO_MEMORY;
    case DBC2DBF_READ_HEADER: return DBC_READ_HEADER;
    case DBC2DBF_WRITE_HEADER: return DBC_WRITE_HEADER;
    case DBC2DBF_SEEK_STREAM: return DBC_SEEK_STREAM;
    case DBC2DBF_DECOMPRESSION: return result.detail;
    case DBC2DBF_UNUSED_INPUT: return DBC_UNUSED_INPUT;
  }
  return DBC_OK;
}

void dbc2dbf_message(const dbc2dbf_result &result, const char *dbc_path, const char *dbf_path,
                     char *buffer) {
  char **message = &buffer;
  const char *system = strerror(result.error_number);
  switch (result.outcome) {
    case DBC2DBF_OK: break;
    case DBC2DBF_OPEN_INPUT:
      set_error(message, "Error opening input file '%s': %s", dbc_path, system);
      break;
    case DBC2DBF_OUTPUT_IS_INPUT:
      set_error(message, "Error creating output file '%s': %s", dbf_path,
                "the output is the input file itself");
      break;
    case DBC2DBF_CREATE_OUTPUT:
      set_error(message, "Error creating output file '%s': %s", dbf_path, system);
      break;
    case DBC2DBF_SEEK_HEADER:
      set_error(message, "Error seeking input file header '%s': %s", dbc_path, system);
      break;
    case DBC2DBF_READ_HEADER_SIZE:
      set_error(message, "Error reading header size from '%s': %s", dbc_path,
                failure_text(result, "Short read/Unexpected EOF"));
      break;
    case DBC2DBF_NO_MEMORY:
      set_error(message, "Memory allocation failed for header (%d bytes)", result.detail);
      break;
    case DBC2DBF_READ_HEADER:
      set_error(message, "Error reading header content from '%s': %s", dbc_path,
                failure_text(result, "Short read/Unexpected EOF"));
      break;
    case DBC2DBF_WRITE_HEADER:
      set_error(message, "Error writing header to '%s': %s", dbf_path,
                failure_text(result, "Short write/Disk full?"));
      break;
    case DBC2DBF_SEEK_STREAM:
      set_error(message, "Error seeking to compressed data in '%s': %s", dbc_path, system);
      break;
    case DBC2DBF_DECOMPRESSION:
      set_error(message, "Decompression failed: %s", decoder_text(result.detail));
      break;
    case DBC2DBF_UNUSED_INPUT:
      set_error(message, "Decompression warning: %d unused bytes of input found",
                result.unused > static_cast<uint64_t>(INT_MAX) ? INT_MAX
                                                               : static_cast<int>(result.unused));
      break;
  }
}

extern "C" void dbc2dbf(char **input_path, char **output_path, int *status, char **message) {
  dbc2dbf_result result = expand_dbc_file(input_path[0], output_path[0]);
  status[0] = dbc2dbf_status(result);
  if (result.outcome != DBC2DBF_OK)
    dbc2dbf_message(result, input_path[0], output_path[0], message[0]);
}
