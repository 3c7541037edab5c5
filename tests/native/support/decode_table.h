/*
 * decode_table.h - the canonical decoding form of a fixed code, for the
 * bit-by-bit model decoder and the tests of the code lists. The library's
 * decoder uses lookup tables instead and never needs it.
 */
#ifndef QUILLMERE_TEST_DECODE_TABLE_H
#define QUILLMERE_TEST_DECODE_TABLE_H

#include <stdint.h>

#include "codec/code_tables.h"

/*
 * Decoder form of one code: count[L] symbols have codes of L bits
 * (count[0]: symbols without a code); symbol[] lists the coded symbols in
 * canonical order. The storage belongs to the table's owner.
 */
struct decode_table {
  int16_t *count;  /* max_code_bits + 1 entries */
  int16_t *symbol; /* one entry per coded symbol */
};

inline void build_decode_table(int16_t *count, int16_t *symbol, const uint8_t *list,
                               uint32_t list_length) {
  uint8_t lengths[literal_symbols];
  int n = expand_code_lengths(lengths, list, list_length, literal_symbols);

  for (int len = 0; len <= max_code_bits; len++) count[len] = 0;
  for (int s = 0; s < n; s++) count[lengths[s]]++;

  /* Where each length's symbols start in canonical order. */
  int16_t offset[max_code_bits + 1];
  offset[1] = 0;
  for (int len = 1; len < max_code_bits; len++)
    offset[len + 1] = static_cast<int16_t>(offset[len] + count[len]);

  for (int s = 0; s < n; s++)
    if (lengths[s] != 0) symbol[offset[lengths[s]]++] = static_cast<int16_t>(s);
}

#endif
