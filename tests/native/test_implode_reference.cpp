/*
 * test_implode_reference.cpp - implode against the plain reference parse
 * on many inputs, and round trips through blast, large inputs included.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "callbacks.h"
#include "codec/codec.h"
#include "reference_implode.h"
#include "sample_data.h"

namespace {

using quillmere_test::bytes;
using quillmere_test::run_blast_blocks;
using quillmere_test::run_implode;

// Pairs a trace name with a maker that is called as make(size, seed).
struct generator {
  const char *name;
  std::function<bytes(std::size_t, uint32_t)> make;
};

const generator generators[] = {
    {"noise", quillmere_test::noise},
    {"text", quillmere_test::text_like},
    {"runs", quillmere_test::run_heavy},
    {"records", quillmere_test::record_like},
    /* Mostly noise with pasted copies at distances near the reach. */
    {"pasted",
     [](std::size_t n, uint32_t seed) {
       bytes data = quillmere_test::noise(n, seed);
       // Positions step by 997 from 300 and stop 600 short of the end. With seed 1, at 300 gives
       // distance 1 + 2375701 % 5000 = 702, which is farther back than 300, so it is skipped. At
       // 1297 the distance is 945, and 1 + 1297 % 520 = 258 bytes are copied.
       for (std::size_t at = 300; at + 600 < n; at += 997) {
         std::size_t distance = 1 + (at * 7919 + seed) % 5000;
         if (distance > at) continue;
         // The copy runs forward byte by byte, so a length longer than the distance re-reads bytes
         // it has just written. Distances go up to 5000, so some copies lie beyond a 4096-byte
         // window.
         for (std::size_t k = 0; k < 1 + at % 520 && at + k < n; k++)
           data[at + k] = data[at + k - distance];
       }
       return data;
     }},
};

TEST(ImplodeReference, SameStreamOnEveryKindOfInputAndSize) {
  // The sizes cover empty and tiny inputs and the neighbours of several boundaries, among them
  // 4096, 8192 and 16384.
  const std::size_t sizes[] = {0,    1,    2,    3,    517,  518,  519,   4095,  4096,
                               4097, 7673, 7674, 7675, 8191, 8192, 8193,  12289, 16383,
                               16384, 16385, 24577, 40000};
  // Incremented for each case, so no two cases share a seed.
  uint32_t seed = 1;
  for (const generator &g : generators) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << g.name << " " << size);
      bytes data = g.make(size, seed++);
      bytes expected = quillmere_test::implode_reference(data);
      quillmere_test::implode_run r = run_implode(data, 4096);
      EXPECT_EQ(r.status, IMPLODE_OK);
      ASSERT_EQ(r.stream, expected);
      // Decodes the reference stream rather than implode's, so the reference itself must come back
      // to the input.
      EXPECT_EQ(run_blast_blocks(expected, 4096).output, data);
    }
  }
}

TEST(ImplodeRoundTrip, LargeInputsComeBackWhole) {
  // The sizes are 4 MiB, 2 MiB, 3 MiB and 512 KiB.
  struct { const char *name; bytes data; } inputs[] = {
      {"records", quillmere_test::record_like(4u << 20, 11)},
      {"text", quillmere_test::text_like(2u << 20, 12)},
      {"runs", quillmere_test::run_heavy(3u << 20, 13)},
      {"noise", quillmere_test::noise(1u << 19, 14)},
  };
  for (const auto &input : inputs) {
    SCOPED_TRACE(input.name);
    quillmere_test::implode_run r = run_implode(input.data, 4096);
    ASSERT_EQ(r.status, IMPLODE_OK);
    quillmere_test::blast_run back = run_blast_blocks(r.stream, 4096);
    EXPECT_EQ(back.status, BLAST_OK);
    // Using EXPECT_TRUE on == stops googletest from printing megabytes of both buffers when they
    // differ.
    EXPECT_TRUE(back.output == input.data);
  }
}

}  // namespace
