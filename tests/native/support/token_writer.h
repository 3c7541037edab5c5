/*
 * token_writer.h - writes implode streams token by token, for tests and the
 * sample tool.
 *
 * The writer lays fields into the bit stream exactly as a decoder reads
 * them: numbers least significant bit first, Huffman codes as the encoder
 * entries built from the library's own code lists (already inverted and in
 * sending order). Beside the bytes it keeps a plain reference expansion of
 * the tokens written so far, so a test can compare a decoder's output with
 * what the tokens stand for without restating the decoder.
 */
#ifndef QUILLMERE_TESTS_TOKEN_WRITER_H
#define QUILLMERE_TESTS_TOKEN_WRITER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere_test {

using bytes = std::vector<unsigned char>;

class token_writer {
 public:
  /* Writes the two header bytes. Any values may be given, so that invalid
   * headers can be crafted; `dictionary` is also the number of low
   * distance bits sent for matches longer than 2. */
  token_writer(int literal_flag, int dictionary);

  /* Flag 0 and the byte: plain 8 bits, or its literal code when the
   * literal flag is 1. */
  token_writer &literal(unsigned char value);
  token_writer &literals(const bytes &values);

  /* Flag 1, the length code and extra bits, the distance code and low
   * bits. Throws std::invalid_argument for a length outside 2..518 or a
   * distance that the format cannot send with this dictionary size. A
   * distance reaching before the first output byte is written as asked
   * (to craft invalid streams); the reference expansion stops there. */
  token_writer &match(unsigned length, unsigned distance);

  /* The end code: flag 1, length symbol 15, extra bits 255. */
  token_writer &end();

  /* Appends the low `count` bits of `value`, least significant first. */
  token_writer &bits(uint32_t value, int count);

  /* The stream so far, the last byte padded with 0 bits. */
  bytes finish() const;

  /* Bytes needed to hold every bit written so far. */
  std::size_t byte_count() const { return (bit_count_ + 7) / 8; }
  std::size_t bit_count() const { return bit_count_; }

  /* What a correct decoder delivers for the tokens written so far: the
   * expanded bytes, up to (not including) the first match that reaches
   * back before the first output byte. */
  const bytes &expected() const { return expected_; }
  bool reference_broken() const { return broken_; }

 private:
  void code(uint16_t code_bits, int length);

  int literal_flag_;
  int dictionary_;
  bytes out_;
  uint32_t bit_buffer_ = 0;
  int bit_fill_ = 0;
  std::size_t bit_count_ = 0;
  bytes expected_;
  bool broken_ = false;
};

/* Pseudo-random bytes, so that a copy from the wrong place shows. */
bytes noise(std::size_t n, uint32_t seed);

/* A stream whose tokens expand to exactly `output_size` bytes: random
 * literals and matches of random length (2..518) at random distances up to
 * the reach of the dictionary size (4096 for size 6), then the end code.
 * The same seed gives the same stream. */
token_writer random_stream(uint32_t seed, int literal_flag, int dictionary,
                           std::size_t output_size);

}  // namespace quillmere_test

#endif
