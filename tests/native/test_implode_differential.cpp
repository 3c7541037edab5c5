/*
 * test_implode_differential.cpp - the library's indexed compressor against
 * the exhaustive-scan model, on everything either can observe: the stream,
 * the status, every source result, every sink call's size and how many
 * source calls came before it.
 *
 * The inputs aim at the index's weak spots: runs and short periods that
 * make chains of nothing but equal groups, many equal groups with other
 * continuations, sizes on every window and slide boundary, inputs long
 * enough that positions kept modulo 65536 wrap around (stale entries that
 * land inside the reach), and copies at distances on both sides of 256 and
 * 4096. The model is slow, so the inputs are sized to a budget.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "callbacks.h"
#include "codec/codec.h"
#include "lcg.h"
#include "literal_implode.h"
#include "sample_data.h"
#include "token_writer.h"

namespace {

using quillmere_test::block_source;
using quillmere_test::bytes;
using quillmere_test::lcg;
using quillmere_test::recording_sink;

using compressor = int (*)(byte_source, void *, byte_sink, void *);

/* How the source cuts the input: fixed blocks, or listed sizes and then
 * the rest in one block (which the window takes over several refills). */
struct cutting {
  std::size_t block;
  std::vector<std::size_t> sizes;
};

const cutting blocks_1{1, {}};
const cutting blocks_512{512, {}};
const cutting blocks_4096{4096, {}};
const cutting blocks_5000{5000, {}};
const cutting uneven{0, {3, 8000, 5000, 1, 4096, 9000}};

struct observed {
  int status;
  bytes stream;
  std::vector<uint32_t> source_results;
  std::vector<uint32_t> sink_sizes;
  std::vector<std::size_t> source_calls_before_sink;
  bool one_block_address;
};

observed observe(compressor run, const bytes &data, const cutting &cut, int fail_at) {
  block_source source = cut.block != 0 ? block_source(data, cut.block) : block_source(data, cut.sizes);
  recording_sink sink(fail_at, &source);
  int status = run(block_source::read, &source, recording_sink::write, &sink);
  return {status,        sink.received(),           source.results(),
          sink.sizes(),  sink.source_calls_seen(), sink.one_address()};
}

testing::AssertionResult same_behaviour(const bytes &data, const cutting &cut, int fail_at = -1) {
  observed fast = observe(implode, data, cut, fail_at);
  observed model = observe(quillmere_test::literal_implode, data, cut, fail_at);
  if (fast.stream != model.stream) {
    std::size_t i = 0;
    while (i < fast.stream.size() && i < model.stream.size() && fast.stream[i] == model.stream[i]) i++;
    return testing::AssertionFailure() << "streams differ from byte " << i << " (lengths "
                                       << fast.stream.size() << " and " << model.stream.size() << ")";
  }
  if (fast.status != model.status)
    return testing::AssertionFailure() << "status " << fast.status << ", model " << model.status;
  if (fast.source_results != model.source_results)
    return testing::AssertionFailure() << "source results differ";
  if (fast.sink_sizes != model.sink_sizes) return testing::AssertionFailure() << "sink sizes differ";
  if (fast.source_calls_before_sink != model.source_calls_before_sink)
    return testing::AssertionFailure() << "sink calls come at other moments among the source calls";
  if (!fast.one_block_address) return testing::AssertionFailure() << "sink got several addresses";
  return testing::AssertionSuccess();
}

/* Noise with copies pasted from distances near 1..5000, short and long,
 * across 256 and 4096 in particular. */
bytes pasted(std::size_t n, uint32_t seed) {
  static const std::size_t distances[] = {1,   2,   3,   7,    255,  256,  257,  1000,
                                          4095, 4096, 4097, 4200, 4999, 5000, 300, 64};
  bytes data = quillmere_test::noise(n, seed);
  lcg g{seed};
  for (std::size_t at = 100; at + 600 < n; at += 200 + g.below(900)) {
    std::size_t distance = distances[g.below(sizeof distances / sizeof distances[0])];
    distance += g.below(3); /* a separate draw: operand order is unspecified */
    if (distance > at) continue;
    std::size_t length = g.below(4) == 0 ? 2 + g.below(518) : 2 + g.below(12);
    for (std::size_t k = 0; k < length && at + k < n; k++) data[at + k] = data[at + k - distance];
  }
  return data;
}

/* One byte value with sparse changes: long chains of equal groups. */
bytes sparse_changes(std::size_t n, uint32_t seed) {
  lcg g{seed};
  bytes data(n, 0x20);
  for (std::size_t at = g.below(700); at < n; at += 1 + g.below(1400))
    data[at] = static_cast<unsigned char>(g.next());
  return data;
}

/* Runs of one byte, their lengths 1..700, between single other bytes: a
 * longer run further back beats every nearer one, one byte at a time. */
