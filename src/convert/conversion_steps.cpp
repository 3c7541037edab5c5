/*
 * conversion_steps.cpp - opens a conversion's files; reads the DBF
 * header's length and the header, and writes the header out. errno is
 * cleared before each header step, so that what it holds after a failure
 * is that step's cause, or zero.
 */
#include "conversion_steps.h"

#include <errno.h>
#include <stdlib.h>

#include "../codec/implode_format.h"
#include "../dbf/dbc_container.h"
#include "../dbf/dbf_format.h"
#include "exported_helpers.h"
#include "file_identity.h"
#include "input_files.h"

namespace {

// Reads errno and the stream's indicator at the moment of the call, so each caller must call it
// straight after the failing step, before anything else (a free, say) can change errno; a null
// stream gives stream_error false.
header_copy failure(header_step step, uint32_t length, FILE *stream) {
  header_copy copy;
  copy.failed = step;
  copy.length = length;
  copy.error_number = errno;
  copy.stream_error = stream != nullptr && ferror(stream) != 0;
  return copy;
}

}  // namespace

// The read-ahead buffer is set up before the same-file check, so the input stream already has it
// whether or not the output opens; error_number stays 0 for output_is_input.
conversion_files open_conversion_files(const char *in_path, const char *out_path) {
  conversion_files files;
  files.input = fopen(in_path, "rb");
  if (files.input == nullptr) {
    files.failed = open_step::open_input;
    files.error_number = errno;
    return files;
  }
  files.read_ahead = start_reading_ahead(files.input);
  if (output_is_input(files.input, out_path)) {
    files.failed = open_step::output_is_input;
  } else {
    files.output = fopen(out_path, "wb");
    if (files.output != nullptr) return files;
    files.failed = open_step::open_output;
    files.error_number = errno;
  }
  // The input is closed before its read-ahead buffer is freed, because the stream uses that buffer
  // until it is closed.
  cleanup(files.input, nullptr);
  free(files.read_ahead);
  files.input = nullptr;
  files.read_ahead = nullptr;
  return files;
}

header_copy copy_header(FILE *input, FILE *output, uint32_t min_length, header_inspector inspect,
                        void *context) {
  errno = 0;
  if (fseek(input, static_cast<long>(dbc::header_length_offset), SEEK_SET) != 0)
    return failure(header_step::seek_length, 0, input);
  unsigned char size_bytes[dbc::header_length_size];
  errno = 0;
  if (fread(size_bytes, 1, sizeof size_bytes, input) != sizeof size_bytes || ferror(input))
    return failure(header_step::read_length, 0, input);
  uint32_t length = dbc::header_length_from(size_bytes);
  if (length < min_length) return failure(header_step::too_short, length, nullptr);
  // Going back to offset 0 means the header read below includes the two length bytes; rewind also
  // clears the input's error indicator.
  rewind(input);

  /* malloc(0) may return null; a zero-length header is no failure. */
  unsigned char *header = static_cast<unsigned char *>(malloc(length > 0 ? length : 1));
  if (header == nullptr) return failure(header_step::no_memory, length, nullptr);
  errno = 0;
  if (fread(header, 1, length, input) != length || ferror(input)) {
    // The failure is recorded before free so that errno still holds the read's cause.
    header_copy copy = failure(header_step::read_header, length, input);
    free(header);
    return copy;
  }
  if (inspect != nullptr) inspect(context, header, length);
  errno = 0;
  bool written = fwrite(header, 1, length, output) == length && ferror(output) == 0;
  header_copy copy = written ? header_copy() : failure(header_step::write_header, length, output);
  // Set on success too, where header_copy() would leave the length at 0.
  copy.length = length;
  free(header);
  return copy;
}

records_promise promised_records(const unsigned char *header, uint32_t length) {
  records_promise promise;
  // The promise is known only when the header reaches the record length's two bytes; a shorter
  // header yields known false with zero counts.
  promise.known = length >= dbf::record_length_offset + 2;
  if (!promise.known) return promise;
  promise.records = dbf::load_le32(header + dbf::records_offset);
  promise.record_length = dbf::load_le16(header + dbf::record_length_offset);
  return promise;
}

reserved_space reserve_records_room(FILE *input, FILE *output, uint32_t header_length,
                                    const records_promise &promise) {
  const int64_t size = open_file_size(input);
  const uint64_t stream_start = dbc::stream_offset(header_length);
  // Nothing is reserved when the promise is unknown, the input's size cannot be had, or the file
  // ends at or before the stream's start.
  if (!promise.known || size < 0 || static_cast<uint64_t>(size) <= stream_start) return {};
  const uint64_t stream_bytes = static_cast<uint64_t>(size) - stream_start;
  // Both factors fit in 32 bits, so their product cannot overflow 64 bits.
  const uint64_t promised = uint64_t{promise.records} * promise.record_length;
  // Saturates at UINT64_MAX rather than wrapping; the smaller of promised and reachable is
  // reserved, so 100 records of 50 bytes reserve 5000 only if the stream can expand that far.
  const uint64_t reachable = stream_bytes <= UINT64_MAX / max_expansion_per_byte
                                 ? stream_bytes * max_expansion_per_byte
                                 : UINT64_MAX;
  return reserve_output_space(output, header_length, promised < reachable ? promised : reachable);
}
