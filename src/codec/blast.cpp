/*
 * blast.cpp - the implode stream decompressor.
 *
 * Stream layout: a literal-flag byte (0: literals are plain bytes, 1: they
 * are in the literal code), a dictionary-size byte (4..6: the number of low
 * distance bits of matches longer than 2), then tokens packed least
 * significant bit first. A token is flag 0 and a literal, or flag 1, a
 * length symbol with extra bits, a distance symbol and its low bits. Length
 * 519 is the end code.
 *
 * The source is asked for a new block only when the current one is used up
 * and another bit is needed, never after the block with the end code: the
 * conversion layer counts what lies beyond the last block pulled. Bytes of
 * the current block may be taken into the bit buffer early, since that is
 * invisible from outside; a source call never is.
 *
 * Decoding runs in two modes over one 64-bit bit buffer:
 *  - the fast loop, while at least 8 bytes are left in the block (one
 *    refill then holds 56 bits, more than the longest token, 30) and no
 *    token can reach the end of the output window; codes are looked up in
 *    tables indexed by the next bits, matches copied in 8 or 16-byte pieces;
 *  - one careful token at a time otherwise, which pulls input a byte at a
 *    time and accepts a table lookup only when the code found fits in the
 *    bits actually held. The codes are complete and prefix-free, so such a
 *    code is the one the bits begin with whatever follows them; when it
 *    does not fit, the bits held begin no code, and exactly then one more
 *    byte is needed.
 *
 * Output collects in a 16384-byte window, four times the farthest distance
 * (4096), which goes to the sink each time it fills and once at the end.
 * The last 4096 bytes of each full window are kept just before it, so a
 * match always copies from one contiguous stretch; a few spare bytes after
 * the window take the overrun of the piecewise copies.
 *
 * Stack use of one call: about 38 KB (the 16 KB literal table, 20.5 KB of
 * output buffer, under 1 KB of other tables, and 1 KB for building them).
 */
#include <string.h>

#include "codec.h"
#include "code_tables.h"

