/*
 * token_counts.cpp - walks over implode and deflate streams that count
 * their tokens. Each reads bits least significant first, as both formats
 * send them, and decodes a Huffman code from a table of the next 8 bits
 * (implode's fixed codes) or canonically bit by bit (deflate's).
 */
#include "token_counts.h"

#include <array>
#include <vector>

#include "codec/code_tables.h"

namespace {

class bit_reader {
 public:
  // Bits are read least significant first from each byte, one at a time, tracked by a single bit
  // position `at_` that counts from the start of `data`; every read past `size` bytes yields
  // zeros, so callers read a whole token first and check `ran_out` after it.
  bit_reader(const unsigned char *data, std::size_t size) : data_(data), size_(size) {}

  /* The next n bits (n up to 16), first bit lowest; sets `ran_out` past the
   * end, where it reads zeros. */
  uint32_t take(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; i++) value |= static_cast<uint32_t>(bit()) << i;
    return value;
  }
  int bit() {
    if (at_ >= size_ * 8) {
      ran_out = true;
      return 0;
    }
    // Bit `at_ & 7` of byte `at_ >> 3`; for example at_ = 11 reads bit 3 of byte 1.
    int b = (data_[at_ >> 3] >> (at_ & 7)) & 1;
    at_++;
    return b;
  }
  /* The next n bits without taking them (zeros past the end). */
  uint32_t peek(int n) const {
    uint32_t value = 0;
    // Stops at the end instead of setting `ran_out`: only `skip` and `bit` mark running out, so a
    // peek near the end is harmless until its bits are taken.
    for (int i = 0; i < n && at_ + i < size_ * 8; i++)
      value |= static_cast<uint32_t>((data_[(at_ + i) >> 3] >> ((at_ + i) & 7)) & 1) << i;
    return value;
  }
  void skip(int n) {
    at_ += static_cast<std::size_t>(n);
    if (at_ > size_ * 8) ran_out = true;
  }
  // Rounds up to the next multiple of 8, e.g. 19 becomes 24; a position already on a byte boundary
  // stays put.
  void to_byte() { at_ = (at_ + 7) & ~std::size_t{7}; }
  std::size_t byte() const { return at_ >> 3; }
  void skip_bytes(std::size_t n) { at_ += 8 * n; }

  // Sticky once set; nothing clears it.
  bool ran_out = false;

