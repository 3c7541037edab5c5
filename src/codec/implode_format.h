/*
 * implode_format.h - the limits of the implode stream, shared by the
 * compressor, the decompressor and the code tables.
 *
 * A stream is a literal-flag byte, a dictionary-size byte, then tokens
 * packed least significant bit first. A token is flag 0 and a literal
 * (8 plain bits, or a code of the literal code when the flag byte is 1), or
 * flag 1 and a match: a length symbol with its extra bits, then a distance
 * symbol and its low bits, 2 of them after a match of length 2 and
 * dictionary-size of them after a longer one. Distances reach back over
 * the dictionary window; the longest length stands for the end of the
 * stream.
 *
 * Only the format's facts live here; buffer sizes and table widths belong
 * to the side that chooses them.
 */
#ifndef QUILLMERE_CODEC_IMPLODE_FORMAT_H
#define QUILLMERE_CODEC_IMPLODE_FORMAT_H

#include <stdint.h>

/* The literal-flag byte. */
constexpr uint32_t literal_flag_plain = 0;
constexpr uint32_t literal_flag_coded = 1;

/* The dictionary-size byte: the number of low distance bits after a match
 * longer than 2; after a match of 2 there are always 2. */
constexpr uint32_t min_dictionary_bits = 4;
constexpr uint32_t max_dictionary_bits = 6;
constexpr uint32_t short_match_low_bits = 2;

/* Symbols of the three codes. */
constexpr int literal_symbols = 256;
constexpr int length_symbols = 16;
constexpr int distance_symbols = 64;

/* The longest code of each kind, and of all. */
constexpr int max_literal_code_bits = 13;
constexpr int max_length_code_bits = 7;
constexpr int max_distance_code_bits = 8;
constexpr int max_code_bits = max_literal_code_bits;
static_assert(max_length_code_bits <= max_code_bits && max_distance_code_bits <= max_code_bits,
              "max_code_bits bounds every code");

/* The most extra bits a length symbol has (symbol 15's 8). */
constexpr int max_length_extra_bits = 8;

/* Lengths: the end code is the longest that the length symbols can say
 * (symbol 15 with all its extra bits set), so a match is one shorter. */
constexpr uint32_t min_match_length = 2;
constexpr uint32_t end_code_length = 519;
constexpr uint32_t max_match_length = end_code_length - 1;

/* Distances: 1 up to the dictionary window, the distance symbols with the
 * most low bits; a match of length 2 reaches only its 2 low bits' worth. */
constexpr uint32_t max_match_distance = uint32_t{distance_symbols} << max_dictionary_bits;
constexpr uint32_t short_match_reach = uint32_t{distance_symbols} << short_match_low_bits;
static_assert(max_match_distance == 4096, "the dictionary window is 4 KB");

/* The longest token: the flag, the longest length code with the most extra
 * bits, the longest distance code with the most low bits. */
constexpr uint32_t max_token_bits =
    1 + max_length_code_bits + max_length_extra_bits + max_distance_code_bits + max_dictionary_bits;
static_assert(max_token_bits == 30, "a token takes at most 30 bits");

/* A plain literal takes its flag and 8 bits. */
constexpr uint32_t plain_literal_bits = 1 + 8;

/* The most output a stream byte can stand for: the longest match sent in
 * the fewest bits (the flag, the longest length code with its extra bits,
 * the 2-bit distance code and the fewest low bits), rounded up. */
constexpr uint32_t min_distance_code_bits = 2;
constexpr uint32_t longest_match_min_bits =
    1 + max_length_code_bits + max_length_extra_bits + min_distance_code_bits + min_dictionary_bits;
constexpr uint32_t max_expansion_per_byte =
    (max_match_length * 8 + longest_match_min_bits - 1) / longest_match_min_bits;
static_assert(max_expansion_per_byte == 189, "a stream byte stands for at most 189 bytes");

#endif
