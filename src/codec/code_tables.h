/*
 * code_tables.h - the fixed Huffman codes of the implode format.
 *
 * The code length of every symbol is kept in a compact list of bytes: each
 * byte b gives the length b & 15 to the next (b >> 4) + 1 symbols. Codes are
 * assigned canonically (shorter codes first, equal lengths in symbol order)
 * and sent most significant bit first with every bit inverted.
 *
 * Decoder and encoder each build their working form from the same lists at
 * the start of every call: the tables are constants, the working forms live
 * in the caller's storage, and nothing is shared between calls.
 */
#ifndef QUILLMERE_CODEC_CODE_TABLES_H
#define QUILLMERE_CODEC_CODE_TABLES_H

#include <stdint.h>

#include "implode_format.h"

extern const uint8_t literal_code_lengths[98];
extern const uint8_t length_code_lengths[6];
extern const uint8_t distance_code_lengths[7];

/* Indexed by length symbol: match length = base + extra bits. In the header
 * so that the format's length limits can be checked against them. */
inline constexpr int16_t length_base[length_symbols] = {3,  2,  4,  5,  6,  7,  8,   9,
                                                        10, 12, 16, 24, 40, 72, 136, 264};
inline constexpr int8_t length_extra[length_symbols] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                        1, 2, 3, 4, 5, 6, 7, 8};
static_assert(length_base[1] == min_match_length, "symbol 1 alone says length 2");
static_assert(length_extra[length_symbols - 1] == max_length_extra_bits,
              "the last symbol has the most extra bits");
static_assert(length_base[length_symbols - 1] + (1 << max_length_extra_bits) - 1 == end_code_length,
              "the end code is the last symbol with all its extra bits set");

/* Encoder form of one symbol's code: `bits` in sending order, first bit in
 * bit 0, ready for a writer that appends least significant bit first. */
struct code_entry {
  uint16_t bits;
  uint8_t length;
};

/* Expands a compact list into one code length per symbol, keeping at most
 * `limit` of them; returns how many were kept. */
int expand_code_lengths(uint8_t *lengths, const uint8_t *list, uint32_t list_length, int limit);

void build_code_entries(code_entry *entries, const uint8_t *list, uint32_t list_length,
                        int symbol_count);

#endif
