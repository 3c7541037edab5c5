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
 * (match_finder.h) finds exactly what a scan of every earlier start would
 * find, through chains of earlier positions with the same first bytes.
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
#include "implode_format.h"
#include "match_finder.h"
#include "unaligned.h"

namespace {

using match_finder::input_window_size;
using match_finder::match;
using match_finder::match_index;

/* A slide moves the window's upper half down. */
constexpr uint32_t slide_size = input_window_size / 2;

/* A slide is due once fewer than end_code_length bytes lie ahead. */
constexpr uint32_t slide_threshold = input_window_size - end_code_length; /* 7673 */
static_assert(slide_threshold > slide_size, "a slide leaves the position in the window");

constexpr uint32_t output_block_size = 4096;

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
  unsigned char window[input_window_size];
  uint32_t position;
  uint32_t fill;
  int end_of_input;
  /* What the last source block held beyond the window's room: taken
   * before the source is called again, so that a source with larger
   * blocks loses nothing and yields the same window contents. */
  const unsigned char *held_back;
  uint32_t held_back_length;
};

/* Appends the low `count` bits of `value`, least significant first. At
 * most max_token_bits are added per token, on top of at most 7 pending. */
constexpr uint32_t max_pending_bits = 7 + max_token_bits;
static_assert(max_pending_bits <= 64, "a token fits the bit buffer");
static_assert(max_pending_bits / 8 <= 8, "flush_bytes stores whole bytes from one 8-byte copy");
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
  if (host_little_endian && writer->block_length + 8 <= output_block_size) {
    const uint32_t whole = writer->bit_count >> 3; /* at most 4 */
    memcpy(writer->block + writer->block_length, &writer->bit_buf, 8);
    writer->block_length += whole;
    writer->bit_buf >>= 8 * whole;
    writer->bit_count &= 7;
  } else {
    store_bytes(writer);
  }
}

/* Slides when the position is close to the end of a full window, then
 * tops the window up until it is full or the input has ended, and enters
 * the new positions into the index. */
void refill_window(match_window *input, match_index *index) {
  if (input->end_of_input) return;
  if (input->position > slide_threshold) {
    memmove(input->window, input->window + slide_size, input_window_size - slide_size);
    input->position -= slide_size;
    input->fill -= slide_size;
    match_finder::slide_index(index, slide_size);
  }
  while (input->fill <= input_window_size - 1) {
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
    uint32_t room = input_window_size - input->fill;
    uint32_t taken = input->held_back_length < room ? input->held_back_length : room;
    memcpy(input->window + input->fill, input->held_back, taken);
    input->fill += taken;
    input->held_back += taken;
    input->held_back_length -= taken;
  }
  match_finder::index_window(index, input->window, input->fill);
}

/* A match's flag, length code and extra bits, as one field per length. */
struct length_field {
  uint16_t bits;
  uint8_t count;
};
static_assert(1 + max_length_code_bits + max_length_extra_bits <= 16, "a length field fits bits");

/* The length symbol: the one with the largest base not above `length`. */
int length_symbol(uint32_t length) {
  int symbol = 0;
  int best_base = -1;
  for (int s = 0; s < length_symbols; s++) {
    if (length_base[s] <= static_cast<int>(length) && length_base[s] > best_base) {
      symbol = s;
      best_base = length_base[s];
    }
  }
  return symbol;
}

void build_length_fields(length_field *fields, const code_entry *length_codes) {
  for (uint32_t length = min_match_length; length <= max_match_length; length++) {
    int symbol = length_symbol(length);
    const code_entry &code = length_codes[symbol];
    uint32_t extra = length - static_cast<uint32_t>(length_base[symbol]);
    fields[length].bits = static_cast<uint16_t>(1u | static_cast<uint32_t>(code.bits) << 1 |
                                                extra << (1 + code.length));
    fields[length].count = static_cast<uint8_t>(1 + code.length + length_extra[symbol]);
  }
}

}  // namespace

extern "C" int quillmere_implode(byte_source source, void *source_ctx, byte_sink sink,
                                 void *sink_ctx) {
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

  code_entry length_codes[length_symbols];
  code_entry distance_codes[distance_symbols];
  build_code_entries(length_codes, length_code_lengths, sizeof length_code_lengths, length_symbols);
  build_code_entries(distance_codes, distance_code_lengths, sizeof distance_code_lengths,
                     distance_symbols);
  length_field length_fields[max_match_length + 1];
  build_length_fields(length_fields, length_codes);

  put_bits(&writer, literal_flag_plain, 8);
  put_bits(&writer, max_dictionary_bits, 8); /* the full 4096-byte reach */
  flush_bytes(&writer);

  refill_window(&input, &index);
  while (input.position < input.fill) {
    if (input.fill - input.position <= max_match_length && !input.end_of_input) {
      refill_window(&input, &index);
    }
    match best = {0, 0};
    if (input.fill - input.position >= 2)
      best = match_finder::longest_match(input.window, input.position, input.fill, &index);

    if (best.length >= 3 || (best.length == 2 && best.distance <= short_match_reach)) {
      const length_field &field = length_fields[best.length];
      put_bits(&writer, field.bits, field.count);
      uint32_t d = best.distance - 1;
      uint32_t low_bits = best.length == 2 ? short_match_low_bits : max_dictionary_bits;
      const code_entry &code = distance_codes[d >> low_bits];
      put_bits(&writer, code.bits | (d & ((1u << low_bits) - 1)) << code.length,
               code.length + low_bits);
      input.position += best.length;
    } else {
      put_bits(&writer, static_cast<uint32_t>(input.window[input.position]) << 1,
               plain_literal_bits);
      input.position++;
    }
    flush_bytes(&writer);
    if (writer.sink_failed) return IMPLODE_SINK_FAILED;
  }

  /* End code: a match of end_code_length, the last symbol with all its
   * extra bits set. */
  constexpr int end_symbol = length_symbols - 1;
  put_bits(&writer, 1, 1);
  put_bits(&writer, length_codes[end_symbol].bits, length_codes[end_symbol].length);
  put_bits(&writer, (1u << max_length_extra_bits) - 1, max_length_extra_bits);
  flush_bytes(&writer);
  if (writer.bit_count > 0) {
    writer.block[writer.block_length++] = static_cast<unsigned char>(writer.bit_buf);
  }
  if (writer.block_length > 0 &&
      writer.sink(writer.sink_ctx, writer.block, writer.block_length) != 0) {
    writer.sink_failed = 1;
  }
  return writer.sink_failed ? IMPLODE_SINK_FAILED : IMPLODE_OK;
}

extern "C" int implode(byte_source source, void *source_ctx, byte_sink sink, void *sink_ctx) {
  return quillmere_implode(source, source_ctx, sink, sink_ctx);
}
