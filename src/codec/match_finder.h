/*
 * match_finder.h - the compressor's search for the longest match.
 *
 * Algorithm
 *
 * The parse is greedy, so at each position the search must give exactly
 * what a scan of every earlier start within reach would give: the longest
 * match, the nearest of equally long ones. It finds that through an index
 * rather than a scan. Every position of the input window is linked to the
 * previous one with the same 2 bytes (the pair chains) and to the previous
 * one whose 4 bytes hash alike (the quad chains); heads give the latest
 * position of each pair value and each hash. A position is entered once
 * its bytes have arrived, ahead of the encoding position too, so the
 * chains always hold every earlier start.
 *
 * Every match of 4 bytes or more starts on the quad chain of the position,
 * so the first one found there, nearest first, is the first best. A start
 * strictly longer than a best of length L agrees with it on bytes 0..L-1
 * and also on byte L, which the best does not. So it lies, farther than
 * the best, on the chain of every group of 4 bytes at offsets 0..L: the
 * walk goes on along one of them, looking closer only at starts that agree
 * on the bytes up to byte L. The chain of the group ending at byte L is the
 * most selective and is taken when its nearest member already lies beyond
 * the best. Otherwise a group inside the best is taken, since the best's
 * own start plus the group's offset is a member to go on from: of a few
 * such groups, the one whose next member is farthest back, the rarest as
 * far as can be seen cheaply. Any group with no member left within the
 * reach rules out a longer start at once. Only a strictly longer match
 * replaces the best, which keeps the nearest of equals.
 *
 * Only without a match of 4 bytes do 2- and 3-byte matches matter: the
 * nearest of each is on the pair chain.
 *
 * Positions are kept modulo 65536 in 16-bit entries, so a slide of the
 * window needs no rebasing; links are addressed by position modulo the
 * window size, unique within the window. An entry may be stale: its
 * position has left the window or wrapped around, and then points before
 * the window or anywhere. Genuine links ascend in distance, so a link that
 * does not, or that leaves the reach, ends the walk. A stale link that
 * lands in the reach leads to a position of another chain; that only adds
 * starts to look at, all within the reach and in ascending order, each
 * checked byte for byte, and none of them can be longer than the best (any
 * longer start is on the genuine chain, which had ended). So a stale entry
 * can end a walk but never yield a wrong match.
 *
 * Storage: the index is 224 KiB, owned by the caller; nothing else.
 */
#ifndef QUILLMERE_CODEC_MATCH_FINDER_H
#define QUILLMERE_CODEC_MATCH_FINDER_H

#include <stdint.h>

#include "implode_format.h"
#include "unaligned.h"