namespace {

constexpr uint32_t window_size = 16384;
constexpr uint32_t history_size = 4096; /* the farthest distance */
constexpr uint32_t copy_overrun = 32;   /* room for the piecewise copies */

/* The longest match; a token never adds more to the window. */
constexpr uint32_t longest_match = 518;

/* Lookup table sizes: index bits = the longest code of each code. */
constexpr int literal_index_bits = 13;
constexpr int length_index_bits = 7;
constexpr int distance_index_bits = 8;

/* Table entries: the symbol in the low byte, the code length above. */
using entry = uint16_t;
constexpr int entry_length_shift = 8;

/* Results of one step beside the blast_status values. */
constexpr int keep_going = 100;

struct blast_state {
  byte_source source;
  void *source_ctx;
  const unsigned char *in;     /* next input byte not yet in bit_buf */
  const unsigned char *in_end; /* end of the current block */
  uint64_t bit_buf;            /* pending bits, next in bit 0 */
  uint32_t bit_count;          /* valid bits in bit_buf, 0..63 */
  byte_sink sink;
  void *sink_ctx;
  unsigned char *window; /* the output window, history_size into buffer */
  uint32_t next;         /* where the next output byte goes; unflushed bytes */
  bool first;            /* true until the window has been handed over once */
  int literal_flag;
  uint32_t dictionary;
  entry literal_table[1 << literal_index_bits];
  entry length_table[1 << length_index_bits];
  entry distance_table[1 << distance_index_bits];
  unsigned char buffer[history_size + window_size + copy_overrun];
};

/* Fills `table`, indexed by the next `index_bits` stream bits, from a
 * compact code-length list: each code's bits in sending order, with every
 * possible continuation. */
void build_lookup(entry *table, int index_bits, const uint8_t *list,
                  uint32_t list_length, int symbol_count) {
  code_entry codes[256];
  build_code_entries(codes, list, list_length, symbol_count);
  const uint32_t size = uint32_t{1} << index_bits;
  for (int s = 0; s < symbol_count; s++) {
    const uint32_t length = codes[s].length;
    if (length == 0) continue;
    const entry e = static_cast<entry>(s | (length << entry_length_shift));
    for (uint32_t i = codes[s].bits; i < size; i += uint32_t{1} << length) table[i] = e;
  }
}

/* Eight input bytes as one number, the first in the low byte. */
inline uint64_t load_le64(const unsigned char *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
#else
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
#endif
}

inline uint32_t low_bits(uint64_t v, uint32_t n) {
  return static_cast<uint32_t>(v & ((uint64_t{1} << n) - 1));
}

/*
 * Appends `length` bytes copied from `distance` back, with the byte-by-byte
 * meaning (a distance below the length repeats the last `distance` bytes).
 * Writes up to 15 bytes beyond the copy's end; reads only written bytes.
 */
inline void copy_match(unsigned char *to, uint32_t distance, uint32_t length) {
  const unsigned char *from = to - distance;
  unsigned char *const end = to + length;
  if (distance >= 16) {
    do {
      memcpy(to, from, 16);
      to += 16;
      from += 16;
    } while (to < end);
    return;
  }
  if (distance == 1) {
    memset(to, *from, length);
    return;
  }
  if (distance < 8) {
    /* Lay down 8 bytes of the pattern, then copy from a multiple of the
     * distance that is at least 8 back: the output repeats with it too. */
    for (int i = 0; i < 8; i++) to[i] = from[i];
    to += 8;
    from = to - (8 + distance - 1) / distance * distance;
    if (to >= end) return;
  }
  do {
    memcpy(to, from, 8);
    to += 8;
    from += 8;
  } while (to < end);
}

/* Hands the full window to the sink and keeps its tail as history; false
 * when the sink failed. */
bool hand_over_window(blast_state *s) {
  if (s->sink(s->sink_ctx, s->window, window_size) != 0) return false;
  memcpy(s->buffer, s->window + window_size - history_size, history_size);
  s->next = 0;
  s->first = false;
  return true;
}

/* ---- the careful path: input exactly as the bit-by-bit decoder takes it */

/* Moves bytes of the current block into bit_buf; never calls the source. */
inline void fill_from_block(blast_state *s) {
  while (s->bit_count < 56 && s->in < s->in_end) {
    s->bit_buf |= static_cast<uint64_t>(*s->in++) << s->bit_count;
    s->bit_count += 8;
  }
}

/* One more byte, from the next block when this one is used up; false when
 * the source says the input has ended. */
bool pull_byte(blast_state *s) {
  if (s->in == s->in_end) {
    const unsigned char *block = nullptr;
    uint32_t n = s->source(s->source_ctx, &block);
    if (n == 0) return false;
    s->in = block;
    s->in_end = block + n;
  }
  s->bit_buf |= static_cast<uint64_t>(*s->in++) << s->bit_count;
  s->bit_count += 8;
  return true;
}

/* Makes `need` (0..16) bits available; false when the input ran out. */
bool need_bits(blast_state *s, uint32_t need) {
  fill_from_block(s);
  while (s->bit_count < need)
    if (!pull_byte(s)) return false;
  return true;
}

inline uint32_t take_bits(blast_state *s, uint32_t n) {
  uint32_t v = low_bits(s->bit_buf, n);
  s->bit_buf >>= n;
  s->bit_count -= n;
  return v;
}

/* The next symbol of a code, or -1 when the input ran out. The bits above
 * bit_count are 0, so a lookup past them is sound when the code found is
 * no longer than the bits held. */
int decode_symbol(blast_state *s, const entry *table, int index_bits) {
  for (;;) {
    fill_from_block(s);
    entry e = table[low_bits(s->bit_buf, static_cast<uint32_t>(index_bits))];
    uint32_t length = e >> entry_length_shift;
    if (length <= s->bit_count) {
      take_bits(s, length);
      return e & 0xff;
    }
    if (!pull_byte(s)) return -1;
  }
}

/* Appends one literal; hands the window over when it fills. */
int put_literal(blast_state *s, uint32_t value) {
  s->window[s->next++] = static_cast<unsigned char>(value);
  if (s->next == window_size && !hand_over_window(s)) return BLAST_SINK_FAILED;
  return keep_going;
}

/* Copies a checked match in runs up to the window's end. */
int put_match(blast_state *s, uint32_t length, uint32_t distance) {
  do {
    uint32_t run = window_size - s->next;
    if (run > length) run = length;
    copy_match(s->window + s->next, distance, run);
    s->next += run;
    length -= run;
    if (s->next == window_size && !hand_over_window(s)) return BLAST_SINK_FAILED;
  } while (length > 0);
  return keep_going;
}

/* One token, reading field by field. */
int careful_token(blast_state *s) {
  if (!need_bits(s, 1)) return BLAST_OUT_OF_INPUT;
  if (take_bits(s, 1) == 0) {
    uint32_t value;
    if (s->literal_flag) {
      int symbol = decode_symbol(s, s->literal_table, literal_index_bits);
      if (symbol < 0) return BLAST_OUT_OF_INPUT;
      value = static_cast<uint32_t>(symbol);
    } else {
      if (!need_bits(s, 8)) return BLAST_OUT_OF_INPUT;
      value = take_bits(s, 8);
    }
    return put_literal(s, value);
  }

  int symbol = decode_symbol(s, s->length_table, length_index_bits);
  if (symbol < 0) return BLAST_OUT_OF_INPUT;
  uint32_t extra = static_cast<uint32_t>(length_extra[symbol]);
  if (!need_bits(s, extra)) return BLAST_OUT_OF_INPUT;
  uint32_t length = static_cast<uint32_t>(length_base[symbol]) + take_bits(s, extra);
  if (length == end_code_length) return BLAST_OK;

  uint32_t low = length == 2 ? 2 : s->dictionary;
  int distance_symbol = decode_symbol(s, s->distance_table, distance_index_bits);
  if (distance_symbol < 0) return BLAST_OUT_OF_INPUT;
  if (!need_bits(s, low)) return BLAST_OUT_OF_INPUT;
  uint32_t distance = (static_cast<uint32_t>(distance_symbol) << low) + take_bits(s, low) + 1;
  if (s->first && distance > s->next) return BLAST_DISTANCE_TOO_FAR;
  return put_match(s, length, distance);
}

/* ---- the fast loop */

/*
 * Decodes tokens while the block holds at least 8 more bytes and the
 * window has room for the longest match. Returns keep_going when one of
 * those runs out, or the final status. Bits above bit_count may hold the
 * next input bits here; they are cleared on the way out.
 */
int fast_tokens(blast_state *s) {
  const unsigned char *in = s->in;
  const unsigned char *const in_end = s->in_end;
  uint64_t bit_buf = s->bit_buf;
  uint32_t bit_count = s->bit_count;
  unsigned char *const window = s->window;
  uint32_t next = s->next;
  const entry *const literal_table = s->literal_table;
  const entry *const length_table = s->length_table;
  const entry *const distance_table = s->distance_table;
  const bool coded_literals = s->literal_flag != 0;
  const uint32_t dictionary = s->dictionary;
  int status = keep_going;

  while (in_end - in >= 8 && next <= window_size - 1 - longest_match) {
    /* Refill to 56..63 bits; the bytes taken whole are passed over. */
    bit_buf |= load_le64(in) << bit_count;
    in += (63 - bit_count) >> 3;
    bit_count |= 56;

    if ((bit_buf & 1) == 0) {
      if (coded_literals) {
        entry e = literal_table[(bit_buf >> 1) & ((1u << literal_index_bits) - 1)];
        uint32_t n = 1 + (e >> entry_length_shift);
        window[next++] = static_cast<unsigned char>(e);
        bit_buf >>= n;
        bit_count -= n;
      } else {
        window[next++] = static_cast<unsigned char>(bit_buf >> 1);
        bit_buf >>= 9;
        bit_count -= 9;
      }
      continue;
    }

    entry e = length_table[(bit_buf >> 1) & ((1u << length_index_bits) - 1)];
    uint32_t n = 1 + (e >> entry_length_shift);
    uint32_t symbol = e & 0xff;
    bit_buf >>= n;
    bit_count -= n;
    uint32_t extra = static_cast<uint32_t>(length_extra[symbol]);
    uint32_t length = static_cast<uint32_t>(length_base[symbol]) + low_bits(bit_buf, extra);
    bit_buf >>= extra;
    bit_count -= extra;
    if (length == end_code_length) {
      status = BLAST_OK;
      break;
    }

    uint32_t low = length == 2 ? 2 : dictionary;
    e = distance_table[bit_buf & ((1u << distance_index_bits) - 1)];
    n = e >> entry_length_shift;
    uint32_t distance = ((static_cast<uint32_t>(e) & 0xff) << low) + low_bits(bit_buf >> n, low) + 1;
    n += low;
    bit_buf >>= n;
    bit_count -= n;
    if (distance > next && s->first) {
      status = BLAST_DISTANCE_TOO_FAR;
      break;
    }
    copy_match(window + next, distance, length);
    next += length;
  }

  s->in = in;
  s->bit_buf = bit_buf & ((uint64_t{1} << bit_count) - 1);
  s->bit_count = bit_count;
  s->next = next;
  return status;
}

int decode_stream(blast_state *s) {
  if (!need_bits(s, 8)) return BLAST_OUT_OF_INPUT;
  s->literal_flag = static_cast<int>(take_bits(s, 8));
  if (s->literal_flag > 1) return BLAST_BAD_LITERAL_FLAG;
  if (!need_bits(s, 8)) return BLAST_OUT_OF_INPUT;
  s->dictionary = take_bits(s, 8);
  if (s->dictionary < 4 || s->dictionary > 6) return BLAST_BAD_DICTIONARY_SIZE;

  if (s->literal_flag)
    build_lookup(s->literal_table, literal_index_bits, literal_code_lengths,
                 sizeof literal_code_lengths, 256);
  build_lookup(s->length_table, length_index_bits, length_code_lengths,
               sizeof length_code_lengths, 16);
  build_lookup(s->distance_table, distance_index_bits, distance_code_lengths,
               sizeof distance_code_lengths, 64);

  for (;;) {
    int status = fast_tokens(s);
    if (status != keep_going) return status;
    status = careful_token(s);
    if (status != keep_going) return status;
  }
}

}  // namespace

extern "C" int blast(byte_source source, void *source_ctx, byte_sink sink,
                     void *sink_ctx) {
  blast_state s;
  s.source = source;
  s.source_ctx = source_ctx;
  s.in = nullptr;
  s.in_end = nullptr;
  s.bit_buf = 0;
  s.bit_count = 0;
  s.sink = sink;
  s.sink_ctx = sink_ctx;
  s.window = s.buffer + history_size;
  s.next = 0;
  s.first = true;
  s.literal_flag = 0;
  s.dictionary = 0;

  int status = decode_stream(&s);

  /* Whatever was produced still goes out, unless the sink already failed. */
  if (status != BLAST_SINK_FAILED && s.next > 0) {
    if (sink(sink_ctx, s.window, s.next) != 0 && status == BLAST_OK)
      status = BLAST_SINK_FAILED;
  }
  return status;
}
