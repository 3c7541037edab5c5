/*
 * reference_implode.cpp - the exhaustive nearest-first parse.
 */
#include "reference_implode.h"

#include <algorithm>
#include <cstddef>

namespace quillmere_test {

namespace {

constexpr std::size_t window_size = 8192;
constexpr std::size_t slide_size = 4096;
// Once the position is more than this far past the window start, fewer than 519 bytes of a full
// 8192-byte window lie ahead, and the next refill first slides the window by 4096.
constexpr std::size_t slide_after = 7673; /* 8192 - 519 */
constexpr std::size_t max_length = 518;
constexpr std::size_t max_distance = 4096;
constexpr std::size_t short_match_reach = 256;

}  // namespace

bytes implode_reference(const bytes &data) {
  const std::size_t n = data.size();
  token_writer w(/*literal_flag*/ 0, /*dictionary*/ 6);

  /* The window holds data[start, fill). The input has "ended" for the
   * compressor once a refill could not fill all 8192 bytes. */
  std::size_t start = 0;
  // The first window covers data[0, min(n, 8192)); if n is 5000, fill is 5000 and ended is true,
  // so no refill ever happens.
  std::size_t fill = std::min(n, window_size);
  bool ended = n < window_size;

  std::size_t pos = 0;
  while (pos < fill) {
    // A refill is tried only when at most 518 bytes remain, so a maximum-length match can always
    // be measured. With start 0 and pos 7700 (past 7673), start becomes 4096 and fill becomes
    // min(n, 12288).
    if (fill - pos <= max_length && !ended) {
      if (pos - start > slide_after) start += slide_size;
      fill = std::min(n, start + window_size);
      ended = n < start + window_size;
    }

    std::size_t best_length = 0;
    std::size_t best_distance = 0;
    if (fill - pos >= 2) {
      // Clamping to start drops candidates that slid out of the window even when they lie within
      // 4096 bytes.
      std::size_t lowest = std::max(start, pos >= max_distance ? pos - max_distance : 0);
      for (std::size_t i = pos; i-- > lowest;) {
        if (data[i] != data[pos] || data[i + 1] != data[pos + 1]) continue;
        std::size_t length = 2;
        while (length < max_length && pos + length < fill && data[i + length] == data[pos + length])
          length++;
        if (length > best_length) {
          best_length = length;
          best_distance = pos - i;
        }
        // Scanning downward with a strict > keeps the nearest of equal lengths; 518 cannot be
        // beaten, so the scan stops.
        if (best_length == max_length) break;
      }
    }

    // A length-2 match sends only 2 low distance bits, so it reaches 256 bytes at most; anything
    // else goes as a literal.
    if (best_length >= 3 || (best_length == 2 && best_distance <= short_match_reach)) {
      w.match(static_cast<unsigned>(best_length), static_cast<unsigned>(best_distance));
      pos += best_length;
    } else {
      w.literal(data[pos]);
      pos++;
    }
  }
  w.end();
  return w.finish();
}

}  // namespace quillmere_test
