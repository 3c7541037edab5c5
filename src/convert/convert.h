/*
 * convert.h - the file conversions and what they share.
 *
 * The routines R calls, the two helpers exported beside them, and the
 * adapters that connect the codec's callbacks to open files. Only the
 * functions marked QUILLMERE_EXPORT leave the library.
 */
#ifndef QUILLMERE_CONVERT_CONVERT_H
#define QUILLMERE_CONVERT_CONVERT_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>

#include "../codec/codec.h"

/* Room that callers of set_error provide: 254 characters and a zero. */
constexpr int message_capacity = 256;

/* Input is read in blocks of this size, one fread per block. */
constexpr uint32_t file_block_size = 4096;

extern "C" {

/* .C routine: DBC file input_path[0] to DBF file output_path[0]. Stores a
 * dbc_status in status[0] and, for any status but 0, a message in
 * message[0] (at least 256 bytes of storage). */
QUILLMERE_EXPORT void dbc2dbf(char **input_path, char **output_path, int *status, char **message);

/* Formats into message[0] with at most 254 characters, always terminated,
 * and a zero at index 255. Paths go in as values, never as the format. */
QUILLMERE_EXPORT void set_error(char **message, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Closes each stream that is not null, the first one first. */
QUILLMERE_EXPORT void cleanup(FILE *first, FILE *second);
}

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
 * A byte_sink that gathers the codec's blocks (16384 bytes at most from the
 * decoder, 4096 from the compressor) into pieces of collected_piece_size
 * before it hands them to file_sink_write.
 * Each write to the system costs about as much as copying 100 KB on some
 * machines, so writing 16 KB at a time would take more than the decoding.
 * The same bytes reach the file in the same order; a failed write shows at
 * the piece that holds it, or when the rest is flushed. Without a buffer
 * (allocation failed) every block goes straight to file_sink_write.
 */
constexpr uint32_t collected_piece_size = 256 * 1024;

struct output_collector {
  FILE *file;
  unsigned char *buffer; /* collected_piece_size bytes, or null */
  uint32_t held;         /* bytes in buffer not yet written */
  bool failed;           /* a write failed: nothing more is written */
};

int output_collector_write(void *context, const unsigned char *bytes, uint32_t count);

/*
 * What a conversion run by the batch pool shares with the thread that
 * watches it: a flag that, once set, asks it to stop, and a count of the
 * input bytes its codec has taken, for progress. A conversion called on
 * its own has none (a null job_control) and runs exactly as before.
 */
struct job_control {
  const std::atomic<bool> *stop;
  std::atomic<uint64_t> *bytes_read;
};

inline bool stop_requested(const job_control *control) {
  return control != nullptr && control->stop->load(std::memory_order_relaxed);
}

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

/* Writes what is held; false when this write or an earlier one failed. */
bool output_collector_flush(output_collector *collector);

/* Gives a stream just opened for reading a buffer of collected_piece_size,
 * so that the codec's 4096-byte reads do not each cost a system call.
 * Returns the buffer, to be freed only once the stream is closed; null when
 * there was no memory for it or the stream refused it, and the stream then
 * keeps its own, which is as good. */
char *start_reading_ahead(FILE *input);

/* A collector over `file`, its buffer on the heap when memory allows. */
output_collector start_collecting(FILE *file);

/* Flushes what is held and frees the buffer; false when a write failed. */
bool finish_collecting(output_collector *collector);

/* What tells one file from another: the device and inode number on POSIX
 * systems. Windows' stat reports inode 0 for every file, so there it is the
 * volume serial number and file index of an open handle. `known` is false
 * when the file could not be examined, as for a path that names nothing. */
struct file_identity {
  bool known;
  unsigned long long volume;
  unsigned long long index;
};

/* The file an open stream reads or writes. */
file_identity stream_identity(FILE *stream);

/* The file a path names, links followed. */
file_identity path_identity(const char *path);

/* Both known and the same file. */
bool same_file_identity(const file_identity &a, const file_identity &b);

/* True when `output_path` names the file that `input` has open (through
 * any spelling, link or hard link). False when it names nothing yet. */
bool output_is_input(FILE *input, const char *output_path);

/* What a failed conversion may do with its output, judged from the open
 * stream before it is closed: only a regular file is ever discarded, and
 * only the very file that was written. */
struct output_check {
  bool regular;
  file_identity written;
};

output_check check_output(FILE *output);

/* After the output was closed: removes `path` when it still names the
 * regular file that was written. When it names that file through a
 * symbolic link, the link stays and the file is emptied instead, so that
 * no partial output remains. Devices, FIFOs and other files are left
 * alone. */
void discard_output(const output_check &check, const char *path);

/* How a DBF-to-DBC conversion ended; write_dbc_file has released every
 * file and buffer by the time it returns one. */
enum dbf2dbc_outcome {
  DBF2DBC_OK = 0,
  DBF2DBC_OPEN_INPUT,       /* the DBF could not be opened */
  DBF2DBC_OUTPUT_IS_INPUT,  /* the DBC path names the DBF itself */
  DBF2DBC_OPEN_OUTPUT,      /* the DBC could not be created */
  DBF2DBC_READ_HEADER_SIZE, /* no 2 bytes at offset 8 */
  DBF2DBC_HEADER_TOO_SHORT, /* header length below 9: detail is H */
  DBF2DBC_NO_MEMORY,        /* the header buffer */
  DBF2DBC_READ_HEADER,      /* fewer than H bytes */
  DBF2DBC_WRITE_HEADER,
  DBF2DBC_WRITE_PADDING,
  DBF2DBC_COMPRESSION, /* detail is the codec's status; DBC discarded */
  DBF2DBC_READ_RECORDS /* a read error after the header; DBC discarded */
};

struct dbf2dbc_result {
  dbf2dbc_outcome outcome;
  int detail;
};

/* The whole DBF-to-DBC conversion, without R: the .Call routine only
 * checks its arguments and turns the result into R's terms. Under a
 * job_control a stop fails it as a failed write does (the DBC removed). */
dbf2dbc_result write_dbc_file(const char *dbf_path, const char *dbc_path,
                              const job_control *control = nullptr);

/* Room for any message of dbf2dbc_message: two paths and a sentence. */
constexpr size_t dbf2dbc_message_capacity = 8192;

/* The message the .Call routine raises for `result` (empty for success),
 * into `buffer` of dbf2dbc_message_capacity bytes. */
void dbf2dbc_message(const dbf2dbc_result &result, const char *dbf_path, const char *dbc_path,
                     char *buffer);

/* The DBC-to-DBF conversion behind the .C routine, with its status and
 * message (at least message_capacity bytes); under a job_control a stop
 * fails it as a failed write does (status 1), leaving what was written. */
void expand_dbc_file(const char *in_path, const char *out_path, int *status, char **message,
                     const job_control *control);

/* The text for a failing result of blast, as the conversions report it. */
const char *decoder_text(int result);

/* The DBF header length: unsigned 16-bit little-endian at offset 8. */
inline uint32_t header_length_from(const unsigned char bytes[2]) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8);
}

#endif
