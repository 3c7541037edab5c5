/*
 * implode.cpp - the stream compressor.
 *
 * Every stream starts with literal flag 0 and dictionary size 6: literals go
 * as plain bytes, and matches of 2 to 518 bytes reach up to 4096 bytes back
 * (a 2-byte match only 256, since its distance carries just 2 low bits).
 *
 * The parse is greedy. At each position the longest match in the history is
 * taken, the nearest of equally long ones; the result is a function of the
 * input bytes alone, so the same DBF always gives the same DBC. The search
 * finds exactly what a scan of every earlier start would find, but through
 * an index: every window position is linked to the previous one with the
 * same 2 bytes, and to the previous one whose 4 bytes hash alike. Starts
 * are walked nearest first. Once a match of length L is in hand, a longer
 * one must agree on bytes 0..L, so the walk moves to the chain of some group
 * of 4 of those bytes, which is far more selective than the chain of the
 * first ones, and only a strictly longer match replaces the best.
 *
 * Positions are kept modulo 65536 in 16-bit entries, so a slide of the
 * window needs no rebasing. An entry may be stale (its position has left
 * the window or wrapped around); a link is followed only while the distance
 * strictly grows and stays within reach, and every candidate's bytes are
 * checked, so a stale entry can end a walk but never yield a wrong match.
 *
 * Input sits in a linear 8192-byte window. When fewer than 519 bytes lie
 * ahead of the position in a full window, its upper half moves down and the
 * freed half is refilled; a match then reaches back only as far as the
 * window's start. Refilling only at that point keeps every candidate and
 * every extension inside one plain array, and makes the window's contents,
 * and so the stream, independent of how the source cuts its blocks.
 *
 * Output bits gather in a 64-bit buffer that is emptied into a 4096-byte
 * block after every token; the block goes to the sink whenever it fills,
 * and once more, with the rest, after the end code.
 *
 * Stack use of one call: about 239 KiB (the index 224 KiB, the window
 * 8 KiB, the output block 4 KiB, the length fields 2 KiB). Nothing is on
 * the heap and nothing outlives the call.
 */
#include <string.h>

#include "code_tables.h"
#include "codec.h"

