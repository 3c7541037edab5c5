/*
 * token_writer.cpp - the stream writer behind the tests and the sample tool.
 */
#include "token_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "codec/code_tables.h"
#include "lcg.h"

namespace quillmere_test {

namespace {

/* Encoder entries for the three fixed codes, built once from the same
 * compact lists that the decoder uses. */
struct fixed_codes {
  code_entry literal[256];
  code_entry length[16];
  code_entry distance[64];

  fixed_codes() {
    build_code_entries(literal, literal_code_lengths, sizeof literal_code_lengths, 256);
    build_code_entries(length, length_code_lengths, sizeof length_code_lengths, 16);
    build_code_entries(distance, distance_code_lengths, sizeof distance_code_lengths, 64);
  }
};

// The tables are built on the first call and shared by every writer afterwards.
const fixed_codes &codes() {
  static const fixed_codes instance;
  return instance;
}

/* The length symbol whose range holds `length` (2..519). */
int length_symbol(unsigned length) {
  // Each symbol covers base up to base plus 2 to the power of its extra bits, minus one; the first
  // range that holds the length wins.
  for (int s = 0; s < 16; s++) {
    unsigned base = static_cast<unsigned>(length_base[s]);
    unsigned span = 1u << length_extra[s];
    if (length >= base && length < base + span) return s;
  }
  throw std::invalid_argument("no length symbol for " + std::to_string(length));
}

}  // namespace

token_writer::token_writer(int literal_flag, int dictionary)
    : literal_flag_(literal_flag), dictionary_(dictionary) {
  // The header goes out first, 8 bits each, unchecked, before any token.
  bits(static_cast<uint32_t>(literal_flag), 8);
  bits(static_cast<uint32_t>(dictionary), 8);
}

token_writer &token_writer::bits(uint32_t value, int count) {
  // Bits go out least significant first into bit_buffer_ from bit_fill_ upward; each full byte is
  // appended, and bit_count_ keeps the total of all bits written.
  if (count < 0 || count > 24) throw std::invalid_argument("bit count out of range");
  for (int k = 0; k < count; k++) {
    bit_buffer_ |= ((value >> k) & 1u) << bit_fill_;
    if (++bit_fill_ == 8) {
      out_.push_back(static_cast<unsigned char>(bit_buffer_));
      bit_buffer_ = 0;
      bit_fill_ = 0;
    }
  }
  bit_count_ += static_cast<std::size_t>(count);
  return *this;
}

/* Code entries already hold the bits in sending order, first in bit 0. */
void token_writer::code(uint16_t code_bits, int length) { bits(code_bits, length); }

token_writer &token_writer::literal(unsigned char value) {
  bits(0, 1);
  // Only flag 1 sends literals through the fixed literal code; any other flag sends 8 plain bits.
  if (literal_flag_ == 1)
    code(codes().literal[value].bits, codes().literal[value].length);
  else
    bits(value, 8);
  if (!broken_) expected_.push_back(value);
  return *this;
}

token_writer &token_writer::literals(const bytes &values) {
  for (unsigned char v : values) literal(v);
  return *this;
}

token_writer &token_writer::match(unsigned length, unsigned distance) {
  // 519 is taken by the end code, so 518 is the longest match.
  if (length < 2 || length > 518)
    throw std::invalid_argument("match length " + std::to_string(length));
  int low_bits = length == 2 ? 2 : dictionary_;
  // The distance minus one must split into a distance symbol of at most 63 and low_bits low bits.
  // With dictionary 6, 4096 gives 4095 >> 6 = 63 and is accepted, while 4097 gives 64 and throws;
  // length 2 reaches 256.
  if (distance < 1 || ((distance - 1) >> low_bits) > 63)
    throw std::invalid_argument("distance " + std::to_string(distance) +
                                " cannot be sent for length " + std::to_string(length));
  int s = length_symbol(length);
  bits(1, 1);
  code(codes().length[s].bits, codes().length[s].length);
  bits(length - static_cast<unsigned>(length_base[s]), length_extra[s]);
  unsigned t = (distance - 1) >> low_bits;
  code(codes().distance[t].bits, codes().distance[t].length);
  bits((distance - 1) & ((1u << low_bits) - 1), low_bits);

  // A copy reaching before the start of the expected output leaves the output unknown, so broken_
  // stays set and later literals are no longer recorded either.
  if (broken_ || distance > expected_.size()) {
    broken_ = true;
    return *this;
  }
  /* One byte at a time, so that an overlapping copy repeats its source. */
  for (unsigned k = 0; k < length; k++) expected_.push_back(expected_[expected_.size() - distance]);
  return *this;
}

token_writer &token_writer::end() {
  bits(1, 1);
  // Symbol 15 with eight one bits makes the length 519, which ends the stream; no distance
  // follows.
  code(codes().length[15].bits, codes().length[15].length);
  bits(255, 8);
  return *this;
}

// A partial last byte is padded with zero bits. Since out_ is copied, the writer is left unchanged
// and can go on taking tokens.
bytes token_writer::finish() const {
  bytes result = out_;
  if (bit_fill_ > 0) result.push_back(static_cast<unsigned char>(bit_buffer_));
  return result;
}

}  // namespace quillmere_test

namespace quillmere_test {

bytes noise(std::size_t n, uint32_t seed) {
  lcg g{seed};
  bytes out(n);
  // Each byte is the low 8 bits of one generator draw.
  for (auto &b : out) b = static_cast<unsigned char>(g.next());
  return out;
}

token_writer random_stream(uint32_t seed, int literal_flag, int dictionary,
                           std::size_t output_size) {
  lcg g{seed ^ 0x5eed5eedu};
  token_writer w(literal_flag, dictionary);
  // A match can reach back 64 << dictionary bytes, so dictionary 4 gives 1024.
  const std::size_t reach = std::size_t{64} << dictionary;
  while (w.expected().size() < output_size) {
    std::size_t have = w.expected().size();
    std::size_t left = output_size - have;
    // A literal is forced with no output yet, and with one byte left, since a match needs at least
    // two.
    if (have == 0 || left == 1 || g.below(4) == 0) {
      /* Mostly letters, with some of every byte value. */
      w.literal(static_cast<unsigned char>(g.below(3) ? 'a' + g.below(26) : g.below(256)));
      continue;
    }
    /* Short lengths are common, long ones rare; every length occurs. */
    std::size_t length = g.below(3) ? 2 + g.below(16) : 2 + g.below(517);
    // left is at least 2 here, so clipping still leaves a sendable length, and the loop ends at
    // exactly output_size.
    if (length > left) length = left;
    // Keeping the distance within the output so far means broken_ is never set, so expected()
    // stays valid.
    std::size_t limit = length == 2 ? std::min<std::size_t>(256, have) : std::min(reach, have);
    // One match in four uses the farthest allowed distance, to exercise the limits.
    std::size_t distance = g.below(4) == 0 ? limit : 1 + g.below(static_cast<uint32_t>(limit));
    w.match(static_cast<unsigned>(length), static_cast<unsigned>(distance));
  }
  w.end();
  return w;
}

}  // namespace quillmere_test
