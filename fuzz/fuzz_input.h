/*
 * fuzz_input.h - how the fuzz targets read their input.
 *
 * The first bytes of a fuzz input steer the run (how the data is cut into
 * source blocks, at which call the sink fails); the rest is the data. The
 * cutting comes from a seeded generator, so a crashing input replays
 * exactly.
 */
#ifndef QUILLMERE_FUZZ_INPUT_H
#define QUILLMERE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lcg.h"
#include "token_writer.h"

namespace quillmere_fuzz {

using quillmere_test::bytes;

constexpr std::size_t control_bytes = 3;

struct fuzz_run {
  std::vector<std::size_t> blocks; /* empty: the whole data in one block */
  int fail_at;                     /* sink call that fails, -1: none */
  bytes data;
};

/* Byte 0 picks the kind of cutting, byte 1 seeds it, byte 2 picks the
 * failing sink call (most inputs: none). */
inline fuzz_run read_fuzz_input(const uint8_t *input, std::size_t size) {
  fuzz_run run{{}, -1, {}};
  if (size < control_bytes) return run;
  run.data.assign(input + control_bytes, input + size);
  const uint8_t kind = input[0] % 6;
  quillmere_test::lcg g{input[1] + 1u};
  run.fail_at = input[2] >= 0xF0 ? input[2] - 0xF0 : -1;
  static const uint32_t largest[] = {0, 1, 8, 600, 4096, 6000};
  if (kind == 0) return run;
  /* Sizes until one more than the data, so that the source ends with an
   * empty block. */
  for (std::size_t sum = 0; sum <= run.data.size();) {
    std::size_t n = kind == 4 ? 4096 : 1 + g.below(largest[kind]);
    run.blocks.push_back(n);
    sum += n;
  }
  return run;
}

}  // namespace quillmere_fuzz

#endif
