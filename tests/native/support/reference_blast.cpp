/*
 * reference_blast.cpp - the decompressor as first written: one input byte
 * at a time, each code decoded bit by bit against the canonical counts.
 * Kept as the model that the library's fast decoder must match in every
 * output byte, status and callback call.
 */
#include "reference_blast.h"

#include "codec/code_tables.h"
#include "decode_table.h"

namespace quillmere_test {

namespace {

constexpr uint32_t window_size = 16384;

/* decode_symbol's result when the input ran out mid-code. */
constexpr int symbol_out_of_input = -9;

struct blast_state {
  byte_source source;
  void *source_ctx;
  const unsigned char *in; /* next unread input byte */
  uint32_t in_left;        /* unread bytes at `in` */
  int32_t bit_buf;         /* pending bits, next in bit 0 */
  int32_t bit_count;       /* 0..7 between reads */
  int out_of_input;        /* set once the source returned 0 */
  byte_sink sink;
  void *sink_ctx;
  uint32_t next; /* where the next output byte goes; unflushed bytes */
  int first;     /* 1 until the window has been handed over once */
  unsigned char window[window_size];
};

/* Takes one more input byte, calling the source when the block is used up.
 * Returns -1 (and sets out_of_input) when the input has ended. */
int next_input_byte(blast_state *s) {
  if (s->in_left == 0) {
    s->in_left = s->source(s->source_ctx, &s->in);
    if (s->in_left == 0) {
      s->out_of_input = 1;
      return -1;
    }
  }
  s->in_left--;
  return *s->in++;
}

/* The next `need` (0..8) bits, first bit least significant. */
int read_bits(blast_state *s, int need) {
  int32_t value = s->bit_buf;
  while (s->bit_count < need) {
    int byte = next_input_byte(s);
    if (byte < 0) return 0;
    value |= static_cast<int32_t>(byte) << s->bit_count;
    s->bit_count += 8;
  }
  s->bit_buf = value >> need;
  s->bit_count -= need;
  return value & ((1 << need) - 1);
}

/*
 * Decodes one symbol bit by bit against the canonical counts: after each
 * bit, the codes of the current length are the numbers first_code ..
 * first_code + count - 1. Stream bits are inverted code bits.
 */
int decode_symbol(blast_state *s, const decode_table *table) {
  int code = 0;
  int first_code = 0;
  int index = 0;
  int len = 1;
  int32_t bits = s->bit_buf;
  int avail = s->bit_count;
  for (;;) {
    while (avail > 0) {
      code |= (bits & 1) ^ 1;
      bits >>= 1;
      avail--;
      int count = table->count[len];
      if (code < first_code + count) {
        s->bit_buf = bits;
        s->bit_count = (s->bit_count - len) & 7;
        return table->symbol[index + (code - first_code)];
      }
      index += count;
      first_code = (first_code + count) << 1;
      code <<= 1;
      len++;
    }
    /* The fixed codes are complete, so a code always ends by 13 bits. */
    avail = (max_code_bits + 1) - len;
    if (avail <= 0) return symbol_out_of_input;
    if (avail > 8) avail = 8;
    int byte = next_input_byte(s);
    if (byte < 0) return symbol_out_of_input;
    bits = byte;
  }
}

/* Hands the full window to the sink; false when the sink failed. */
bool hand_over_window(blast_state *s) {
  if (s->sink(s->sink_ctx, s->window, window_size) != 0) return false;
  s->next = 0;
  s->first = 0;
  return true;
}

int decode_stream(blast_state *s, const decode_table *literal_table,
                  const decode_table *length_table,
                  const decode_table *distance_table) {
  int literal_flag = read_bits(s, 8);
  if (s->out_of_input) return BLAST_OUT_OF_INPUT;
  if (literal_flag > 1) return BLAST_BAD_LITERAL_FLAG;
  int dictionary = read_bits(s, 8);
  if (s->out_of_input) return BLAST_OUT_OF_INPUT;
  if (dictionary < 4 || dictionary > 6) return BLAST_BAD_DICTIONARY_SIZE;

  for (;;) {
    int flag = read_bits(s, 1);
    if (s->out_of_input) return BLAST_OUT_OF_INPUT;

    if (flag == 0) {
      int value = literal_flag ? decode_symbol(s, literal_table) : read_bits(s, 8);
      if (s->out_of_input) return BLAST_OUT_OF_INPUT;
      s->window[s->next++] = static_cast<unsigned char>(value);
      if (s->next == window_size && !hand_over_window(s)) return BLAST_SINK_FAILED;
      continue;
    }

    int symbol = decode_symbol(s, length_table);
    if (s->out_of_input) return BLAST_OUT_OF_INPUT;
    uint32_t length = static_cast<uint32_t>(length_base[symbol]) +
                      static_cast<uint32_t>(read_bits(s, length_extra[symbol]));
    if (s->out_of_input) return BLAST_OUT_OF_INPUT;
    if (length == end_code_length) return BLAST_OK;

    int low_bits = length == 2 ? 2 : dictionary;
    int distance_symbol = decode_symbol(s, distance_table);
    if (s->out_of_input) return BLAST_OUT_OF_INPUT;
    uint32_t distance = static_cast<uint32_t>(distance_symbol) << low_bits;
    distance += static_cast<uint32_t>(read_bits(s, low_bits));
    if (s->out_of_input) return BLAST_OUT_OF_INPUT;
    distance += 1;
    if (s->first && distance > s->next) return BLAST_DISTANCE_TOO_FAR;

    /* Copy in runs that never cross the window's end on either side; a
     * forward byte copy repeats the last `distance` bytes when they overlap. */
    do {
      unsigned char *to = s->window + s->next;
      const unsigned char *from;
      uint32_t run;
      if (s->next >= distance) {
        from = to - distance;
        run = window_size - s->next;
      } else {
        from = to + (window_size - distance);
        run = distance - s->next;
      }
      if (run > length) run = length;
      length -= run;
      s->next += run;
      while (run-- > 0) *to++ = *from++;
      if (s->next == window_size && !hand_over_window(s)) return BLAST_SINK_FAILED;
    } while (length > 0);
  }
}

}  // namespace

int reference_blast(byte_source source, void *source_ctx, byte_sink sink,
                     void *sink_ctx) {
  int16_t literal_count[max_code_bits + 1], literal_symbol[256];
  int16_t length_count[max_code_bits + 1], length_symbol[16];
  int16_t distance_count[max_code_bits + 1], distance_symbol[64];
  build_decode_table(literal_count, literal_symbol, literal_code_lengths,
                     sizeof literal_code_lengths);
  build_decode_table(length_count, length_symbol, length_code_lengths,
                     sizeof length_code_lengths);
  build_decode_table(distance_count, distance_symbol, distance_code_lengths,
                     sizeof distance_code_lengths);
  const decode_table literal_table = {literal_count, literal_symbol};
  const decode_table length_table = {length_count, length_symbol};
  const decode_table distance_table = {distance_count, distance_symbol};

  blast_state s;
  s.source = source;
  s.source_ctx = source_ctx;
  s.in = nullptr;
  s.in_left = 0;
  s.bit_buf = 0;
  s.bit_count = 0;
  s.out_of_input = 0;
  s.sink = sink;
  s.sink_ctx = sink_ctx;
  s.next = 0;
  s.first = 1;

  int status = decode_stream(&s, &literal_table, &length_table, &distance_table);

  /* Whatever was produced still goes out, unless the sink already failed. */
  if (status != BLAST_SINK_FAILED && s.next > 0) {
    if (sink(sink_ctx, s.window, s.next) != 0 && status == BLAST_OK)
      status = BLAST_SINK_FAILED;
  }
  return status;
}

}  // namespace quillmere_test