bytes varied_runs(std::size_t n, uint32_t seed) {
  lcg g{seed};
  bytes data;
  while (data.size() < n) {
    data.insert(data.end(), 1 + g.below(g.below(3) == 0 ? 700 : 60), 'a');
    data.push_back(g.below(4) == 0 ? 'c' : 'b');
  }
  data.resize(n);
  return data;
}

/* A short pattern repeated over stretches of random length, interrupted:
 * periods 2, 3, 5 and a record-like 53. */
bytes periodic(std::size_t n, uint32_t seed) {
  lcg g{seed};
  bytes data;
  while (data.size() < n) {
    std::size_t period = "\x02\x03\x05\x35"[g.below(4)];
    bytes pattern = quillmere_test::noise(period, g.below(3)); /* few distinct patterns */
    std::size_t stretch = 1 + g.below(g.below(3) == 0 ? 1500 : 120);
    for (std::size_t k = 0; k < stretch; k++) data.push_back(pattern[k % period]);
    data.push_back(static_cast<unsigned char>(g.next()));
  }
  data.resize(n);
  return data;
}

/* The same 4 bytes again and again with 1 to 3 other bytes after them:
 * long chains whose members mostly differ right after the group. */
bytes equal_groups(std::size_t n, uint32_t seed) {
  lcg g{seed};
  bytes data;
  while (data.size() < n) {
    data.insert(data.end(), {'a', 'b', 'c', 'd'});
    for (uint32_t k = 1 + g.below(3); k > 0; k--) data.push_back("xyz"[g.below(3)]);
  }
  data.resize(n);
  return data;
}

/* A phrase that recurs 65536 bytes (give or take a little) after an
 * earlier copy, in noise: the index's entries for it are then stale and,
 * modulo 65536, look close. Near copies come and go as well. */
bytes echoes(std::size_t n, uint32_t seed) {
  bytes data = quillmere_test::noise(n, seed);
  bytes phrase = quillmere_test::text_like(40, seed);
  lcg g{seed};
  static const long shifts[] = {-4096, -300, -5, 0, 3, 60, 700, 4095, 4096, 4097};
  for (std::size_t at = 500; at + 65536 + 4200 < n; at += 1500 + g.below(3000)) {
    std::size_t later = at + 65536 + static_cast<std::size_t>(shifts[g.below(10)] + 4096);
    for (std::size_t target : {at, later, later + 65536})
      for (std::size_t k = 0; k < phrase.size() && target + k < n; k++) data[target + k] = phrase[k];
  }
  return data;
}

struct generator {
  const char *name;
  std::function<bytes(std::size_t, uint32_t)> make;
};

const generator generators[] = {
    {"text", quillmere_test::text_like},     {"records", quillmere_test::record_like},
    {"runs", quillmere_test::run_heavy},     {"pasted", pasted},
    {"sparse", sparse_changes},              {"varied_runs", varied_runs},
    {"periodic", periodic},                  {"equal_groups", equal_groups},
};

TEST(ImplodeDifferential, SizesOnEveryWindowBoundary) {
  const std::size_t sizes[] = {0,    1,    2,    3,    4,    5,    8,     517,   518,   519,
                               520,  1000, 4095, 4096, 4097, 4614, 7672,  7673,  7674,  7675,
                               8191, 8192, 8193, 8700, 11769, 11770, 12288, 16383, 16384, 16385};
  /* Each size with one cutting, taking turns; every cutting of one input
   * is the next test's business. */
  const cutting *cuts[] = {&blocks_4096, &blocks_1, &blocks_512, &blocks_5000, &uneven};
  uint32_t seed = 1;
  std::size_t turn = 0;
  for (const generator &g : generators) {
    for (std::size_t size : sizes) {
      bytes data = g.make(size, seed++);
      EXPECT_TRUE(same_behaviour(data, *cuts[turn++ % 5])) << g.name << " " << size;
    }
  }
  for (std::size_t size : sizes) {
    bytes data = quillmere_test::distinct_pairs(size);
    EXPECT_TRUE(same_behaviour(data, *cuts[turn++ % 5])) << "distinct pairs " << size;
  }
}

TEST(ImplodeDifferential, EveryCuttingOfTheSameInputs) {
  const cutting *cuts[] = {&blocks_1, &blocks_512, &blocks_4096, &blocks_5000, &uneven};
  for (const generator &g : generators) {
    bytes data = g.make(24000, 77);
    for (const cutting *cut : cuts) EXPECT_TRUE(same_behaviour(data, *cut)) << g.name;
  }
}

/* Long inputs: positions wrap around 65536 twice or more, and the slides
 * pile up. */
