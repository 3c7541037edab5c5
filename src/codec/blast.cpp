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
 * the current block may be moved into the bit buffer early, since nothing
 * outside can tell; a source call it can.
 *
 * Decoding runs in two modes over one 64-bit bit buffer:
 *  - the fast loop, while at least 8 bytes are left in the block (a refill
 *    then holds 56 bits, more than the longest token, 30) and the output
 *    window is not full. Two chained lookups give a token's size, the
 *    chain from one token to the next: its head (a literal, or a length)
 *    and then its distance code. Every literal and every length up to 71
 *    takes them, so no token of ordinary data leaves the loop's one path;
 *    lengths from 72 go code by code. Copies go in 16-byte steps, 64 bytes
 *    without a test, a literal as a copy from a row of byte values
 *    (chosen without a branch), distances below 16 in 8-byte pieces, and
 *    plain literals five in a row at once. What costs most here is a
 *    mispredicted branch, then the instructions on the chain;
 *  - one careful token at a time otherwise, pulling input a byte at a time.
 *    A lookup counts only when the code found fits in the bits actually
 *    held: the codes are complete and prefix-free, so such a code is the
 *    one the bits begin with, whatever follows them; when it does not fit,
 *    the bits held begin no code, and exactly then one more byte is needed.
 *
 * Output collects in a 16384-byte window, four times the farthest distance
 * (4096), which goes to the sink each time it fills and once at the end.
 * The last 4096 bytes of each full window are kept just before it, so a
 * match always copies from one contiguous stretch. The fast loop may let
 * its last match run past the window's end into spare bytes after it; the
 * window is handed over right after that token, before any more input is
 * pulled, which is the moment the byte-at-a-time decoder hands it over, and
 * the excess then moves to the window's start. The spare bytes also take
 * the overrun of the piecewise copies.
 *
 * Stack use of one call: about 71 KB, nearly all in blast's own frame: the
 * 28 KB fast-loop tables (8 KB of head steps, 16 KB of the heads' lengths
 * and literals, 3 KB of distance codes and 768 bytes of their sizes), the
 * 16 KB literal table, 3 KB of length and
 * distance tables for the careful path, the 21 KB output buffer with its
 * row of byte values, and 2 KB of code entries while the tables are built;
 * the functions it calls add well under 1 KB, besides the callbacks' own.
 */
#include <string.h>

#include "code_tables.h"
#include "codec.h"
#include "implode_format.h"
#include "unaligned.h"

