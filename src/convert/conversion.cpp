/*
 * conversion.cpp - convert_file: the conversions behind R's functions.
 *
 * The steps are those of the .C and .Call routines (header copy, padding,
 * stream), and dbc2dbf's outcomes keep that routine's statuses, so that a
 * caller who knew them still can; what differs is around them. The input
 * is asked what it is before it is opened (a FIFO would block the open, a
 * device never ends) and opened without blocking, then checked again on
 * the open descriptor. The output is staged. The expansion's sink counts
 * the records it writes (a record census, as the table readers count
 * them), so that an expansion that is not what its header promises
 * completes with a warning that says how it differs, and it stops the
 * decoder once the output would pass the caller's limit: a stream cannot
 * otherwise be told from a bomb until it ends, though none expands to more
 * than max_expansion_per_byte times its bytes. A file whose header does
 * not add up and whose first bytes are no table's is refused as no table.
 * Unused bytes after the stream come from the file's size, never from
 * reading them.
 */
#include "conversion.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "../codec/codec.h"
#include "../dbf/dbc_container.h"
#include "../dbf/formatted.h"
#include "../dbf/record_census.h"
#include "../dbf/schema.h"
#include "../dbf/table_signature.h"
#include "conversion_steps.h"
#include "dbc2dbf_routine.h"
#include "dbc_conversions.h"
#include "file_adapters.h"
#include "file_identity.h"
#include "input_files.h"
#include "output_space.h"
#include "staged_output.h"

namespace {

outcome_kind write_kind(int error_number) {
  return no_space(error_number) ? outcome_kind::disk_full : outcome_kind::write_failed;
}

/* The text of a failed write, which some failures leave without errno. */
const char *write_text(int error_number) {
  return error_number != 0 ? strerror(error_number) : "the write failed";
}

/* The message of an input that could not be opened, in each direction's
 * words. */
std::string open_failure(bool expansion, const char *path, int error_number) {
  return expansion ? formatted("Error opening input file '%s': %s", path, strerror(error_number))
                   : formatted("Could not open input file '%s': %s", path, strerror(error_number));
}

/* Opens a regular file for reading, or says why not. */
FILE *open_input(const char *path, bool expansion, conversion_outcome *out) {
  int open_status = expansion ? DBC_OPEN_INPUT : no_status;
  input_check check = check_input(path);
  if (check.kind == input_kind::missing) {
    *out = conversion_failure(outcome_kind::missing, open_status, path, check.error_number,
                              open_failure(expansion, path, check.error_number));
    return nullptr;
  }
  if (check.kind == input_kind::directory || check.kind == input_kind::other) {
    *out = conversion_failure(outcome_kind::not_regular, no_status, path, 0,
                              input_refusal(check, path));
    return nullptr;
  }
  if (check.kind == input_kind::unknown) {
    *out = conversion_failure(outcome_kind::unreadable, open_status, path, check.error_number,
                              open_failure(expansion, path, check.error_number));
    return nullptr;
  }
#if defined(_WIN32)
  FILE *file = fopen(path, "rb");
  if (file == nullptr) {
    int error_number = errno;
    *out = conversion_failure(
        error_number == ENOENT ? outcome_kind::missing : outcome_kind::unreadable, open_status,
        path, error_number, open_failure(expansion, path, error_number));
  }
  return file;
#else
  /* Should a FIFO have taken the file's place since, this open does not
   * wait for a writer, and fstat tells. */
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int error_number = errno;
    *out = conversion_failure(
        error_number == ENOENT ? outcome_kind::missing : outcome_kind::unreadable, open_status,
        path, error_number, open_failure(expansion, path, error_number));
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    (void)close(fd);
    input_check other{input_kind::other, 0};
    *out = conversion_failure(outcome_kind::not_regular, no_status, path, 0,
                              input_refusal(other, path));
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE *file = fdopen(fd, "rb");
  if (file == nullptr) {
    int error_number = errno;
    (void)close(fd);
    *out = conversion_failure(outcome_kind::unreadable, open_status, path, error_number,
                              open_failure(expansion, path, error_number));
  }
  return file;
#endif
}

/* The codec's callbacks: reads counted for progress, writes counted against
 * a bound and failed once a stop is asked. */
struct counted_io {
  file_source source;
  output_collector collector;
  const job_control *control;
  uint64_t written = 0;
  uint64_t limit = UINT64_MAX;          /* the most bytes the sink takes */
  dbf::record_census *census = nullptr; /* the records written, where the header says them */
  bool stopped = false;
  bool oversized = false;
  int write_error = 0;
};

uint32_t counted_read(void *context, const unsigned char **block) {
  counted_io *io = static_cast<counted_io *>(context);
  uint32_t got = file_source_read(&io->source, block);
  if (io->control != nullptr) io->control->bytes_read->fetch_add(got, std::memory_order_relaxed);
  return got;
}

int counted_write(void *context, const unsigned char *bytes, uint32_t count) {
  counted_io *io = static_cast<counted_io *>(context);
  if (stop_requested(io->control)) {
    io->stopped = true;
    output_collector_abandon(&io->collector);
    return 1;
  }
  if (count > io->limit - io->written) {
    io->oversized = true;
    return 1;
  }
  io->written += count;
  if (io->census != nullptr) io->census->take(bytes, count);
  errno = 0;
  if (output_collector_write(&io->collector, bytes, count) == 0) return 0;
  if (io->write_error == 0) io->write_error = errno != 0 ? errno : EIO;
  return 1;
}

/* Writes what the collector holds and frees it: false, with errno in
 * `io`, when a write failed. */
bool finish_writing(counted_io *io) {
  errno = 0;
  bool delivered = finish_collecting(&io->collector);
  if (!delivered && io->write_error == 0) io->write_error = errno != 0 ? errno : EIO;
  return delivered;
}

conversion_outcome read_failure(const char *in_path, int error_number) {
  return conversion_failure(outcome_kind::unreadable, no_status, in_path, error_number,
                            formatted("Could not read '%s': %s", in_path, strerror(error_number)));
}

conversion_outcome header_memory_failure(const header_copy &copy, const char *in_path, int status) {
  return conversion_failure(outcome_kind::no_memory, status, in_path, 0,
                            formatted("Memory allocation failed for the header of '%s' (%u bytes)",
                                      in_path, static_cast<unsigned>(copy.length)));
}

/* What a header promises: only one that reads as a DBF header is held to
 * its size. */
struct promised_size {
  records_promise records; /* known: the header bounds the expansion */
  bool described = false;
  uint64_t bytes = 0; /* the header, the records and the end byte */
};

void note_promise(void *context, const unsigned char *header, uint32_t length) {
  promised_size *promised = static_cast<promised_size *>(context);
  promised->records = promised_records(header, length);
  if (!promised->records.known) return;
  promised->bytes =
      length + static_cast<uint64_t>(promised->records.records) * promised->records.record_length +
      1;
  dbf::schema table;
  promised->described =
      dbf::parse_header(header, length, &table).problem == dbf::header_problem::none;
}

/* The first bytes of an input, for telling a file that is no table at all
 * from a table whose header is wrong. */
struct first_bytes {
  unsigned char bytes[64];
  size_t count = 0;

