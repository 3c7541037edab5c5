/*
 * greedy_matcher.cpp - the reference encoder.
 */
#include "greedy_matcher.h"

#include <algorithm>
#include <cstddef>

namespace quillmere_test {

namespace {

constexpr std::size_t max_distance = 4096; /* 64 << 6 */
constexpr std::size_t short_match_reach = 256; /* length 2 sends 2 low bits */
constexpr std::size_t min_length = 2;
constexpr std::size_t max_length = 518; /* 519 is the end code */

}  // namespace

bytes implode_greedy(const bytes &data) {
  token_writer w(/*literal_flag*/ 0, /*dictionary*/ 6);
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t limit = std::min(max_length, data.size() - i);
    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    std::size_t reach = std::min(max_distance, i);
    for (std::size_t d = 1; d <= reach && best_length < limit; d++) {
      /* Comparing against data[i - d + n] also covers overlapping copies:
       * the decoder's byte n of the copy is data[i + n - d]. */
      std::size_t n = 0;
      while (n < limit && data[i - d + n] == data[i + n]) n++;
      bool sendable = n > min_length || (n == min_length && d <= short_match_reach);
      if (sendable && n > best_length) {
        best_length = n;
        best_distance = d;
      }
    }
    if (best_length >= min_length) {
      w.match(static_cast<unsigned>(best_length), static_cast<unsigned>(best_distance));
      i += best_length;
    } else {
      w.literal(data[i]);
      i++;
    }
  }
  w.end();
  return w.finish();
}

}  // namespace quillmere_test