namespace {

/* What the sink is handed at a time: four times the history, so that
 * moving the history down is rare. */
constexpr uint32_t output_window_size = 16384;
constexpr uint32_t history_size = max_match_distance;
static_assert(output_window_size >= history_size, "the history is the end of a full window");

/* Copies go in pieces of up to 32 bytes (copy_match) or in 16-byte steps
 * of which the first 64 bytes' go without a test (copy_far), and may
 * write beyond their end up to a piece less one, or the rest of those
 * 64 bytes. */
constexpr uint32_t widest_copy_step = 32;
constexpr uint32_t far_copy_unrolled = 64;
constexpr uint32_t copy_overrun = far_copy_unrolled;
static_assert(copy_overrun >= widest_copy_step - 1 && copy_overrun >= far_copy_unrolled - 1,
              "the spare bytes take a copy's overrun");
/* Byte values 0..255 and then 64 more: a literal's unrolled steps read
 * them. */
constexpr uint32_t byte_row = literal_symbols + far_copy_unrolled;
constexpr uint32_t window_offset = byte_row + history_size; /* in the buffer */

/*
 * Lookup tables, indexed by the next stream bits.
 *
 * Literal entries: the byte value in bits 0-7, the code length in 8-11.
 *
 * Field entries decode a code followed by a number of plain bits, which
 * together give a match length or a distance: bits 0-7 hold the bits of
 * both, 8-11 the code length, 12-19 the mask of the number, 20-31 the value
 * that the number is added to. The length table also decodes the token's
 * flag bit, as the first bit of a longer code; entries whose flag is 0 are
 * left at 0. There are two distance tables, one after the other: 2 low
 * bits after matches of length 2, dictionary-size low bits after longer
 * ones. Only length symbol 1 stands for length 2, and it is the only one
 * with base 2, so the fast loop picks the table from the length entry
 * alone, without a branch and without waiting for the extra bits.
 */
constexpr int literal_index_bits = 13; /* longest literal code */
constexpr int field_index_bits = 8;    /* flag + longest length code; longest distance code */
static_assert(literal_index_bits >= max_literal_code_bits, "one lookup finds any literal");
static_assert(field_index_bits >= 1 + max_length_code_bits &&
                  field_index_bits >= max_distance_code_bits,
              "one lookup finds any length or distance code");
/* A field entry's parts: code and number bits in 8 bits, the number's
 * mask in 8, the base in 12. */
static_assert(1 + max_length_code_bits + max_length_extra_bits <= 0xff &&
                  max_distance_code_bits + max_dictionary_bits <= 0xff,
              "a field's bits fit bits 0-7");
static_assert(max_length_extra_bits <= 8 && max_dictionary_bits <= 8, "its mask fits bits 12-19");
static_assert(length_base[length_symbols - 1] < 4096 &&
                  max_match_distance - (1u << max_dictionary_bits) + 1 < 4096,
              "its base fits bits 20-31");

constexpr uint32_t index_mask(int bits) { return (uint32_t{1} << bits) - 1; }

/*
 * The fast loop's tables, read with the next bits of the stream.
 *
 * A token's size comes from two chained lookups: the head entry's step
 * (read with 12 bits: the token's flag, its length code and extra bits, or
 * its literal) gives the bits of the head and which distance table
 * follows; the distance step, a byte read with the 8 bits after the head,
 * gives the bits of the distance code and its low bits, 0 for a literal.
 * The two lookups and their shifts are the chain from one token to the
 * next. Every head of up to 12 bits takes it, every literal and length up
 * to 71: of the records' tokens all but a few hundredths of a percent,
 * where a single 14-bit table of sizes knew only 91% and sent the rest
 * down a branch taken at random. The rest of the token waits off the
 * chain: the head entry's length and literal byte, and the distance
 * entry's distance less its low bits.
 *
 * A head step of 0 leaves the token to the field tables: lengths from 72
 * (the end code among them), and literal codes longer than the head
 * index.
 */
constexpr int head_index_bits = 12;
static_assert(head_index_bits >= 1 + max_length_code_bits, "every length code fits the head index");
static_assert(head_index_bits <= 14, "the lengths a head decodes (at most 135) fit a byte");

/* A head step: bits 0-5 the head's size, bits 8-9 its distance table,
 * which are then also where the table's row begins. */
constexpr uint32_t step_distance_shift = 8;
static_assert(step_distance_shift == field_index_bits, "a step's table bits are its row offset");

/* What a head decodes to, beside its step (kept in a table of its own, so
 * that the chain's load takes its address straight from the index). */
struct head_entry {
  uint8_t length;  /* 1 for a literal */
  uint8_t literal; /* a literal's byte, its place in the row of byte values */
  /* Unused: with 2-byte entries the records decoded 2 to 3% slower (timed
   * in pairs), though nothing else changed. */
  uint16_t unused;
};

struct distance_entry {
  uint8_t code_length;
  uint8_t low_mask;
  uint16_t base; /* the distance less its low bits; for a literal, one
                    that takes the plain copy */
};

/* A literal's distance entries say this: far enough for the plain copy. */
constexpr uint16_t literal_distance = 64;

/* The distance tables: after a length of 2, after a longer one, for a
 * literal. */
constexpr uint32_t short_distances = 0, long_distances = 1, literal_distances = 2;
constexpr uint32_t distance_tables_size = 3 << field_index_bits;

/* A refill leaves 56 to 63 bits in the buffer (see refill). */
constexpr uint32_t refilled_bits = 56;

/* Tokens of the tables are decoded from the bits held before their own
 * refill, at least 56 - 30 (see fast_tokens): the heads whose longest
 * token fits. Of the lengths, those up to 71; longer ones, rare but in
 * runs, go field by field. */
constexpr uint32_t longest_table_token = refilled_bits - max_token_bits;
constexpr uint32_t longest_table_head =
    longest_table_token - max_distance_code_bits - max_dictionary_bits;
static_assert(longest_table_head >= head_index_bits, "every head of the head index fits");
static_assert(longest_table_token < 64, "a head's size fits bits 0-5");
static_assert(literal_distance >= 16, "a literal takes the plain copy");

inline uint32_t code_bits(uint32_t e) { return (e >> 8) & 15; }
inline uint32_t field_bits(uint32_t e) { return e & 0xff; }
inline uint32_t field_base(uint32_t e) { return e >> 20; }
inline uint32_t field_value(uint32_t e, uint64_t bits) {
  return field_base(e) + (static_cast<uint32_t>(bits >> code_bits(e)) & ((e >> 12) & 0xff));
}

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
  unsigned char *window; /* the output window, window_offset into buffer */
  uint32_t next;         /* where the next output byte goes; unflushed bytes */
  bool first;            /* true until the window has been handed over once */
  bool coded_literals;   /* the literal flag */
  uint16_t literal_table[1 << literal_index_bits];
  uint32_t length_table[1 << field_index_bits];
  /* after a match of length 2, then after a longer one */
  uint32_t distance_tables[2 << field_index_bits];
  uint8_t distance_steps[distance_tables_size];
  uint16_t head_steps[1 << head_index_bits]; /* 0: left to the field tables */
  head_entry heads[1 << head_index_bits];
  distance_entry distances[distance_tables_size];
  /* The row of byte values (i at i, where literals copy from), then the
   * history, the window and the spare bytes after it. */
  unsigned char
      buffer[byte_row + history_size + output_window_size + max_match_length + copy_overrun];
};