  bool could_be_table() const { return dbf::could_be_table(bytes, count); }
};

first_bytes read_first_bytes(FILE *input) {
  first_bytes head;
  head.count = fread(head.bytes, 1, sizeof head.bytes, input);
  clearerr(input);
  rewind(input);
  return head;
}

conversion_outcome no_table(const first_bytes &head, dbf::container kind, const char *in_path,
                            int status) {
  return conversion_failure(outcome_kind::not_table, status, in_path, 0,
                            dbf::not_a_table(head.bytes, head.count, kind, in_path));
}

void note_described(void *context, const unsigned char *header, uint32_t length) {
  dbf::schema table;
  *static_cast<bool *>(context) =
      dbf::parse_header(header, length, &table).problem == dbf::header_problem::none;
}

/* The outcome of a header that could not be copied, in each direction's
 * words: the expansion's keep dbc2dbf's statuses and messages. */
/* How each direction reports an output it cannot stage: its status, and
 * the texts of the two routines that R's users have long seen. */
struct output_texts {
  int status;
  const char *same_file;   /* with the output's path */
  const char *cannot_open; /* with the output's path and the system's text */
};
constexpr output_texts expansion_output_texts = {
    DBC_CREATE_OUTPUT, "Error creating output file '%s': the output is the input file itself",
    "Error creating output file '%s': %s"};
constexpr output_texts compression_output_texts = {
    no_status, "Refusing to overwrite the input file with the output file '%s'",
    "Could not open output file '%s': %s"};

/* Stages the output beside out_path, unless it is the input itself or
 * cannot be made; then *refused says why. */
bool stage_output(FILE *input, const char *out_path, const output_texts &texts,
                  staged_output *output, conversion_outcome *refused) {
  output_target target = resolve_output(out_path);
  if (same_file_identity(stream_identity(input), target.identity)) {
    *refused = conversion_failure(outcome_kind::same_file, texts.status, out_path, 0,
                                  formatted(texts.same_file, out_path));
    return false;
  }
  int error_number = output->open(out_path);
  if (error_number == 0) return true;
  *refused = conversion_failure(
      no_space(error_number) ? outcome_kind::disk_full : outcome_kind::unwritable, texts.status,
      out_path, error_number, formatted(texts.cannot_open, out_path, strerror(error_number)));
  return false;
}

conversion_outcome expansion_header_failure(const header_copy &copy, const char *in_path,
                                            const char *out_path) {
  int error_number = copy.error_number;
  switch (copy.failed) {
    case header_step::seek_length:
      return conversion_failure(
          outcome_kind::unreadable, DBC_SEEK_HEADER, in_path, error_number,
          formatted("Error seeking input file header '%s': %s", in_path, strerror(error_number)));
    case header_step::read_length:
      if (copy.stream_error)
        return conversion_failure(
            outcome_kind::unreadable, DBC_READ_HEADER_SIZE, in_path, error_number,
            formatted("Error reading header size from '%s': %s", in_path, strerror(error_number)));
      return conversion_failure(
          outcome_kind::header, DBC_READ_HEADER_SIZE, in_path, 0,
          formatted("Error reading header size from '%s': Short read/Unexpected EOF", in_path));
    case header_step::read_header:
      if (copy.stream_error)
        return conversion_failure(outcome_kind::unreadable, DBC_READ_HEADER, in_path, error_number,
                                  formatted("Error reading header content from '%s': %s", in_path,
                                            strerror(error_number)));
      return conversion_failure(
          outcome_kind::header, DBC_READ_HEADER, in_path, 0,
          formatted("Error reading header content from '%s': Short read/Unexpected EOF", in_path));
    case header_step::write_header:
      return conversion_failure(
          write_kind(error_number), DBC_WRITE_HEADER, out_path, error_number,
          formatted("Error writing header to '%s': %s", out_path,
                    error_number != 0 ? strerror(error_number) : "Short write/Disk full?"));
    case header_step::none:
    case header_step::too_short:
    case header_step::no_memory: break;
  }
  return header_memory_failure(copy, in_path, DBC_NO_MEMORY);
}

conversion_outcome compression_header_failure(const header_copy &copy, const char *in_path,
                                              const char *out_path) {
  int error_number = copy.error_number;
  switch (copy.failed) {
    case header_step::seek_length:
    case header_step::read_length:
      if (copy.stream_error) return read_failure(in_path, error_number);
      return conversion_failure(
          outcome_kind::header, no_status, in_path, 0,
          formatted("Could not read the DBF header size of '%s': it holds fewer than "
                    "%u bytes",
                    in_path, static_cast<unsigned>(dbc::length_field_end)));
    case header_step::too_short:
      return conversion_failure(
          outcome_kind::header, no_status, in_path, 0,
          formatted("The DBF header size of '%s', %u bytes, is below %u bytes, too short "
                    "to be stored in a DBC file",
                    in_path, static_cast<unsigned>(copy.length),
                    static_cast<unsigned>(dbc::min_header_length)));
    case header_step::read_header:
      if (copy.stream_error) return read_failure(in_path, error_number);
      return conversion_failure(
          outcome_kind::header, no_status, in_path, 0,
          formatted("'%s' is shorter than the %u bytes of header it says it has", in_path,
                    static_cast<unsigned>(copy.length)));
    case header_step::write_header:
      return conversion_failure(
          write_kind(error_number), no_status, out_path, error_number,
          formatted("Could not write '%s': %s", out_path, write_text(error_number)));
    case header_step::none:
    case header_step::no_memory: break;
  }
  return header_memory_failure(copy, in_path, no_status);
}

/* The outcome of the commit that ends a conversion. */
conversion_outcome committed(staged_output *output, const char *out_path, uint64_t bytes,
                             bool expansion) {
  const char *stage = "write";
  int error_number = output->commit(&stage);
  if (error_number == 0) {
    conversion_outcome out;
    out.output_bytes = bytes;
    return out;
  }
  if (strcmp(stage, "place") == 0)
    return conversion_failure(outcome_kind::unwritable, no_status, out_path, error_number,
                              formatted("Could not move the converted file into place at '%s': %s",
                                        out_path, strerror(error_number)));
  return conversion_failure(
      write_kind(error_number), expansion ? BLAST_SINK_FAILED : no_status, out_path, error_number,
      expansion
          ? formatted("Error writing output file '%s': %s", out_path, write_text(error_number))
          : formatted("Could not write '%s': %s", out_path, write_text(error_number)));
}

conversion_outcome stopped_outcome(const char *in_path) {
  return conversion_failure(
      outcome_kind::stopped, no_status, in_path, 0,
      formatted("The conversion of '%s' was stopped before it was complete", in_path));
}

/* DBC to DBF once the input is open. */
conversion_outcome expand(FILE *input, const char *in_path, const char *out_path,
                          const first_bytes &head, uint64_t max_bytes, const job_control *control) {
  staged_output output;
  conversion_outcome refused;
  if (!stage_output(input, out_path, expansion_output_texts, &output, &refused)) return refused;
  int error_number = 0;

  promised_size promised;
  header_copy copy = copy_header(input, output.stream(), 0, note_promise, &promised);
  if (!copy.done()) {
    bool short_input = !copy.stream_error && (copy.failed == header_step::read_length ||
                                              copy.failed == header_step::read_header);
    if (short_input && !head.could_be_table())
      return no_table(
          head, dbf::container::dbc, in_path,
          copy.failed == header_step::read_length ? DBC_READ_HEADER_SIZE : DBC_READ_HEADER);
    return expansion_header_failure(copy, in_path, out_path);
  }
  uint32_t header_length = copy.length;
  uint64_t promise = promised.bytes;
  uint32_t records = promised.records.records;
  uint32_t record_length = promised.records.record_length;
  bool described = promised.described;
  if (!described && !head.could_be_table())
    return no_table(head, dbf::container::dbc, in_path, no_status);

  if (fseek(input, static_cast<long>(dbc::stream_offset(header_length)), SEEK_SET) != 0) {
    error_number = errno;
    return conversion_failure(
        outcome_kind::unreadable, DBC_SEEK_STREAM, in_path, error_number,
        formatted("Error seeking to compressed data in '%s': %s", in_path, strerror(error_number)));
  }

  reserved_space space =
      reserve_records_room(input, output.stream(), header_length, promised.records);

  dbf::record_census census(records, record_length);
  counted_io io;
  io.source.file = input;
  io.collector = start_collecting(output.stream(), true);
  io.control = control;
  if (max_bytes != no_size_limit)
    io.limit = max_bytes > header_length ? max_bytes - header_length : 0;
  if (described) io.census = &census;
  int result = blast(counted_read, &io, counted_write, &io);
  bool delivered = finish_writing(&io);
  release_output_space(&space);
  bool read_failed = ferror(input) != 0;
  int read_error = errno;

  if (io.stopped || stop_requested(control)) return stopped_outcome(in_path);
  if (io.oversized)
    return conversion_failure(
        outcome_kind::oversized, no_status, in_path, 0,
        formatted("The compressed data of '%s' expands past the %llu bytes that `max_size` allows: "
                  "the expansion was stopped",
                  in_path, static_cast<unsigned long long>(max_bytes)));
  if (result == BLAST_SINK_FAILED || (result == BLAST_OK && !delivered))
    return conversion_failure(
        write_kind(io.write_error), BLAST_SINK_FAILED, out_path, io.write_error,
        formatted("Error writing output file '%s': %s", out_path, write_text(io.write_error)));
  if (read_failed)
    return conversion_failure(outcome_kind::unreadable, result, in_path, read_error,
                              formatted("Error reading '%s': %s", in_path, strerror(read_error)));
  if (result != BLAST_OK)
    return conversion_failure(
        result == BLAST_OUT_OF_INPUT ? outcome_kind::truncated : outcome_kind::corrupt, result,
        in_path, 0, formatted("Decompression failed: %s in '%s'", decoder_text(result), in_path));

  /* Bytes beyond the last block the decoder pulled: the file's size less
   * where the reads stand. */
  int64_t size = open_file_size(input);
  int64_t at = open_file_position(input);
  uint64_t unused = size >= 0 && at >= 0 && size > at ? static_cast<uint64_t>(size - at) : 0;
  uint64_t written = header_length + io.written;

  conversion_outcome out = committed(&output, out_path, written, true);
  if (!out.complete()) return out;
  out.promised_bytes = promise;
  std::string notes;
  if (unused > 0) {
    out.status = DBC_UNUSED_INPUT;
    out.unused_warning = true;
    out.unused_bytes = unused;
    notes = formatted("Decompression warning: %llu unused bytes of input found in '%s'",
                      static_cast<unsigned long long>(unused), in_path);
  }
  /* Many writers leave out the end byte: its absence is no damage. The
   * census says whatever else differs from the header's promise, as the
   * table readers see it. */
  census.finish();
  if (described && (census.fit() != dbf::data_fit::exact || census.bytes_after_end() > 0)) {
    out.size_warning = true;
    if (!notes.empty()) notes += "\n";
    notes += formatted(
        "'%s' expands to %llu bytes, but its header promises %llu (a header of %u bytes, %lu "
        "records of %u bytes and the end byte)",
        in_path, static_cast<unsigned long long>(written), static_cast<unsigned long long>(promise),
        static_cast<unsigned>(header_length), static_cast<unsigned long>(records),
        static_cast<unsigned>(record_length));
    notes += dbf::difference(census);
    if (census.fit() == dbf::data_fit::misaligned || census.fit() == dbf::data_fit::fewer)
      notes += ": the data may be damaged";
  }
  if (!notes.empty()) out.path = in_path;
  out.message = notes;
  return out;
}

/* DBF to DBC once the input is open. */
conversion_outcome compress(FILE *input, const char *in_path, const char *out_path,
                            const first_bytes &head, const job_control *control) {
  staged_output output;
  conversion_outcome refused;
  if (!stage_output(input, out_path, compression_output_texts, &output, &refused)) return refused;
  int error_number = 0;

  bool described = false;
  header_copy copy =
      copy_header(input, output.stream(), dbc::min_header_length, note_described, &described);
  if ((copy.done() ? !described : !copy.stream_error) && !head.could_be_table())
    return no_table(head, dbf::container::dbf, in_path, no_status);
  if (!copy.done()) return compression_header_failure(copy, in_path, out_path);
  uint32_t header_length = copy.length;
  errno = 0;
  if (fwrite(dbc::padding, 1, sizeof dbc::padding, output.stream()) != sizeof dbc::padding) {
    error_number = errno;
    return conversion_failure(
        write_kind(error_number), no_status, out_path, error_number,
        formatted("Could not write '%s': %s", out_path, write_text(error_number)));
  }

  counted_io io;
  io.source.file = input;
  io.collector = start_collecting(output.stream());
  io.control = control;
  int status = implode(counted_read, &io, counted_write, &io);
  bool delivered = finish_writing(&io);
  bool read_failed = ferror(input) != 0;
  int read_error = errno;

  if (io.stopped || stop_requested(control)) return stopped_outcome(in_path);
  if (status != IMPLODE_OK || !delivered)
    return conversion_failure(
        write_kind(io.write_error), no_status, out_path, io.write_error,
        formatted("Could not write '%s': %s", out_path, write_text(io.write_error)));
  if (read_failed) return read_failure(in_path, read_error);
  return committed(&output, out_path, dbc::stream_offset(header_length) + io.written, false);
}

}  // namespace

