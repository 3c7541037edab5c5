/*
 * code_tables.cpp - the constant code lists and the builder that turns them
 * into the encoder's working form, which both sides of the codec start from
 * (the decoder reads its lookup tables off the encoder's codes).
 *
 * All three codes are complete (the Kraft sum is exactly 1), so every bit
 * sequence starts with exactly one code and the builder cannot fail.
 */
#include "code_tables.h"

const uint8_t literal_code_lengths[98] = {
    0x0b, 0x7c, 0x08, 0x07, 0x1c, 0x07, 0xbc, 0x0d, 0x4c, 0x04, 0x0a, 0x08, 0x0c, 0x0a,
    0x0c, 0x0a, 0x08, 0x17, 0x08, 0x09, 0x07, 0x06, 0x07, 0x08, 0x07, 0x06, 0x37, 0x08,
    0x17, 0x18, 0x0c, 0x0b, 0x07, 0x09, 0x0b, 0x0c, 0x06, 0x07, 0x16, 0x05, 0x07, 0x18,
    0x06, 0x0b, 0x09, 0x06, 0x07, 0x16, 0x07, 0x0b, 0x26, 0x07, 0x09, 0x08, 0x19, 0x0b,
    0x08, 0x0b, 0x09, 0x0c, 0x08, 0x0c, 0x05, 0x26, 0x05, 0x26, 0x05, 0x0b, 0x07, 0x05,
    0x06, 0x15, 0x06, 0x0a, 0x35, 0x08, 0x07, 0x18, 0x0a, 0x1b, 0x2c, 0xfd, 0xfd, 0xfd,
    0xfc, 0xfc, 0xfc, 0x0d, 0x0c, 0x2d, 0x0c, 0x2d, 0x0c, 0x3d, 0x0c, 0x2d, 0x2c, 0xad};

const uint8_t length_code_lengths[6] = {0x02, 0x23, 0x24, 0x35, 0x26, 0x17};

const uint8_t distance_code_lengths[7] = {0x02, 0x14, 0x35, 0xe6, 0xf7, 0x97, 0xf8};

namespace {

/* Room for the longest list the codec uses. */
constexpr int max_symbols = literal_symbols;

}  // namespace

int expand_code_lengths(uint8_t *lengths, const uint8_t *list, uint32_t list_length, int limit) {
  int n = 0;
  for (uint32_t i = 0; i < list_length; i++) {
    int repeat = (list[i] >> 4) + 1;
    int length = list[i] & 15;
    while (repeat-- > 0 && n < limit) lengths[n++] = static_cast<uint8_t>(length);
  }
  return n;
}

void build_code_entries(code_entry *entries, const uint8_t *list, uint32_t list_length,
                        int symbol_count) {
  uint8_t lengths[max_symbols];
  int limit = symbol_count < max_symbols ? symbol_count : max_symbols;
  int n = expand_code_lengths(lengths, list, list_length, limit);

  int count[max_code_bits + 1] = {0};
  for (int s = 0; s < n; s++)
    if (lengths[s] != 0) count[lengths[s]]++;

  /* First canonical code of each length, as in Deflate. */
  unsigned next_code[max_code_bits + 1] = {0};
  unsigned code = 0;
  for (int len = 1; len <= max_code_bits; len++) {
    next_code[len] = code;
    code = (code + static_cast<unsigned>(count[len])) << 1;
  }

  for (int s = 0; s < n; s++) {
    int len = lengths[s];
    if (len == 0) {
      entries[s].bits = 0;
      entries[s].length = 0;
      continue;
    }
    /* Inverted, and reversed so the code's first bit goes out first. */
    unsigned inverted = ~next_code[len]++ & 0xffffu;
    unsigned bits = 0;
    for (int k = 0; k < len; k++)
      if (inverted & (1u << k)) bits |= 1u << (len - 1 - k);
    entries[s].bits = static_cast<uint16_t>(bits);
    entries[s].length = static_cast<uint8_t>(len);
  }
}
