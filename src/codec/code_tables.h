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

/* No code of the format is longer than this. */
constexpr int max_code_bits = 13;

extern const uint8_t literal_code_lengths[98];
extern const uint8_t length_code_lengths[6];
extern const uint8_t distance_code_lengths[7];

/* Indexed by length symbol 0..15: match length = base + extra bits. */
extern const int16_t length_base[16];
extern const int8_t length_extra[16];

/* The length that stands for the end of the stream (symbol 15 with 8 bits
 * of ones); never a copy. */
constexpr int end_code_length = 519;

/*
 * Decoder form of one code: count[L] symbols have codes of L bits
 * (count[0]: symbols without a code); symbol[] lists the coded symbols in
 * canonical order. The storage belongs to the table's owner.
 */
struct decode_table {
  int16_t *count;  /* max_code_bits + 1 entries */
  int16_t *symbol; /* one entry per coded symbol */
};

/* Encoder form of one symbol's code: `bits` in sending order, first bit in
 * bit 0, ready for a writer that appends least significant bit first. */
struct code_entry {
  uint16_t bits;
  uint8_t length;
};

void build_decode_table(int16_t *count, int16_t *symbol, const uint8_t *list, uint32_t list_length);

void build_code_entries(code_entry *entries, const uint8_t *list, uint32_t list_length,
                        int symbol_count);

#endif