/* ---- building the tables from the constant code lists */

/* Sets every entry whose index begins with the `length` bits `bits`. */
template <typename T>
void fill_code(T *table, int index_bits, uint32_t bits, uint32_t length, T e) {
  if (length == 0) return; /* a symbol without a code */
  for (uint32_t i = bits; i <= index_mask(index_bits); i += uint32_t{1} << length) table[i] = e;
}

void build_literal_table(uint16_t *table, const code_entry *codes) {
  for (uint32_t s = 0; s < literal_symbols; s++)
    fill_code(table, literal_index_bits, codes[s].bits, codes[s].length,
              static_cast<uint16_t>(s | uint32_t{codes[s].length} << 8));
}

uint32_t field_entry(uint32_t code_length, uint32_t number_bits, uint32_t base) {
  return (code_length + number_bits) | code_length << 8 |
         index_mask(static_cast<int>(number_bits)) << 12 | base << 20;
}

void build_length_table(uint32_t *table) {
  code_entry codes[length_symbols];
  build_code_entries(codes, length_code_lengths, sizeof length_code_lengths, length_symbols);
  for (uint32_t i = 0; i <= index_mask(field_index_bits); i++) table[i] = 0;
  for (int s = 0; s < length_symbols; s++) {
    /* Flag bit 1, then the code. */
    const uint32_t length = codes[s].length + 1u;
    fill_code(table, field_index_bits, 1u | uint32_t{codes[s].bits} << 1, length,
              field_entry(length, static_cast<uint32_t>(length_extra[s]),
                          static_cast<uint32_t>(length_base[s])));
  }
}

void build_distance_table(uint32_t *table, uint32_t low_bits) {
  code_entry codes[distance_symbols];
  build_code_entries(codes, distance_code_lengths, sizeof distance_code_lengths, distance_symbols);
  for (uint32_t s = 0; s < distance_symbols; s++)
    fill_code(table, field_index_bits, codes[s].bits, codes[s].length,
              field_entry(codes[s].length, low_bits, (s << low_bits) + 1));
}