TEST(ImplodeDifferential, InputsPastTheWrapOfPositions) {
  struct { const char *name; bytes data; const cutting *cut; } inputs[] = {
      {"records 65535", quillmere_test::record_like(65535, 3), &blocks_4096},
      {"records 65536", quillmere_test::record_like(65536, 4), &blocks_5000},
      {"records 65537", quillmere_test::record_like(65537, 5), &blocks_512},
      {"records", quillmere_test::record_like(300000, 6), &blocks_4096},
      {"text", quillmere_test::text_like(200000, 7), &uneven},
      {"runs", quillmere_test::run_heavy(300000, 8), &blocks_4096},
      {"echoes", echoes(140000, 9), &blocks_4096},
      {"periodic", periodic(140000, 10), &blocks_5000},
      {"varied runs", varied_runs(140000, 11), &blocks_1},
      {"sparse", sparse_changes(140000, 12), &blocks_4096},
  };
  for (const auto &input : inputs) EXPECT_TRUE(same_behaviour(input.data, *input.cut)) << input.name;
}

TEST(ImplodeDifferential, DegenerateInputs) {
  struct { const char *name; bytes data; } inputs[] = {
      {"one byte value", bytes(70000, 'a')},
      {"zeros", bytes(9000, 0)},
      {"two-byte period", [] {
         bytes d(40000);
         for (std::size_t i = 0; i < d.size(); i++) d[i] = i % 2 ? 'b' : 'a';
         return d;
       }()},
      {"run then its tail elsewhere", [] {
         bytes d = quillmere_test::noise(12000, 21);
         for (std::size_t i = 1000; i < 1600; i++) d[i] = 'q';
         for (std::size_t i = 4000; i < 4700; i++) d[i] = 'q';
         for (std::size_t i = 7000; i < 7300; i++) d[i] = 'q';
         return d;
       }()},
  };
  for (const auto &input : inputs) {
    EXPECT_TRUE(same_behaviour(input.data, blocks_4096)) << input.name;
    EXPECT_TRUE(same_behaviour(input.data, blocks_1)) << input.name;
  }
}

/* A sink that fails at each of its calls in turn: the same calls, status
 * and bytes taken up to there, the end code's own block included. */
TEST(ImplodeDifferential, SinkFailingAtEachCall) {
  bytes literal_only = quillmere_test::distinct_pairs(3641); /* end code spills over */
  struct { const char *name; bytes data; const cutting *cut; } inputs[] = {
      {"text", quillmere_test::text_like(90000, 31), &blocks_4096},
      {"pasted", pasted(24000, 32), &blocks_512},
      {"records", quillmere_test::record_like(40000, 33), &blocks_5000},
      {"literals", literal_only, &blocks_4096},
      {"exact blocks", quillmere_test::distinct_pairs(3640), &blocks_4096},
  };
  for (const auto &input : inputs) {
    std::size_t calls = observe(implode, input.data, *input.cut, -1).sink_sizes.size();
    ASSERT_GE(calls, 2u) << input.name;
    for (int fail_at = 0; fail_at <= static_cast<int>(calls); fail_at++)
      EXPECT_TRUE(same_behaviour(input.data, *input.cut, fail_at)) << input.name << " failing at " << fail_at;
  }
}

/* The second output block fills in the very last token before the window
 * slides and calls the source again: it must reach the sink before that
 * call, and a failure there must end the run before it. The input is a
 * run (a literal and matches at distance 1) and then only literals, with
 * the run's length chosen so that bit 65536 falls into the literal at
 * position 7673. */
TEST(ImplodeDifferential, BlockFilledByTheLastTokenBeforeARefill) {
  const std::size_t last_before_refill = 7673;
  std::size_t run = 0;
  for (std::size_t r = 300; r < 700 && run == 0; r++) {
    quillmere_test::token_writer w(0, 6);
    w.literal(0xFF);
    for (std::size_t left = r - 1; left > 0;) {
      std::size_t n = left < 518 ? left : 518;
      if (n == 1)
        w.literal(0xFF);
      else
        w.match(static_cast<unsigned>(n), 1);
      left -= n;
    }
    std::size_t before = w.bit_count() + 9 * (last_before_refill - r);
    if (before < 65536 && 65536 <= before + 9) run = r;
  }
  ASSERT_NE(run, 0u);
  bytes data(run, 0xFF);
  bytes tail = quillmere_test::distinct_pairs(12000 - run);
  data.insert(data.end(), tail.begin(), tail.end());

  observed model = observe(quillmere_test::literal_implode, data, blocks_4096, -1);
  ASSERT_GE(model.source_calls_before_sink.size(), 2u);
  ASSERT_EQ(model.source_calls_before_sink[1], 2u) << "the case misses its point";
  EXPECT_TRUE(same_behaviour(data, blocks_4096));
  EXPECT_TRUE(same_behaviour(data, blocks_4096, 1));
}

}  // namespace
