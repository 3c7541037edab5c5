/*
 * literal_implode.cpp - the compressor as first written: every candidate of
 * the window scanned for every token. Kept as the model that the library's
 * fast compressor must match in every output byte, status and callback
 * call.
 */
#include "literal_implode.h"

#include <string.h>

#include "codec/code_tables.h"

namespace quillmere_test {

namespace {

constexpr uint32_t window_size = 8192;
constexpr uint32_t slide_size = 4096;
constexpr uint32_t output_block_size = 4096;
constexpr uint32_t max_match_length = 518;   /* 519 is the end code */
constexpr uint32_t max_match_distance = 4096; /* 64 symbols << 6 low bits */
constexpr uint32_t short_match_reach = 256;   /* 64 symbols << 2 low bits */

/* A slide is due once fewer than end_code_length bytes lie ahead. */
constexpr uint32_t slide_threshold = window_size - end_code_length; /* 7673 */

struct bit_writer {
  byte_sink sink;
  void *sink_ctx;
  unsigned char block[output_block_size];
  uint32_t block_length;
  uint32_t bit_buf;
  int32_t bit_count;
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

/* Appends the low `count` (0..8) bits of `value`, least significant first.
 * A full block goes to the sink once, taken or not. */
void put_bits(bit_writer *writer, uint32_t value, int count) {
  writer->bit_buf |= value << writer->bit_count;
  writer->bit_count += count;
  while (writer->bit_count >= 8) {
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

void put_code(bit_writer *writer, const code_entry &entry) {
  put_bits(writer, entry.bits, entry.length);
}

/* Slides when the position is close to the end of a full window, then
 * tops the window up until it is full or the input has ended. */
void refill_window(match_window *input) {
  if (input->end_of_input) return;
  if (input->position > slide_threshold) {
    memmove(input->window, input->window + slide_size, window_size - slide_size);
    input->position -= slide_size;
    input->fill -= slide_size;
  }
  while (input->fill <= window_size - 1) {
    if (input->held_back_length == 0) {
      const unsigned char *block = nullptr;
      uint32_t count = input->source(input->source_ctx, &block);
      if (count == 0) {
        input->end_of_input = 1;
        return;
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
}

struct match {
  uint32_t length;
  uint32_t distance;
};

/* The longest earlier match at the position, nearest first on ties, over
 * every candidate start inside the window and the 4096-byte reach. */
match longest_match(const match_window *input) {
  const unsigned char *window = input->window;
  uint32_t position = input->position;
  uint32_t lowest = position > max_match_distance ? position - max_match_distance : 0;
  match best = {0, 0};
  for (uint32_t i = position; i-- > lowest;) {
    if (window[i] != window[position] || window[i + 1] != window[position + 1]) continue;
    uint32_t length = 2;
    while (length < max_match_length && position + length < input->fill &&
           window[i + length] == window[position + length]) {
      length++;
    }
    if (length > best.length) {
      best.length = length;
      best.distance = position - i;
      if (best.length == max_match_length) break;
    }
  }
  return best;
}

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

void put_match(bit_writer *writer, const code_entry *length_codes,
               const code_entry *distance_codes, match m) {
  put_bits(writer, 1, 1);
  int symbol = length_symbol(m.length);
  put_code(writer, length_codes[symbol]);
  put_bits(writer, m.length - static_cast<uint32_t>(length_base[symbol]), length_extra[symbol]);
  uint32_t d = m.distance - 1;
  int low_bits = m.length == 2 ? 2 : 6;
  put_code(writer, distance_codes[d >> low_bits]);
  put_bits(writer, d & ((1u << low_bits) - 1), low_bits);
}

}  // namespace

int literal_implode(byte_source source, void *source_ctx, byte_sink sink,
                       void *sink_ctx) {
  bit_writer writer;
  match_window input;
  memset(&writer, 0, sizeof writer);
  memset(&input, 0, sizeof input);
  writer.sink = sink;
  writer.sink_ctx = sink_ctx;
  input.source = source;
  input.source_ctx = source_ctx;

  code_entry length_codes[16];
  code_entry distance_codes[64];
  build_code_entries(length_codes, length_code_lengths, sizeof length_code_lengths, 16);
  build_code_entries(distance_codes, distance_code_lengths, sizeof distance_code_lengths, 64);

  put_bits(&writer, 0, 8); /* literal flag: plain literals */
  put_bits(&writer, 6, 8); /* dictionary size: 4096-byte reach */

  refill_window(&input);
  while (input.position < input.fill) {
    if (input.fill - input.position <= max_match_length && !input.end_of_input) {
      refill_window(&input);
    }
    match best = {0, 0};
    if (input.fill - input.position >= 2) best = longest_match(&input);

    if (best.length >= 3 || (best.length == 2 && best.distance <= short_match_reach)) {
      put_match(&writer, length_codes, distance_codes, best);
      input.position += best.length;
    } else {
      put_bits(&writer, 0, 1);
      put_bits(&writer, input.window[input.position], 8);
      input.position++;
    }
    if (writer.sink_failed) return 2;
  }

  /* End code: a match of length 519, symbol 15 with 8 extra bits of ones. */
  put_bits(&writer, 1, 1);
  put_code(&writer, length_codes[15]);
  put_bits(&writer, 255, 8);
  if (writer.bit_count > 0) {
    writer.block[writer.block_length++] = static_cast<unsigned char>(writer.bit_buf);
  }
  if (writer.block_length > 0 &&
      writer.sink(writer.sink_ctx, writer.block, writer.block_length) != 0) {
    writer.sink_failed = 1;
  }
  return writer.sink_failed ? 2 : 0;
}

}  // namespace quillmere_test