/*
 * The fast loop's tables, from the same code lists. Each is filled code by
 * code, so that building costs about one store an entry: a call on a small
 * file spends little on it. `literals` holds the literal code's entries
 * when literals are coded.
 */
void build_token_tables(blast_state *s, const code_entry *literals, uint32_t dictionary) {
  code_entry lengths[length_symbols], distances[distance_symbols];
  build_code_entries(lengths, length_code_lengths, sizeof length_code_lengths, length_symbols);
  build_code_entries(distances, distance_code_lengths, sizeof distance_code_lengths,
                     distance_symbols);

  uint16_t *const steps = s->head_steps;
  head_entry *const heads = s->heads;
  memset(steps, 0, sizeof s->head_steps);
  memset(heads, 0, sizeof s->heads);
  constexpr uint32_t literal_step = literal_distances << step_distance_shift;
  if (literals == nullptr) {
    for (uint32_t i = 0; i < (1u << head_index_bits); i += 2) {
      steps[i] = static_cast<uint16_t>(literal_step | plain_literal_bits);
      heads[i] = head_entry{1, static_cast<uint8_t>(i >> 1), 0};
    }
  } else {
    for (uint32_t c = 0; c < literal_symbols; c++) {
      const uint32_t size = 1u + literals[c].length;
      if (literals[c].length == 0 || size > head_index_bits) continue;
      const uint32_t code = uint32_t{literals[c].bits} << 1;
      fill_code(steps, head_index_bits, code, size, static_cast<uint16_t>(literal_step | size));
      fill_code(heads, head_index_bits, code, size, head_entry{1, static_cast<uint8_t>(c), 0});
    }
  }
  for (uint32_t c = 0; c < length_symbols; c++) {
    const uint32_t at = 1u + lengths[c].length;
    const uint32_t extra = static_cast<uint8_t>(length_extra[c]);
    if (lengths[c].length == 0 || at + extra > head_index_bits) continue;
    const uint32_t table = length_base[c] == min_match_length ? short_distances : long_distances;
    for (uint32_t v = 0; v <= index_mask(static_cast<int>(extra)); v++) {
      const uint32_t code = 1u | uint32_t{lengths[c].bits} << 1 | v << at;
      fill_code(steps, head_index_bits, code, at + extra,
                static_cast<uint16_t>((at + extra) | table << step_distance_shift));
      fill_code(heads, head_index_bits, code, at + extra,
                head_entry{static_cast<uint8_t>(static_cast<uint32_t>(length_base[c]) + v), 0, 0});
    }
  }

  distance_entry *const d = s->distances;
  uint8_t *const dsteps = s->distance_steps;
  memset(d, 0, sizeof s->distances);
  memset(dsteps, 0, sizeof s->distance_steps);
  for (uint32_t i = 0; i < (1u << field_index_bits); i++)
    d[(literal_distances << field_index_bits) + i].base = literal_distance;
  for (uint32_t c = 0; c < distance_symbols; c++) {
    const uint32_t bits = distances[c].bits, length = distances[c].length;
    fill_code(
        d + (short_distances << field_index_bits), field_index_bits, bits, length,
        distance_entry{distances[c].length, static_cast<uint8_t>(index_mask(short_match_low_bits)),
                       static_cast<uint16_t>((c << short_match_low_bits) + 1)});
    fill_code(d + (long_distances << field_index_bits), field_index_bits, bits, length,
              distance_entry{distances[c].length,
                             static_cast<uint8_t>(index_mask(static_cast<int>(dictionary))),
                             static_cast<uint16_t>((c << dictionary) + 1)});
    fill_code(dsteps + (short_distances << field_index_bits), field_index_bits, bits, length,
              static_cast<uint8_t>(length + short_match_low_bits));
    fill_code(dsteps + (long_distances << field_index_bits), field_index_bits, bits, length,
              static_cast<uint8_t>(length + dictionary));
  }
}

/* ---- output */