conversion_outcome conversion_failure(outcome_kind kind, int status, const std::string &path,
                                      int error_number, std::string message) {
  conversion_outcome out;
  out.kind = kind;
  out.status = status;
  out.path = path;
  if (error_number != 0) out.system = strerror(error_number);
  out.message = std::move(message);
  return out;
}

const char *outcome_kind_name(outcome_kind kind) {
  switch (kind) {
    case outcome_kind::done: return "done";
    case outcome_kind::missing: return "missing";
    case outcome_kind::not_regular: return "not_regular";
    case outcome_kind::unreadable: return "unreadable";
    case outcome_kind::header: return "header";
    case outcome_kind::not_table: return "not_table";
    case outcome_kind::truncated: return "truncated";
    case outcome_kind::corrupt: return "corrupt";
    case outcome_kind::oversized: return "oversized";
    case outcome_kind::same_file: return "same_file";
    case outcome_kind::unwritable: return "unwritable";
    case outcome_kind::disk_full: return "disk_full";
    case outcome_kind::write_failed: return "write_failed";
    case outcome_kind::no_memory: return "memory";
    case outcome_kind::stopped: return "stopped";
  }
  return "done";
}

conversion_outcome convert_file(conversion_kind kind, const char *input, const char *output,
                                const job_control *control, uint64_t max_bytes) {
  bool expansion = kind == conversion_kind::expand_dbc;
  conversion_outcome out;
  FILE *file = open_input(input, expansion, &out);
  if (file == nullptr) return out;
  /* Closed on every path before its buffer is freed. */
  char *read_ahead = start_reading_ahead(file);
  first_bytes head = read_first_bytes(file);
  out = expansion ? expand(file, input, output, head, max_bytes, control)
                  : compress(file, input, output, head, control);
  (void)fclose(file); /* only read from */
  free(read_ahead);
  if (!expansion && out.complete()) out.status = 0;
  return out;
}
