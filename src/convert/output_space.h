/*
 * output_space.h - disk room for an output whose size is known
 * beforehand, reserved in one step.
 *
 * A file that grows a page at a time makes the file system reserve and
 * account for each page as it comes. Reserving the room first lets the
 * writes fill space already there: on ext4 a new 50 MB DBF was written in
 * a third less time, and with a seventh less processor time in all,
 * writeback included. The file's size is left alone, so at every moment
 * it shows exactly the bytes written, a failed or killed conversion
 * included; what was reserved and not written is given back when the
 * writer is done.
 *
 * Only a hint: where the system or the file system has no such call (every
 * system but Linux, here), the output is not a regular file or the room is
 * not there, nothing happens and the writes go on as before.
 */
#ifndef QUILLMERE_CONVERT_OUTPUT_SPACE_H
#define QUILLMERE_CONVERT_OUTPUT_SPACE_H

#include <stdint.h>
#include <stdio.h>

/* Below this, the reservation costs about what it saves. */
constexpr uint64_t min_reserved_length = uint64_t{1} << 20;

struct reserved_space {
  int descriptor = -1; /* the output's, while room is held */
  uint64_t end = 0;    /* where the room held ends */
};

/* Reserves `length` bytes of `output` from `offset` on, when `length` is
 * at least min_reserved_length. */
reserved_space reserve_output_space(FILE *output, uint64_t offset, uint64_t length);

/* Gives back the room past the bytes the system has been handed so far;
 * call it once the last write is done and before the file is closed,
 * since the descriptor may name another file after that. */
void release_output_space(reserved_space *space);

#endif