namespace {

constexpr uint32_t window_size = 8192;
constexpr uint32_t slide_size = 4096;
constexpr uint32_t output_block_size = 4096;
constexpr uint32_t max_match_length = 518;    /* 519 is the end code */
constexpr uint32_t max_match_distance = 4096; /* 64 symbols << 6 low bits */
constexpr uint32_t short_match_reach = 256;   /* 64 symbols << 2 low bits */

/* A slide is due once fewer than end_code_length bytes lie ahead. */
constexpr uint32_t slide_threshold = window_size - end_code_length; /* 7673 */

/* Index entries hold stream offsets modulo 65536; links are addressed by
 * offset modulo the window size, which is unique within the window. */
constexpr uint32_t offset_mask = 0xFFFF;
constexpr uint32_t link_mask = window_size - 1;
constexpr int quad_hash_bits = 15;

struct bit_writer {
  byte_sink sink;
  void *sink_ctx;
  unsigned char block[output_block_size];
  uint32_t block_length;
  uint64_t bit_buf;   /* pending bits, the next to store in bit 0 */
  uint32_t bit_count; /* 0 to 7 between tokens */
  int sink_failed;
};

struct match_window {
  byte_source source;
  void *source_ctx;
  unsigned char window[window_size];
  uint32_t position;
  uint32_t fill;
  int end_of_input;
  /* What the last source block held beyond the window's room: taken
   * before the source is called again, so that a source with larger
   * blocks loses nothing and yields the same window contents. */
  const unsigned char *held_back;
  uint32_t held_back_length;
};

/* Chains of earlier positions. pair_head[v] is the latest position whose
 * two bytes read v, quad_head[h] the latest whose four bytes hash to h;
 * the links give, for each position in the window, the previous one of
 * the same kind. Every position with its 2 (or 4) bytes in the window is
 * entered, ahead of the encoding position too, in stream order. */
struct match_index {
  uint16_t pair_head[1 << 16];
  uint16_t quad_head[1 << quad_hash_bits];
  uint16_t pair_link[window_size];
  uint16_t quad_link[window_size];
  uint32_t base;          /* stream offset of window[0], modulo 2^32 */
  uint32_t pairs_entered; /* window index of the next position to enter */
  uint32_t quads_entered;
};

inline uint32_t load16(const unsigned char *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t load32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t load64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t quad_hash(uint32_t quad) { return (quad * 2654435761u) >> (32 - quad_hash_bits); }

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool little_endian = true;
/* Index of the first differing byte of two 8-byte loads that differ. */
inline uint32_t first_difference(uint64_t x) {
  return static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
}
#elif defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool little_endian = false;
inline uint32_t first_difference(uint64_t x) {
  return static_cast<uint32_t>(__builtin_clzll(x)) >> 3;
}
#else
constexpr bool little_endian = false;
inline uint32_t first_difference(uint64_t x) {
  unsigned char a[8];
  memcpy(a, &x, sizeof a);
  uint32_t i = 0;
  while (a[i] == 0) i++;
  return i;
}
#endif

/* Appends the low `count` bits of `value`, least significant first. At
 * most 30 bits are added per token, on top of at most 7 pending. */
inline void put_bits(bit_writer *writer, uint32_t value, uint32_t count) {
  writer->bit_buf |= static_cast<uint64_t>(value) << writer->bit_count;
  writer->bit_count += count;
}

/* Moves the whole bytes of the buffer into the block one at a time. A
 * full block goes to the sink once, taken or not. */
void store_bytes(bit_writer *writer) {
  for (uint32_t whole = writer->bit_count >> 3; whole > 0; whole--) {
    writer->block[writer->block_length++] = static_cast<unsigned char>(writer->bit_buf);
    writer->bit_buf >>= 8;
    writer->bit_count -= 8;
    if (writer->block_length == output_block_size) {
      if (writer->sink(writer->sink_ctx, writer->block, output_block_size) != 0) {
        writer->sink_failed = 1;
      }
      writer->block_length = 0;
    }
  }
}

/* Moves the whole bytes of the buffer into the block, all at once while
 * the block cannot fill. Called after every token, so a block is handed
 * over during the token that fills it, before any further call of the
 * source. */
inline void flush_bytes(bit_writer *writer) {
  if (little_endian && writer->block_length + 8 <= output_block_size) {
    const uint32_t whole = writer->bit_count >> 3; /* at most 4 */
    memcpy(writer->block + writer->block_length, &writer->bit_buf, 8);
    writer->block_length += whole;
    writer->bit_buf >>= 8 * whole;
    writer->bit_count &= 7;
  } else {
    store_bytes(writer);
  }
}

/* Enters every position whose bytes have all arrived into the chains:
 * into the pair chains once its next byte is in, into the quad chains
 * once its next three are. */
void index_window(match_index *index, const match_window *input) {
  const unsigned char *window = input->window;
  const uint32_t fill = input->fill;
  uint32_t p = index->quads_entered;
  /* The pair chains run at most 2 ahead; from there on, both at once. */
  for (; p < index->pairs_entered && p + 3 < fill; p++) {
    const uint32_t at = index->base + p;
    const uint32_t h = quad_hash(load32(window + p));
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
      const uint32_t h = quad_hash(load32(bytes));
      const uint32_t pair = load16(bytes);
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
    const uint32_t pair = load16(window + p);
    index->pair_link[at & link_mask] = index->pair_head[pair];
    index->pair_head[pair] = static_cast<uint16_t>(at);
  }
  if (p > index->pairs_entered) index->pairs_entered = p;
}

/* Slides when the position is close to the end of a full window, then
 * tops the window up until it is full or the input has ended, and enters
 * the new positions into the index. */
void refill_window(match_window *input, match_index *index) {
  if (input->end_of_input) return;
  if (input->position > slide_threshold) {
    memmove(input->window, input->window + slide_size, window_size - slide_size);
    input->position -= slide_size;
    input->fill -= slide_size;
    index->base += slide_size;
    index->pairs_entered -= slide_size;
    index->quads_entered -= slide_size;
  }
  while (input->fill <= window_size - 1) {
    if (input->held_back_length == 0) {
      const unsigned char *block = nullptr;
      uint32_t count = input->source(input->source_ctx, &block);
      if (count == 0) {
        input->end_of_input = 1;
        break;
      }
      input->held_back = block;
      input->held_back_length = count;
    }
    uint32_t room = window_size - input->fill;
    uint32_t taken = input->held_back_length < room ? input->held_back_length : room;
    memcpy(input->window + input->fill, input->held_back, taken);
    input->fill += taken;
    input->held_back += taken;
    input->held_back_length -= taken;
  }
  index_window(index, input);
}

struct match {
  uint32_t length;
  uint32_t distance;
};

/* How many bytes from window[from] equal those from window[position], up
 * to `most` (position + most never passes the fill). Eight at a time while
 * the loads stay inside the window array. */
inline uint32_t match_length(const unsigned char *window, uint32_t from, uint32_t position,
                             uint32_t most) {
  uint32_t length = 0;
  while (length < most) {
    if (position + length + 8 <= window_size) {
      uint64_t x = load64(window + from + length) ^ load64(window + position + length);
      if (x != 0) {
        length += first_difference(x);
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

inline uint32_t load_field(const unsigned char *p, uint32_t) { return load32(p); }
inline uint64_t load_field(const unsigned char *p, uint64_t) { return load64(p); }

/* Follows a chain from `at` (distance `distance` from `from`) to the next
 * start, within the reach, whose bytes ending at byte L agree with the
 * position's, as many as a Field holds (a longer match agrees on all of
 * bytes 0..L): `tail` points at those bytes of the position, so that a
 * start's are at tail - distance. Returns its distance, or 0 when the
 * chain ends first. */
template <typename Field>
inline uint32_t next_agreeing(const uint16_t *links, uint32_t from, uint32_t at, uint32_t distance,
                              uint32_t reach, const unsigned char *tail) {
  const Field wanted = load_field(tail, Field());
  for (;;) {
    at = links[at & link_mask];
    const uint32_t next = (from - at) & offset_mask;
    if (next <= distance || next > reach) return 0;
    distance = next;
    if (load_field(tail - distance, Field()) == wanted) return distance;
  }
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
bool find_longer_by(const search &s, uint32_t offset, uint32_t distance, match *best) {
  const unsigned char *window = s.window;
  const uint32_t position = s.position;
  const uint32_t most = s.most;
  const uint32_t length = best->length;
  const uint32_t from = (s.here + offset) & offset_mask;
  const uint32_t group = load32(window + position + offset);
  const unsigned char *tail = window + position + length + 1 - sizeof(Field);
  for (;;) {
    distance = next_agreeing<Field>(s.links, from, (from - distance) & offset_mask, distance,
                                    s.reach, tail);
    if (distance == 0) return false;
    const uint32_t start = position - distance;
    const uint32_t quad = load32(window + start + offset);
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

inline bool find_longer(const search &s, uint32_t offset, uint32_t distance, match *best) {
  return best->length >= 7 ? find_longer_by<uint64_t>(s, offset, distance, best)
                           : find_longer_by<uint32_t>(s, offset, distance, best);
}

/*
 * The longest match at the position, nearest first on ties, among the
 * starts from position-1 down to the greater of 0 and position-4096: the
 * same choice as trying every start in that order and keeping only a
 * strictly longer match.
 *
 * Every match of 4 bytes or more starts on the quad chain of the position,
 * so the first one found there, nearest first, is the first best. A start
 * strictly longer than a best of length L agrees with it on bytes 0..L-1
 * and also on byte L, which the best does not. So it lies, farther than
 * the best, on the chain of every group of 4 bytes at offsets 0..L: the
 * walk goes on along one of them, looking closer only at starts that agree
 * on the bytes up to byte L. The chain of the group ending at byte L is the
 * most selective and is taken when its nearest member already lies beyond
 * the best.
 * Otherwise a group inside the best is taken, since the best's own start
 * plus the group's offset is a member to go on from: of a few such groups,
 * the one whose next member is farthest back, the rarest as far as can be
 * seen cheaply. Any group with no member left within the reach rules out
 * a longer start at once.
 *
 * Only without a match of 4 bytes do 2- and 3-byte matches matter: the
 * nearest of each is on the pair chain.
 *
 * Chains hold positions modulo 65536, so a link may be stale: it then
 * points before the window or, wrapped around, anywhere. Genuine links
 * ascend in distance, so a link that does not, or that leaves the reach,
 * ends the walk. A stale link that lands in the reach leads to a position
 * of another chain; that only adds starts to look at, all within the
 * reach and in ascending order, and none of them can be longer than the
 * best (any longer start is on the genuine chain, which had ended).
 */
match longest_match(const match_window *input, const match_index *index) {
  const unsigned char *const window = input->window;
  const uint16_t *const links = index->quad_link;
  const uint32_t position = input->position;
  const uint32_t here = (index->base + position) & offset_mask;
  const uint32_t reach = position < max_match_distance ? position : max_match_distance;
  const uint32_t ahead = input->fill - position;
  const uint32_t most = ahead < max_match_length ? ahead : max_match_length;
  match best = {0, 0};

  if (most >= 4) {
    const uint32_t first = load32(window + position);
    uint32_t at = here;
    uint32_t distance = 0;
    for (;;) {
      const uint32_t last = distance;
      at = links[at & link_mask];
      distance = (here - at) & offset_mask;
      if (distance <= last || distance > reach) goto short_matches;
      const uint32_t quad = load32(window + position - distance);
      if (quad == first) break;
      if (quad_hash(quad) != quad_hash(first)) goto short_matches;
    }
    best.length = match_length(window, position - distance, position, most);
    best.distance = distance;

    const search s = {window, links, position, here, reach, most};
    while (best.length < most) {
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
        const uint32_t k = span < 4 ? j : (span * j * 21846) >> 16; /* span * j / 3 */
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

short_matches:
  /* No match of 4 bytes: the nearest pair, unless a 3-byte match exists. */
  {
    const uint32_t pair = load16(window + position);
    uint32_t at = here;
    uint32_t distance = 0;
    for (;;) {
      const uint32_t last = distance;
      at = index->pair_link[at & link_mask];
      distance = (here - at) & offset_mask;
      if (distance <= last || distance > reach) return best;
      const uint32_t start = position - distance;
      if (load16(window + start) != pair) return best;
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
  }
}

/* A match's flag, length code and extra bits, as one field per length. */
struct length_field {
  uint16_t bits;
  uint8_t count;
};

/* The length symbol: the one with the largest base not above `length`. */
int length_symbol(uint32_t length) {
  int symbol = 0;
  int best_base = -1;
  for (int s = 0; s < 16; s++) {
    if (length_base[s] <= static_cast<int>(length) && length_base[s] > best_base) {
      symbol = s;
      best_base = length_base[s];
    }
  }
  return symbol;
}

void build_length_fields(length_field *fields, const code_entry *length_codes) {
  for (uint32_t length = 2; length <= max_match_length; length++) {
    int symbol = length_symbol(length);
    const code_entry &code = length_codes[symbol];
    uint32_t extra = length - static_cast<uint32_t>(length_base[symbol]);
    fields[length].bits = static_cast<uint16_t>(1u | static_cast<uint32_t>(code.bits) << 1 |
                                                extra << (1 + code.length));
    fields[length].count = static_cast<uint8_t>(1 + code.length + length_extra[symbol]);
  }
}

}  // namespace

extern "C" int implode(byte_source source, void *source_ctx, byte_sink sink, void *sink_ctx) {
  bit_writer writer;
  match_window input;
  match_index index;
  memset(&writer, 0, sizeof writer);
  memset(&input, 0, sizeof input);
  memset(&index, 0, sizeof index);
  writer.sink = sink;
  writer.sink_ctx = sink_ctx;
  input.source = source;
  input.source_ctx = source_ctx;

  code_entry length_codes[16];
  code_entry distance_codes[64];
  build_code_entries(length_codes, length_code_lengths, sizeof length_code_lengths, 16);
  build_code_entries(distance_codes, distance_code_lengths, sizeof distance_code_lengths, 64);
  length_field length_fields[max_match_length + 1];
  build_length_fields(length_fields, length_codes);

  put_bits(&writer, 0, 8); /* literal flag: plain literals */
  put_bits(&writer, 6, 8); /* dictionary size: 4096-byte reach */
  flush_bytes(&writer);

  refill_window(&input, &index);
  while (input.position < input.fill) {
    if (input.fill - input.position <= max_match_length && !input.end_of_input) {
      refill_window(&input, &index);
    }
    match best = {0, 0};
    if (input.fill - input.position >= 2) best = longest_match(&input, &index);

    if (best.length >= 3 || (best.length == 2 && best.distance <= short_match_reach)) {
      const length_field &field = length_fields[best.length];
      put_bits(&writer, field.bits, field.count);
      uint32_t d = best.distance - 1;
      uint32_t low_bits = best.length == 2 ? 2 : 6;
      const code_entry &code = distance_codes[d >> low_bits];
      put_bits(&writer, code.bits | (d & ((1u << low_bits) - 1)) << code.length,
               code.length + low_bits);
      input.position += best.length;
    } else {
      put_bits(&writer, static_cast<uint32_t>(input.window[input.position]) << 1, 9);
      input.position++;
    }
    flush_bytes(&writer);
    if (writer.sink_failed) return 2;
  }

  /* End code: a match of length 519, symbol 15 with 8 extra bits of ones. */
  put_bits(&writer, 1, 1);
  put_bits(&writer, length_codes[15].bits, length_codes[15].length);
  put_bits(&writer, 255, 8);
  flush_bytes(&writer);
  if (writer.bit_count > 0) {
    writer.block[writer.block_length++] = static_cast<unsigned char>(writer.bit_buf);
  }
  if (writer.block_length > 0 &&
      writer.sink(writer.sink_ctx, writer.block, writer.block_length) != 0) {
    writer.sink_failed = 1;
  }
  return writer.sink_failed ? 2 : 0;
}