/*
 * Appends `length` bytes copied from `distance` back, with the byte-by-byte
 * meaning (a distance below the length repeats the last `distance` bytes).
 * May write up to 31 bytes beyond the copy's end; reads only bytes already
 * written.
 */
inline void copy_match(unsigned char *to, uint32_t distance, uint32_t length) {
  const unsigned char *from = to - distance;
  unsigned char *const end = to + length;
  if (distance >= widest_copy_step) {
    /* Most matches are short: one step of 32 without a loop test. */
    memcpy(to, from, widest_copy_step);
    to += widest_copy_step;
    from += widest_copy_step;
    while (to < end) {
      memcpy(to, from, 16);
      to += 16;
      from += 16;
    }
    return;
  }
  if (distance >= 16) {
    do {
      memcpy(to, from, 16);
      to += 16;
      from += 16;
    } while (to < end);
    return;
  }
  if (distance == 1) {
    /* Runs of one byte, a table's padding, in place: 32 bytes without a
     * test, then 16 at a time (memset, inlined as a string store, took
     * longer on runs of a few hundred bytes). */
    const uint64_t run = *from * uint64_t{0x0101010101010101};
    unsigned char pattern[16];
    memcpy(pattern, &run, 8);
    memcpy(pattern + 8, &run, 8);
    memcpy(to, pattern, 16);
    memcpy(to + 16, pattern, 16);
    for (uint32_t i = 32; i < length; i += 16) memcpy(to + i, pattern, 16);
    return;
  }
  if (distance < 8) {
    /* Lay down 8 bytes of the pattern, then copy from a multiple of the
     * distance at least 8 back: the output repeats with that too. */
    for (int i = 0; i < 8; i++) to[i] = from[i];
    to += 8;
    from = to - static_cast<size_t>((8 + distance - 1) / distance * distance);
    if (to >= end) return;
  }
  do {
    memcpy(to, from, 8);
    to += 8;
    from += 8;
  } while (to < end);
}

/* A copy from `from`, at least 16 bytes back or outside the output (a
 * literal's row of byte values), in 16-byte steps, each of which reads
 * only bytes written before it: four of them without a test, as most
 * copies are no longer. Writes up to 63 bytes beyond the copy's end. */
inline void copy_far(unsigned char *to, const unsigned char *from, uint32_t length) {
  static_assert(far_copy_unrolled == 64, "four steps");
  memcpy(to, from, 16);
  memcpy(to + 16, from + 16, 16);
  memcpy(to + 32, from + 32, 16);
  memcpy(to + 48, from + 48, 16);
  for (uint32_t i = far_copy_unrolled; i < length; i += 16) memcpy(to + i, from + i, 16);
}

/* Hands the full window to the sink, keeps its last 4096 bytes as history
 * and moves what the fast loop wrote past its end to its start; false when
 * the sink failed. */
bool hand_over_window(blast_state *s) {
  if (s->sink(s->sink_ctx, s->window, output_window_size) != 0) return false;
  memcpy(s->buffer + byte_row, s->window + output_window_size - history_size, history_size);
  s->next -= output_window_size;
  memcpy(s->window, s->window + output_window_size, s->next);
  s->first = false;
  return true;
}

/* ---- the careful path: input taken exactly as the bit-by-bit decoder does */

