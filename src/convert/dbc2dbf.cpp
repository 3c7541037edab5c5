/*
 * dbc2dbf.cpp - expands a DBC file into the DBF file it holds.
 *
 * A DBC file is the DBF header (H bytes, H being the little-endian 16-bit
 * number at offset 8), a 4-byte padding field that is never examined, and an
 * implode stream of the rest of the DBF. There is no magic number, length or
 * checksum: the stream's end code is the end of the data.
 *
 * Every outcome is told through a status and a message, never an R error,
 * because this is a .C routine (and the batch pool runs the same
 * conversion on threads that must not touch R). The DBF file is never
 * removed: what was written before a failure stays for the caller to judge.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "convert.h"

namespace {

enum dbc_status {
  DBC_OK = 0,
  DBC_OPEN_INPUT = -1,
  DBC_CREATE_OUTPUT = -2,
  DBC_SEEK_HEADER = -3,
  DBC_READ_HEADER_SIZE = -4,
  DBC_READ_HEADER = -5,
  DBC_WRITE_HEADER = -6,
  DBC_SEEK_STREAM = -7,
  DBC_UNUSED_INPUT = -8,
  DBC_NO_MEMORY = -9
};

/* The padding field between the header copy and the stream. */
constexpr long padding_length = 4;

/* The cause of a short read or write: the system's text when the stream's
 * error indicator is set, else the given text. Looked at before closing. */
const char *stream_failure_text(FILE *stream, int error_number, const char *otherwise) {
  return ferror(stream) ? strerror(error_number) : otherwise;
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

void store_status(int *status, int value) { status[0] = value; }

void expand(FILE *input, const char *in_path, const char *out_path, int *status, char **message,
            const job_control *control);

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

extern "C" void dbc2dbf(char **input_path, char **output_path, int *status, char **message) {
  expand_dbc_file(input_path[0], output_path[0], status, message, nullptr);
}

void expand_dbc_file(const char *in_path, const char *out_path, int *status, char **message,
                     const job_control *control) {
  FILE *input = fopen(in_path, "rb");
  if (input == nullptr) {
    int error_number = errno;
    store_status(status, DBC_OPEN_INPUT);
    set_error(message, "Error opening input file '%s': %s", in_path, strerror(error_number));
    return;
  }
  /* expand() closes the input on every path, before the buffer is freed. */
  char *read_ahead = start_reading_ahead(input);
  expand(input, in_path, out_path, status, message, control);
  free(read_ahead);
}

namespace {

/* The conversion once the input is open; closes it on every path. */
void expand(FILE *input, const char *in_path, const char *out_path, int *status, char **message,
            const job_control *control) {
  /* "wb" truncates: refuse before the input could be destroyed. */
  if (output_is_input(input, out_path)) {
    cleanup(input, nullptr);
    store_status(status, DBC_CREATE_OUTPUT);
    set_error(message, "Error creating output file '%s': %s", out_path,
              "the output is the input file itself");
    return;
  }

  FILE *output = fopen(out_path, "wb");
  if (output == nullptr) {
    int error_number = errno;
    cleanup(input, nullptr);
    store_status(status, DBC_CREATE_OUTPUT);
    set_error(message, "Error creating output file '%s': %s", out_path, strerror(error_number));
    return;
  }

  if (fseek(input, 8, SEEK_SET) != 0) {
    int error_number = errno;
    cleanup(input, output);
    store_status(status, DBC_SEEK_HEADER);
    set_error(message, "Error seeking input file header '%s': %s", in_path, strerror(error_number));
    return;
  }

  unsigned char size_bytes[2];
  errno = 0;
  if (fread(size_bytes, 2, 1, input) != 1 || ferror(input)) {
    const char *why = stream_failure_text(input, errno, "Short read/Unexpected EOF");
    cleanup(input, output);
    store_status(status, DBC_READ_HEADER_SIZE);
    set_error(message, "Error reading header size from '%s': %s", in_path, why);
    return;
  }
  uint32_t header_length = header_length_from(size_bytes);
  rewind(input);

  /* malloc(0) may return null; a zero-length header is no failure. */
  unsigned char *header =
      static_cast<unsigned char *>(malloc(header_length > 0 ? header_length : 1));
  if (header == nullptr) {
    cleanup(input, output);
    store_status(status, DBC_NO_MEMORY);
    set_error(message, "Memory allocation failed for header (%d bytes)",
              static_cast<int>(header_length));
    return;
  }

  errno = 0;
  if (fread(header, 1, header_length, input) != header_length || ferror(input)) {
    const char *why = stream_failure_text(input, errno, "Short read/Unexpected EOF");
    free(header);
    cleanup(input, output);
    store_status(status, DBC_READ_HEADER);
    set_error(message, "Error reading header content from '%s': %s", in_path, why);
    return;
  }

  errno = 0;
  if (fwrite(header, 1, header_length, output) != header_length || ferror(output)) {
    const char *why = stream_failure_text(output, errno, "Short write/Disk full?");
    free(header);
    cleanup(input, output);
    store_status(status, DBC_WRITE_HEADER);
    set_error(message, "Error writing header to '%s': %s", out_path, why);
    return;
  }
  free(header);

  if (fseek(input, static_cast<long>(header_length) + padding_length, SEEK_SET) != 0) {
    int error_number = errno;
    cleanup(input, output);
    store_status(status, DBC_SEEK_STREAM);
    set_error(message, "Error seeking to compressed data in '%s': %s", in_path,
              strerror(error_number));
    return;
  }

  file_source source;
  source.file = input;
  output_collector collector = start_collecting(output);
  watched_io io{&source, &collector, control};
  int result = control == nullptr
                   ? quillmere_blast(file_source_read, &source, output_collector_write, &collector)
                   : quillmere_blast(watched_source_read, &io, watched_sink_write, &io);
  /* What the decoder produced goes to the file on every path: a failed
   * conversion leaves what it wrote, as it would without the collector. */
  bool delivered = finish_collecting(&collector);
  if (result != BLAST_OK) {
    cleanup(input, output);
    store_status(status, result);
    set_error(message, "Decompression failed: %s", decoder_text(result));
    return;
  }

  /* Bytes beyond the last block the decoder pulled. */
  uint64_t unused = count_remaining(input, source.block, control);
  cleanup(input, nullptr);

  /* A full disk may show only when buffered bytes are flushed: that is a
   * failed write, not a complete DBF. */
  bool flushed = fflush(output) == 0;
  bool closed = fclose(output) == 0;
  if (!delivered || !flushed || !closed) {
    store_status(status, BLAST_SINK_FAILED);
    set_error(message, "Decompression failed: %s", decoder_text(BLAST_SINK_FAILED));
    return;
  }

  if (unused == 0) {
    store_status(status, DBC_OK);
    return;
  }
  store_status(status, DBC_UNUSED_INPUT);
  set_error(message, "Decompression warning: %d unused bytes of input found",
            unused > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(unused));
}

}  // namespace
