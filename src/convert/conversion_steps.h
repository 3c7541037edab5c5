/*
 * conversion_steps.h - the first steps of either conversion: opening the
 * two files, and the DBF header copied unchanged from one to the other.
 *
 * A DBC starts with the header of the DBF it holds, so expanding and
 * compressing both read the length at offset 8, then the whole header,
 * and write it out. What each makes of a failure differs (statuses,
 * outcome kinds, messages), so a step only says where it failed, with
 * errno and the stream's error indicator as they were just after it.
 */
#ifndef QUILLMERE_CONVERT_CONVERSION_STEPS_H
#define QUILLMERE_CONVERT_CONVERSION_STEPS_H

#include <stdint.h>
#include <stdio.h>

#include "output_space.h"

enum class open_step { none, open_input, output_is_input, open_output };

/* The files of a .C or .Call conversion. */
struct conversion_files {
  open_step failed = open_step::none;
  int error_number = 0; /* errno of a failed open */
  FILE *input = nullptr;
  FILE *output = nullptr;
  char *read_ahead = nullptr; /* the input's buffer: freed once it is closed */
};

/* Opens the input for reading (start_reading_ahead) and then, unless the
 * output path names the input itself ("wb" would truncate it), the
 * output for writing. A failure leaves nothing open or allocated. */
conversion_files open_conversion_files(const char *in_path, const char *out_path);

enum class header_step {
  none,         /* the header was copied */
  seek_length,  /* no seek to offset 8 */
  read_length,  /* no 2 bytes there */
  too_short,    /* the length is below the smallest the caller takes */
  no_memory,    /* for the header's bytes */
  read_header,  /* fewer than `length` bytes */
  write_header, /* the output took fewer */
};

struct header_copy {
  header_step failed = header_step::none;
  uint32_t length = 0;       /* the header length, once read */
  int error_number = 0;      /* errno after the failed step; 0 when unset */
  bool stream_error = false; /* that step's stream has its error indicator set */

  bool done() const { return failed == header_step::none; }
};

/* Sees the header between its read and its write. */
using header_inspector = void (*)(void *context, const unsigned char *header, uint32_t length);

/* Copies the header at the start of `input` to `output`, refusing a length
 * below `min_length`. Once done, `input` stands just after the header. */
header_copy copy_header(FILE *input, FILE *output, uint32_t min_length,
                        header_inspector inspect = nullptr, void *context = nullptr);

/* What a DBF header says its records take, when it is long enough to say
 * it (through the record length at offsets 10 and 11). */
struct records_promise {
  bool known = false;
  uint32_t records = 0;
  uint32_t record_length = 0;
};

records_promise promised_records(const unsigned char *header, uint32_t length);

/* Reserves room in `output`, past the header of `header_length` bytes, for
 * the records of the DBF that `input` (a DBC) holds: what the header
 * promises, but no more than the stream's bytes can expand to, so that a
 * header's claim alone reserves nothing absurd. */
reserved_space reserve_records_room(FILE *input, FILE *output, uint32_t header_length,
                                    const records_promise &promise);

#endif