/* Moves bytes of the current block into bit_buf; never calls the source. */
inline void fill_from_block(blast_state *s) {
  while (s->bit_count < refilled_bits && s->in < s->in_end) {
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
  uint32_t v = static_cast<uint32_t>(s->bit_buf & ((uint64_t{1} << n) - 1));
  s->bit_buf >>= n;
  s->bit_count -= n;
  return v;
}

/* The entry of the code that the next bits begin with, its bits not yet
 * taken, or -1 when the input ran out first. The bits above bit_count are
 * 0, so a lookup past them is sound when the code found is no longer than
 * the bits held. */
template <typename T>
int64_t find_code(blast_state *s, const T *table, int index_bits) {
  for (;;) {
    fill_from_block(s);
    uint32_t e = table[s->bit_buf & index_mask(index_bits)];
    if (code_bits(e) <= s->bit_count) return e;
    if (!pull_byte(s)) return -1;
  }
}

/* A length or a distance: its code, then its plain bits; -1 when the input
 * ran out. */
int64_t read_field(blast_state *s, const uint32_t *table) {
  int64_t found = find_code(s, table, field_index_bits);
  if (found < 0) return -1;
  uint32_t e = static_cast<uint32_t>(found);
  if (!need_bits(s, field_bits(e))) return -1;
  uint32_t value = field_value(e, s->bit_buf);
  take_bits(s, field_bits(e));
  return value;
}

/* Appends one literal; hands the window over when it fills. */
int put_literal(blast_state *s, uint32_t value) {
  s->window[s->next++] = static_cast<unsigned char>(value);
  if (s->next == output_window_size && !hand_over_window(s)) return BLAST_SINK_FAILED;
  return keep_going;
}

/* Copies a checked match in runs up to the window's end. */
int put_match(blast_state *s, uint32_t length, uint32_t distance) {
  do {
    uint32_t run = output_window_size - s->next;
    if (run > length) run = length;
    copy_match(s->window + s->next, distance, run);
    s->next += run;
    length -= run;
    if (s->next == output_window_size && !hand_over_window(s)) return BLAST_SINK_FAILED;
  } while (length > 0);
  return keep_going;
}

/* One token, field by field. */
int careful_token(blast_state *s) {
  if (!need_bits(s, 1)) return BLAST_OUT_OF_INPUT;
  if ((s->bit_buf & 1) == 0) {
    take_bits(s, 1);
    uint32_t value;
    if (s->coded_literals) {
      int64_t e = find_code(s, s->literal_table, literal_index_bits);
      if (e < 0) return BLAST_OUT_OF_INPUT;
      value = static_cast<uint32_t>(e) & 0xff;
      take_bits(s, code_bits(static_cast<uint32_t>(e)));
    } else {
      if (!need_bits(s, 8)) return BLAST_OUT_OF_INPUT;
      value = take_bits(s, 8);
    }
    return put_literal(s, value);
  }

  int64_t length = read_field(s, s->length_table);
  if (length < 0) return BLAST_OUT_OF_INPUT;
  if (length == end_code_length) return BLAST_OK;
  int64_t distance =
      read_field(s, s->distance_tables + (length == min_match_length ? 0 : 1 << field_index_bits));
  if (distance < 0) return BLAST_OUT_OF_INPUT;
  if (s->first && distance > s->next) return BLAST_DISTANCE_TOO_FAR;
  return put_match(s, static_cast<uint32_t>(length), static_cast<uint32_t>(distance));
}

/* ---- the fast loop */

/* Tops the bit buffer up to 56..63 bits from 8 readable bytes at `in`.
 * Bytes taken in whole are passed over; a partly taken one is read again by
 * the next refill, which ORs the same bits into the same places. */
inline void refill(const unsigned char *&in, uint64_t &bit_buf, uint32_t &bit_count) {
  bit_buf |= load_le64(in) << bit_count;
  in += (63 - bit_count) >> 3;
  bit_count |= refilled_bits;
}

/* The count after a refill, bit_count | 56, is what the whole bytes taken
 * add: for any count held, 0..63. */
constexpr bool refill_count_is_exact() {
  for (uint32_t held = 0; held < 64; held++)
    if (held + 8 * ((63 - held) >> 3) != (held | refilled_bits)) return false;
  return true;
}
static_assert(refill_count_is_exact(), "refill counts the bits it adds");

/* The flag bits of five plain literals in a row: all 0 when the next 45
 * bits are five literals. */
constexpr uint64_t five_literal_flags = 0x1008040201u;
constexpr uint32_t literal_run = 5;
static_assert(plain_literal_bits * literal_run <= refilled_bits,
              "a refilled buffer holds five plain literals");
static_assert(literal_run <= max_match_length + copy_overrun,
              "a run of literals ends in the spare bytes");

/*
 * Decodes tokens while the block holds at least 8 more bytes and the
 * window is not full; the last token may run past its end. Returns
 * keep_going when either runs short, else the final status.
 *
 * Each token is decoded from the bits as they were before its own refill
 * (at least 56 - 30: a token of the tables takes at most 26), so the
 * lookups do not wait for the refill's load; a token left to the field
 * tables (at most 30 bits) is read from the refilled buffer. Bits above
 * bit_count may hold the next input bits here; they are cleared on the way
 * out.
 *
 * With plain literals, five of them in a row are taken from the refilled
 * buffer at once: incompressible stretches are runs of literals, and their
 * bytes need no lookup.
 */
template <bool coded_literals, bool first>
int fast_tokens(blast_state *s) {
  const unsigned char *in = s->in;
  const unsigned char *const in_end = s->in_end;
  uint64_t bit_buf = s->bit_buf;
  uint32_t bit_count = s->bit_count;
  unsigned char *const window = s->window;
  uint32_t next = s->next;
  const uint8_t *const distance_steps = s->distance_steps;
  const uint16_t *const head_steps = s->head_steps;
  const head_entry *const heads = s->heads;
  const distance_entry *const distances = s->distances;
  unsigned char *const buffer = s->buffer;
  int status = keep_going;

  if (in_end - in >= 8) {
    /* The last place where 8 bytes can be loaded. */
    const unsigned char *const in_last = in_end - 8;
    refill(in, bit_buf, bit_count);
    while (next < output_window_size && in <= in_last) {
      const uint64_t bits = bit_buf;
      refill(in, bit_buf, bit_count);

      if (!coded_literals && (bit_buf & five_literal_flags) == 0) {
        unsigned char *const to = window + next;
        for (uint32_t i = 0; i < literal_run; i++)
          to[i] = static_cast<unsigned char>(bit_buf >> (plain_literal_bits * i + 1));
        next += literal_run;
        bit_buf >>= plain_literal_bits * literal_run;
        bit_count -= plain_literal_bits * literal_run;
        /* Back to at least 26 bits for the next token. */
        if (in > in_last) break;
        refill(in, bit_buf, bit_count);
        continue;
      }

      const uint32_t head = static_cast<uint32_t>(bits) & index_mask(head_index_bits);
      const uint32_t step = head_steps[head];
      if (step != 0) {
        /* The chain: the head's size, then its distance code's. The
         * distance step is read through a pointer to its row, worked out
         * beside the shift: the empty asm keeps the compiler from folding
         * the row back into the index, which puts an addition on the chain
         * (2 to 4% of the records' time). */
        const uint64_t after_head = bits >> (step & 63);
        const uint32_t row = step & (3u << step_distance_shift);
        const uint8_t *row_steps = distance_steps + row;
        __asm__("" : "+r"(row_steps));
        const uint32_t code = static_cast<uint32_t>(after_head) & index_mask(field_index_bits);
        const uint32_t at = row | code;
        const uint32_t dstep = row_steps[code];
        bit_count -= (step & 63) + dstep;
        bit_buf = (bit_buf >> (step & 63)) >> dstep;

        const distance_entry *const d = distances + at;
        const head_entry *const h = heads + head;
        const uint32_t length = h->length;
        const uint32_t distance =
            d->base + (static_cast<uint32_t>(after_head >> (d->code_length & 63)) & d->low_mask);
        if (first && length > 1 && distance > next) {
          status = BLAST_DISTANCE_TOO_FAR;
          break;
        }
        unsigned char *const to = window + next;
        if (distance < 16) {
          copy_match(to, distance, length);
        } else {
          /* A literal copies from the row of byte values, picked without
           * a branch. */
          const uint32_t literal = h->literal;
          const uint32_t relative = 0u - static_cast<uint32_t>(length > 1);
          copy_far(to, buffer + literal + ((window_offset + next - distance - literal) & relative),
                   length);
        }
        next += length;
        continue;
      }

      /* Left to the field tables, from the refilled buffer. */
      if ((bit_buf & 1) == 0) {
        /* A literal code too long for the head table. */
        const uint32_t e = s->literal_table[(bit_buf >> 1) & index_mask(literal_index_bits)];
        window[next++] = static_cast<unsigned char>(e);
        bit_buf >>= 1 + code_bits(e);
        bit_count -= 1 + code_bits(e);
        continue;
      }
      const uint32_t e = s->length_table[bit_buf & index_mask(field_index_bits)];
      const uint32_t length = field_value(e, bit_buf);
      uint32_t used = field_bits(e);
      if (length == end_code_length) {
        status = BLAST_OK;
        break;
      }
      const uint32_t d =
          s->distance_tables[static_cast<uint32_t>(field_base(e) != 2) << field_index_bits |
                             ((bit_buf >> used) & index_mask(field_index_bits))];
      const uint32_t distance = field_value(d, bit_buf >> used);
      used += field_bits(d);
      bit_buf >>= used;
      bit_count -= used;
      if (first && distance > next) {
        status = BLAST_DISTANCE_TOO_FAR;
        break;
      }
      copy_match(window + next, distance, length);
      next += length;
    }
  }

  s->in = in;
  s->bit_buf = bit_buf & ((uint64_t{1} << bit_count) - 1);
  s->bit_count = bit_count;
  s->next = next;
  return status;
}

int decode_stream(blast_state *s) {
  if (!need_bits(s, 8)) return BLAST_OUT_OF_INPUT;
  uint32_t literal_flag = take_bits(s, 8);
  if (literal_flag != literal_flag_plain && literal_flag != literal_flag_coded)
    return BLAST_BAD_LITERAL_FLAG;
  if (!need_bits(s, 8)) return BLAST_OUT_OF_INPUT;
  uint32_t dictionary = take_bits(s, 8);
  if (dictionary < min_dictionary_bits || dictionary > max_dictionary_bits)
    return BLAST_BAD_DICTIONARY_SIZE;

  s->coded_literals = literal_flag == literal_flag_coded;
  code_entry literals[literal_symbols];
  if (s->coded_literals) {
    build_code_entries(literals, literal_code_lengths, sizeof literal_code_lengths,
                       literal_symbols);
    build_literal_table(s->literal_table, literals);
  }
  build_length_table(s->length_table);
  build_distance_table(s->distance_tables, short_match_low_bits);
  build_distance_table(s->distance_tables + (1 << field_index_bits), dictionary);
  build_token_tables(s, s->coded_literals ? literals : nullptr, dictionary);
  for (uint32_t i = 0; i < byte_row; i++) s->buffer[i] = static_cast<unsigned char>(i);

  for (;;) {
    int status = s->coded_literals
                     ? (s->first ? fast_tokens<true, true>(s) : fast_tokens<true, false>(s))
                     : (s->first ? fast_tokens<false, true>(s) : fast_tokens<false, false>(s));
    if (status != keep_going) return status;
    if (s->next >= output_window_size) {
      if (!hand_over_window(s)) return BLAST_SINK_FAILED;
      continue;
    }
    status = careful_token(s);
    if (status != keep_going) return status;
  }
}

}  // namespace

extern "C" int quillmere_blast(byte_source source, void *source_ctx, byte_sink sink,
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
  s.window = s.buffer + window_offset;
  s.next = 0;
  s.first = true;
  s.coded_literals = false;

  int status = decode_stream(&s);

  /* Whatever was produced still goes out, unless the sink already failed. */
  if (status != BLAST_SINK_FAILED && s.next > 0) {
    if (sink(sink_ctx, s.window, s.next) != 0 && status == BLAST_OK) status = BLAST_SINK_FAILED;
  }
  return status;
}

extern "C" int blast(byte_source source, void *source_ctx, byte_sink sink, void *sink_ctx) {
  return quillmere_blast(source, source_ctx, sink, sink_ctx);
}