namespace match_finder {

/* The compressor's input window, which the links are addressed by. */
constexpr uint32_t input_window_size = 8192;
static_assert((input_window_size & (input_window_size - 1)) == 0, "links are addressed by a mask");

/* Index entries hold stream offsets modulo 65536. */
constexpr uint32_t offset_mask = 0xFFFF;
constexpr uint32_t link_mask = input_window_size - 1;
constexpr int quad_hash_bits = 15;
static_assert(input_window_size <= offset_mask + 1,
              "a position's offset is unique within the window");

/* Chains of earlier positions. pair_head[v] is the latest position whose
 * two bytes read v, quad_head[h] the latest whose four bytes hash to h;
 * the links give, for each position in the window, the previous one of
 * the same kind. Positions are entered in stream order. */
struct match_index {
  uint16_t pair_head[1 << 16];
  uint16_t quad_head[1 << quad_hash_bits];
  uint16_t pair_link[input_window_size];
  uint16_t quad_link[input_window_size];
  uint32_t base;          /* stream offset of window[0], modulo 2^32 */
  uint32_t pairs_entered; /* window index of the next position to enter */
  uint32_t quads_entered;
};

struct match {
  uint32_t length;
  uint32_t distance;
};

static inline uint32_t quad_hash(uint32_t quad) {
  return (quad * 2654435761u) >> (32 - quad_hash_bits);
}

/* Enters every position of window[0..fill) whose bytes have all arrived
 * into the chains: into the pair chains once its next byte is in, into the
 * quad chains once its next three are. */
static void index_window(match_index *index, const unsigned char *window, uint32_t fill) {
  uint32_t p = index->quads_entered;
  /* The pair chains run at most 2 ahead; from there on, both at once. */
  for (; p < index->pairs_entered && p + 3 < fill; p++) {
    const uint32_t at = index->base + p;
    const uint32_t h = quad_hash(load_native32(window + p));
    index->quad_link[at & link_mask] = index->quad_head[h];
    index->quad_head[h] = static_cast<uint16_t>(at);
  }
  if (p + 3 < fill) {
    uint16_t *const quad_head = index->quad_head;
    uint16_t *const pair_head = index->pair_head;
    uint16_t *const quad_link = index->quad_link;
    uint16_t *const pair_link = index->pair_link;
    uint32_t at = index->base + p;
    const unsigned char *bytes = window + p;
    const unsigned char *const end = window + fill - 3;
    for (; bytes != end; bytes++, at++) {
      const uint32_t h = quad_hash(load_native32(bytes));
      const uint32_t pair = load_native16(bytes);
      const uint32_t slot = at & link_mask;
      quad_link[slot] = quad_head[h];
      quad_head[h] = static_cast<uint16_t>(at);
      pair_link[slot] = pair_head[pair];
      pair_head[pair] = static_cast<uint16_t>(at);
    }
    p = fill - 3;
  }
  index->quads_entered = p;
  if (p < index->pairs_entered) p = index->pairs_entered;
  for (; p + 1 < fill; p++) {
    const uint32_t at = index->base + p;
    const uint32_t pair = load_native16(window + p);
    index->pair_link[at & link_mask] = index->pair_head[pair];
    index->pair_head[pair] = static_cast<uint16_t>(at);
  }
  if (p > index->pairs_entered) index->pairs_entered = p;
}

/* Follows the window's move of `by` bytes towards its start. The entries
 * hold stream offsets and stay as they are. */
static inline void slide_index(match_index *index, uint32_t by) {
  index->base += by;
  index->pairs_entered -= by;
  index->quads_entered -= by;
}

/* How many bytes from window[from] equal those from window[position], up
 * to `most` (position + most never passes the fill). Eight at a time while
 * the loads stay inside the window array. */
static inline uint32_t match_length(const unsigned char *window, uint32_t from, uint32_t position,
                                    uint32_t most) {
  uint32_t length = 0;
  while (length < most) {
    if (position + length + 8 <= input_window_size) {
      uint64_t x =
          load_native64(window + from + length) ^ load_native64(window + position + length);
      if (x != 0) {
        length += first_differing_byte(x);
        return length < most ? length : most;
      }
      length += 8;
    } else {
      if (window[from + length] != window[position + length]) return length;
      length++;
    }
  }
  return most;
}

/* Moves `at` one link down its chain and returns the new distance from
 * `from`, or 0 where the walk ends: a distance that does not grow past
 * `last`, or leaves the reach. */
static inline uint32_t step_chain(const uint16_t *links, uint32_t from, uint32_t &at, uint32_t last,
                                  uint32_t reach) {
  at = links[at & link_mask];
  const uint32_t distance = (from - at) & offset_mask;
  return distance <= last || distance > reach ? 0 : distance;
}

static inline uint32_t load_field(const unsigned char *p, uint32_t) { return load_native32(p); }
static inline uint64_t load_field(const unsigned char *p, uint64_t) { return load_native64(p); }

/* Follows a chain from `at` (distance `distance` from `from`) to the next
 * start, within the reach, whose bytes ending at byte L agree with the
 * position's, as many as a Field holds (a longer match agrees on all of
 * bytes 0..L): `tail` points at those bytes of the position, so that a
 * start's are at tail - distance. Returns its distance, or 0 when the
 * chain ends first. */
template <typename Field>
static inline uint32_t next_agreeing(const uint16_t *links, uint32_t from, uint32_t at,
                                     uint32_t distance, uint32_t reach, const unsigned char *tail) {
  const Field wanted = load_field(tail, Field());
  while ((distance = step_chain(links, from, at, distance, reach)) != 0)
    if (load_field(tail - distance, Field()) == wanted) return distance;
  return 0;
}

/* What one search needs to hand around. */
struct search {
  const unsigned char *window;
  const uint16_t *links; /* the quad links */
  uint32_t position;
  uint32_t here;  /* the position's stream offset, modulo 65536 */
  uint32_t reach; /* the farthest distance allowed */
  uint32_t most;  /* the longest length allowed */
};

/* Walks the quad chain of the position's group at `offset`, from its
 * member at `distance`, to the first start that is strictly longer than
 * `best`; false when the chain ends first. A member whose group hashes
 * apart from the chain's was reached through a stale link: the chain had
 * ended. Starts are first screened on the 8 bytes that end at byte L (4
 * while L is below 7). */
template <typename Field>
static bool find_longer_by(const search &s, uint32_t offset, uint32_t distance, match *best) {
  const unsigned char *window = s.window;
  const uint32_t position = s.position;
  const uint32_t most = s.most;
  const uint32_t length = best->length;
  const uint32_t from = (s.here + offset) & offset_mask;
  const uint32_t group = load_native32(window + position + offset);
  const unsigned char *tail = window + position + length + 1 - sizeof(Field);
  for (;;) {
    distance = next_agreeing<Field>(s.links, from, (from - distance) & offset_mask, distance,
                                    s.reach, tail);
    if (distance == 0) return false;
    const uint32_t start = position - distance;
    const uint32_t quad = load_native32(window + start + offset);
    if (quad != group) {
      if (quad_hash(quad) != quad_hash(group)) return false;
      continue; /* a collision: same chain, other bytes */
    }
    const uint32_t found = match_length(window, start, position, most);
    if (found > length) {
      best->length = found;
      best->distance = distance;
      return true;
    }
  }
}

static inline bool find_longer(const search &s, uint32_t offset, uint32_t distance, match *best) {
  return best->length >= 7 ? find_longer_by<uint64_t>(s, offset, distance, best)
                           : find_longer_by<uint32_t>(s, offset, distance, best);
}

/* span * j / 3 for the sampled offsets, by a multiply and a shift: 21846 /
 * 65536 is 1/3 + 2/196608, and the excess, 2x/196608, stays below the 1/3
 * that x/3 may lack of the next whole number while x is below 32768. Here
 * x is at most 3 times the longest span a best can have that is shorter
 * than the longest match. */
constexpr uint32_t third_multiplier = 21846;
constexpr uint32_t third(uint32_t x) { return (x * third_multiplier) >> 16; }
constexpr uint32_t max_sampled_span = max_match_length - 1 - 4;
constexpr bool third_is_exact_to(uint32_t last) {
  for (uint32_t x = 0; x <= last; x++)
    if (third(x) != x / 3) return false;
  return true;
}
static_assert(third_is_exact_to(3 * max_sampled_span),
              "third(x) == x / 3 over the offsets sampled");

/* The nearest start on the position's quad chain whose first 4 bytes are
 * the position's, or 0 when the chain ends first (a link that does not
 * ascend, leaves the reach, or lands on another hash). */
static inline uint32_t nearest_quad_start(const unsigned char *window, const uint16_t *links,
                                          uint32_t position, uint32_t here, uint32_t reach) {
  const uint32_t first = load_native32(window + position);
  uint32_t at = here;
  uint32_t distance = 0;
  while ((distance = step_chain(links, here, at, distance, reach)) != 0) {
    const uint32_t quad = load_native32(window + position - distance);
    if (quad == first) return distance;
    if (quad_hash(quad) != quad_hash(first)) return 0;
  }
  return 0;
}

/* The longest match from the nearest start of 4 bytes or more at
 * `distance`, by the walk from chain to chain. */
static inline match longest_from(const search &s, uint32_t distance) {
  const uint16_t *const links = s.links;
  const uint32_t here = s.here;
  const uint32_t reach = s.reach;
  match best = {match_length(s.window, s.position - distance, s.position, s.most), distance};
  while (best.length < s.most) {
    const uint32_t tail = best.length - 3;
    const uint32_t from = (here + tail) & offset_mask;
    const uint32_t nearest = (from - links[from & link_mask]) & offset_mask;
    if (nearest == 0 || nearest > reach) return best;
    if (nearest > best.distance) {
      if (!find_longer(s, tail, 0, &best)) return best;
      continue;
    }
    const uint32_t span = best.length - 4;
    const uint32_t samples = span < 4 ? span + 1 : 4;
    uint32_t offset = 0;
    uint32_t farthest = 0;
    for (uint32_t j = 0; j < samples; j++) {
      /* 0..span in even steps, or each offset once when span is short */
      const uint32_t k = span < 4 ? j : third(span * j);
      const uint32_t member = (here + k - best.distance) & offset_mask;
      const uint32_t gap = (here + k - links[member & link_mask]) & offset_mask;
      if (gap <= best.distance || gap > reach) return best;
      if (gap > farthest) {
        farthest = gap;
        offset = k;
      }
    }
    if (!find_longer(s, offset, best.distance, &best)) return best;
  }
  return best;
}

/* Without a match of 4 bytes: the nearest 3-byte match, else the nearest
 * pair, else none. */
static inline match short_match(const unsigned char *window, const uint16_t *pair_links,
                                uint32_t position, uint32_t here, uint32_t reach, uint32_t most) {
  match best = {0, 0};
  const uint32_t pair = load_native16(window + position);
  uint32_t at = here;
  uint32_t distance = 0;
  while ((distance = step_chain(pair_links, here, at, distance, reach)) != 0) {
    const uint32_t start = position - distance;
    if (load_native16(window + start) != pair) return best;
    if (best.length == 0) {
      best.length = 2;
      best.distance = distance;
      if (most == 2) return best;
    }
    if (window[start + 2] == window[position + 2]) {
      best.length = 3;
      best.distance = distance;
      return best;
    }
  }
  return best;
}

/*
 * The longest match at window[position], nearest first on ties, among the
 * starts from position-1 down to the greater of 0 and position-4096, the
 * window's start being the farthest a match reaches; at least 2 bytes lie
 * ahead of the position, up to the fill.
 */
static match longest_match(const unsigned char *window, uint32_t position, uint32_t fill,
                           const match_index *index) {
  const uint32_t here = (index->base + position) & offset_mask;
  const uint32_t reach = position < max_match_distance ? position : max_match_distance;
  const uint32_t ahead = fill - position;
  const uint32_t most = ahead < max_match_length ? ahead : max_match_length;
  if (most >= 4) {
    const uint32_t distance = nearest_quad_start(window, index->quad_link, position, here, reach);
    if (distance != 0) {
      const search s = {window, index->quad_link, position, here, reach, most};
      return longest_from(s, distance);
    }
  }
  return short_match(window, index->pair_link, position, here, reach, most);
}

}  // namespace match_finder

#endif