 private:
  const unsigned char *data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/* ---- implode: the length and distance codes, looked up in the next 8 bits */

constexpr int implode_index_bits = 8;
static_assert(max_length_code_bits <= implode_index_bits &&
                  max_distance_code_bits <= implode_index_bits,
              "8 bits hold any length or distance code");

struct implode_code {
  std::array<int, 1 << implode_index_bits> symbol{};
  std::array<int, 1 << implode_index_bits> length{};
};

// A code of length L whose first bits read, taken as the low bits of `bits`, match fills every
// index with those low L bits, stepping by 2^L; a 3-bit code with bits 5 fills 5, 13, 21 and so
// on, 32 entries of the 256.
implode_code implode_lookup(const code_entry *codes, int count) {
  implode_code table;
  for (int s = 0; s < count; s++)
    for (uint32_t i = codes[s].bits; i < table.symbol.size(); i += 1u << codes[s].length) {
      table.symbol[i] = s;
      table.length[i] = codes[s].length;
    }
  return table;
}

int implode_symbol(bit_reader &in, const implode_code &code) {
  const uint32_t i = in.peek(implode_index_bits);
  // Takes only the code's own length, so the rest of the 8 peeked bits stay for the extra bits
  // that follow.
  in.skip(code.length[i]);
  return code.symbol[i];
}

/* ---- deflate (RFC 1951): canonical codes, bit by bit */

struct huffman {
  std::array<int, 16> count{};
  std::vector<int> symbols;
};

// Symbols are listed by code length, then by symbol number: the canonical order. A length of 0 is
// counted and then discarded, and such symbols are never listed.
huffman build(const int *lengths, int n) {
  huffman h;
  for (int i = 0; i < n; i++) h.count[lengths[i]]++;
  h.count[0] = 0;
  for (int length = 1; length < 16; length++)
    for (int i = 0; i < n; i++)
      if (lengths[i] == length) h.symbols.push_back(i);
  return h;
}

// Gathers the code's bits first bit highest. At each length, `first` is the first code of that
// length and `index` the number of symbols with shorter codes. With lengths {2,1,3,3} the codes
// are 10, 0, 110 and 111; bits 1 then 0 fail at length 1 (1 - 0 is not below 1), then at length 2
// give 2 - 2 = 0, so symbols[1 + 0], the first symbol.
int deflate_symbol(bit_reader &in, const huffman &h) {
  int code = 0, first = 0, index = 0;
  for (int length = 1; length < 16; length++) {
    code |= in.bit();
    int count = h.count[length];
    if (code - first < count) return h.symbols[static_cast<std::size_t>(index + code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

const int length_bases[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int length_extras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int distance_extras[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

/* The tokens of one block's codes, up to its end-of-block code. */
bool count_block(bit_reader &in, const huffman &lengths, const huffman &distances,
                 uint64_t *tokens) {
  for (;;) {
    int s = deflate_symbol(in, lengths);
    if (s < 0 || in.ran_out) return false;
    // The end-of-block code ends the block without counting as a token.
    if (s == 256) return true;
    ++*tokens;
    if (s < 256) continue;
    s -= 257;
    // 257..285 map to 0..28; 286 and 287 have no length.
    if (s >= 29) return false;
    // Extra bits are read only to move past them; their values do not matter for a count.
    in.take(length_extras[s]);
    int d = deflate_symbol(in, distances);
    if (d < 0 || d >= 30) return false;
    in.take(distance_extras[d]);
  }
}

}  // namespace

uint64_t implode_tokens(const unsigned char *stream, std::size_t size) {
  code_entry lengths[length_symbols], distances[distance_symbols];
  build_code_entries(lengths, length_code_lengths, sizeof length_code_lengths, length_symbols);
  build_code_entries(distances, distance_code_lengths, sizeof distance_code_lengths,
                     distance_symbols);
  const implode_code length_code = implode_lookup(lengths, length_symbols);
  const implode_code distance_code = implode_lookup(distances, distance_symbols);
  bit_reader in(stream, size);
  // Only streams with plain literals are counted; any other flag gives 0.
  if (in.take(8) != literal_flag_plain) return 0;
  // Number of low distance bits after matches other than the shortest.
  const uint32_t dictionary = in.take(8);
  uint64_t tokens = 0;
  for (;;) {
    if (in.bit() == 0) {
      in.take(8);
    } else {
      const int s = implode_symbol(in, length_code);
      uint32_t length = static_cast<uint32_t>(length_base[s]) + in.take(length_extra[s]);
      // The end code is not counted, and a stream cut before it gives 0.
      if (length == end_code_length) return in.ran_out ? 0 : tokens;
      (void)implode_symbol(in, distance_code);
      in.take(static_cast<int>(length == min_match_length ? short_match_low_bits : dictionary));
    }
    if (in.ran_out) return 0;
    tokens++;
  }
}

uint64_t deflate_tokens(const unsigned char *zlib, std::size_t size) {
  if (size < 2) return 0;
  // The two zlib header bytes are skipped unread, so `in.byte()` counts from zlib + 2.
  bit_reader in(zlib + 2, size - 2); /* past the zlib header */
  uint64_t tokens = 0;
  for (bool last = false; !last;) {
    last = in.bit() == 1;
    const uint32_t type = in.take(2);
    if (type == 0) {
      in.to_byte();
      const std::size_t at = in.byte();
      // LEN and NLEN, 4 bytes, must lie within the data; NLEN is not compared with LEN.
      if (at + 4 > size - 2) return 0;
      // LEN, little-endian.
      const std::size_t stored = zlib[2 + at] | static_cast<std::size_t>(zlib[3 + at]) << 8;
      in.skip_bytes(4 + stored);
      tokens += stored;
      continue;
    }
    // The largest header gives 31 + 257 literal lengths and 31 + 1 distance lengths, 320 in all.
    int lengths[320] = {};
    huffman literal_codes, distance_codes;
    if (type == 1) {
      // RFC 1951's fixed literal/length code: 8, 9, 7 and 8 bits by range.
      for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      literal_codes = build(lengths, 288);
      for (int i = 0; i < 30; i++) lengths[i] = 5;
      distance_codes = build(lengths, 30);
    } else if (type == 2) {
      const int literal_count = static_cast<int>(in.take(5)) + 257;
      const int distance_count = static_cast<int>(in.take(5)) + 1;
      const int code_count = static_cast<int>(in.take(4)) + 4;
      // The order in which the code-length code's lengths arrive.
      static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      int code_lengths[19] = {};
      for (int i = 0; i < code_count; i++) code_lengths[order[i]] = static_cast<int>(in.take(3));
      const huffman code_code = build(code_lengths, 19);
      for (int i = 0; i < literal_count + distance_count;) {
        int s = deflate_symbol(in, code_code);
        if (s < 0 || in.ran_out) return 0;
        if (s < 16) {
          lengths[i++] = s;
          continue;
        }
        int repeat = 0, value = 0;
        // 16 repeats the previous length 3 to 6 times; 17 and 18 repeat zero 3 to 10 and 11 to 138
        // times, with `value` left at 0.
        if (s == 16) {
          if (i == 0) return 0;
          value = lengths[i - 1];
          repeat = 3 + static_cast<int>(in.take(2));
        } else {
          repeat = s == 17 ? 3 + static_cast<int>(in.take(3)) : 11 + static_cast<int>(in.take(7));
        }
        // A run may cross from literal to distance lengths but not past both.
        if (i + repeat > literal_count + distance_count) return 0;
        while (repeat-- > 0) lengths[i++] = value;
      }
      literal_codes = build(lengths, literal_count);
      // Distance lengths follow the literal ones in the same array.
      distance_codes = build(lengths + literal_count, distance_count);
    } else {
      return 0;
    }
    if (!count_block(in, literal_codes, distance_codes, &tokens)) return 0;
  }
  return in.ran_out ? 0 : tokens;
}
