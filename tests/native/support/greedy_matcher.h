/*
 * greedy_matcher.h - a plain, obviously correct implode encoder.
 *
 * It makes streams with literal flag 0 and dictionary size 6 by taking, at
 * each position, the longest earlier match (nearest first on ties) within
 * the 4096-byte reach. It is slow and compresses modestly; its job is to be
 * right, for the sample tool and for round-trip tests.
 */
#ifndef QUILLMERE_TESTS_GREEDY_MATCHER_H
#define QUILLMERE_TESTS_GREEDY_MATCHER_H

#include "token_writer.h"

namespace quillmere_test {

bytes implode_greedy(const bytes &data);

}  // namespace quillmere_test

#endif
