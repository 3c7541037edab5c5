/*
 * lcg.h - a small linear congruential generator for test data: the same
 * numbers on every platform and compiler, unlike the standard engines'
 * distributions.
 */
#ifndef QUILLMERE_TESTS_LCG_H
#define QUILLMERE_TESTS_LCG_H

#include <cstdint>

namespace quillmere_test {

struct lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

}  // namespace quillmere_test

#endif
