/*
 * sample_data.h - inputs shaped like what the compressor meets: text,
 * runs, fixed-width records, and sequences with no repeat at all.
 * Everything is generated from a seed, so a failure can be replayed.
 */
#ifndef QUILLMERE_TESTS_SAMPLE_DATA_H
#define QUILLMERE_TESTS_SAMPLE_DATA_H

#include <cstddef>
#include <cstdint>

#include "token_writer.h"

namespace quillmere_test {

/* Words of a small vocabulary separated by spaces and line breaks. */
bytes text_like(std::size_t n, uint32_t seed);

/* Runs of one byte value, 1 to 2000 long, of few distinct values. */
bytes run_heavy(std::size_t n, uint32_t seed);

/* DBF-like records: a deletion flag, then fixed-width fields of codes,
 * dates, ages, sex, padded names and numbers. */
bytes record_like(std::size_t n, uint32_t seed);

/* Up to 65537 bytes in which no pair of consecutive bytes occurs twice
 * (a de Bruijn sequence of order 2 over all byte values): the compressor
 * finds no match at all, so every byte goes as a literal. */
bytes distinct_pairs(std::size_t n);

}  // namespace quillmere_test

#endif
