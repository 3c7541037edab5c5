/*
 * test_blast_differential.cpp - blast against the bit-by-bit decoder.
 *
 * blast decodes through a wide bit buffer and lookup tables, with a fast
 * loop away from block and window ends; reference_blast takes one byte and
 * one bit at a time. Everything that a caller can observe must be the same:
 * the status, the output bytes, the result of every source call (so blast
 * pulls exactly the blocks the bit-by-bit decoder pulls), the size of every
 * sink call, and how many source calls came before each sink call.
 *
 * The inputs are streams of every header combination and many output
 * sizes, streams from the library's compressor, copies at every short
 * distance and at the farthest reach, cut streams, failing sinks and
 * garbage; each is fed in blocks of many sizes, so that block ends fall on
 * every kind of field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "callbacks.h"
#include "codec/codec.h"
#include "lcg.h"
#include "reference_blast.h"
#include "sample_data.h"
#include "token_writer.h"

namespace {

using quillmere_test::block_source;
using quillmere_test::bytes;
using quillmere_test::lcg;
using quillmere_test::noise;
using quillmere_test::random_stream;
using quillmere_test::recording_sink;
using quillmere_test::token_writer;

constexpr size_t window = 16384;

using decoder = int (*)(byte_source, void *, byte_sink, void *);

/* Everything a caller of a decoder can see. */
struct observed {
  int status;
  bytes output;                       /* what the sink took */
  std::vector<uint32_t> sink_sizes;   /* every sink call, a failing one too */
  std::vector<uint32_t> source_results;
  std::vector<size_t> sources_before_sink; /* source calls before each sink call */
};

observed run(decoder decode, const bytes &input, const std::vector<size_t> &blocks, int fail_at) {
  block_source source(input, blocks);
  recording_sink sink(fail_at, &source);
  int status = decode(block_source::read, &source, recording_sink::write, &sink);
  return {status, sink.received(), sink.sizes(), source.results(), sink.source_calls_seen()};
}

/* How the input is cut into blocks: a pattern repeated over the whole
 * input; empty for one block; `random_up_to` > 0 for random sizes. */
struct schedule {
  const char *name;
  std::vector<size_t> pattern;
  uint32_t random_up_to;
};

const schedule whole{"whole", {}, 0};
const schedule ones{"1", {1}, 0};
const schedule sevens{"7", {7}, 0};
const schedule blocks512{"512", {512}, 0};
const schedule blocks4096{"4096", {4096}, 0};
const schedule mixed{"mixed", {1, 5, 2, 300, 1, 1, 4097, 13, 64, 8, 9, 700, 3}, 0};
const schedule random_small{"random 1-20", {}, 20};
const schedule random_large{"random 1-6000", {}, 6000};

/* Block sizes that cover `total` bytes with one more to spare, so that the
 * source's final block is always empty. */
std::vector<size_t> blocks_for(const schedule &s, size_t total, uint32_t seed) {
  std::vector<size_t> sizes;
  if (s.pattern.empty() && s.random_up_to == 0) return sizes;
  lcg g{seed};
  for (size_t sum = 0, i = 0; sum <= total; i++) {
    sizes.push_back(s.random_up_to ? 1 + g.below(s.random_up_to) : s.pattern[i % s.pattern.size()]);
    sum += sizes.back();
  }
  return sizes;
}

std::string describe(const std::vector<uint32_t> &v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size() && i < 12; i++) out += (i ? " " : "") + std::to_string(v[i]);
  return out + (v.size() > 12 ? " ... (" + std::to_string(v.size()) + ")]" : "]");
}

::testing::AssertionResult same(const observed &fast, const observed &model) {
  if (fast.status != model.status)
    return ::testing::AssertionFailure()
           << "status " << fast.status << ", the model gives " << model.status;
  if (fast.source_results != model.source_results)
    return ::testing::AssertionFailure() << "source results " << describe(fast.source_results)
                                         << ", the model's " << describe(model.source_results);
  if (fast.sink_sizes != model.sink_sizes)
    return ::testing::AssertionFailure() << "sink sizes " << describe(fast.sink_sizes)
                                         << ", the model's " << describe(model.sink_sizes);
  if (fast.sources_before_sink != model.sources_before_sink)
    return ::testing::AssertionFailure() << "sink calls fall between other source calls";
  if (fast.output != model.output) {
    auto diff = std::mismatch(fast.output.begin(), fast.output.end(), model.output.begin());
    return ::testing::AssertionFailure()
           << "output differs at byte " << (diff.first - fast.output.begin());
  }
  return ::testing::AssertionSuccess();
}

/* Runs both decoders on `input` in the blocks of `s`; returns the model's
 * run for the caller's own checks. */
::testing::AssertionResult agree(const bytes &input, const schedule &s, int fail_at = -1,
                                 uint32_t seed = 1, observed *model_run = nullptr) {
  std::vector<size_t> blocks = blocks_for(s, input.size(), seed);
  observed model = run(quillmere_test::reference_blast, input, blocks, fail_at);
  observed fast = run(blast, input, blocks, fail_at);
  ::testing::AssertionResult r = same(fast, model);
  if (model_run != nullptr) *model_run = std::move(model);
  if (!r) r << " (blocks " << s.name << ", sink failing at " << fail_at << ")";
  return r;
}

/* The stream so far with `garbage` random bytes of bits appended. */
bytes with_garbage(token_writer w, size_t garbage, uint32_t seed) {
  for (unsigned char b : noise(garbage, seed)) w.bits(b, 8);
  return w.finish();
}

std::string mode(int literal_flag, int dictionary) {
  return "literal flag " + std::to_string(literal_flag) + ", dictionary " + std::to_string(dictionary);
}

/* Output sizes from empty to several windows: every size next to a window
 * boundary, and next to the point where a longest match no longer fits
 * before the window's end. */
std::vector<size_t> output_sizes() {
  std::vector<size_t> sizes = {0, 1, 2, 3, 9, 100, 517, 518, 519, 1000, 300000};
  for (size_t boundary : {window, 2 * window, 4 * window})
    for (size_t d = 0; d <= 2; d++) {
      sizes.push_back(boundary - d);
      if (d) sizes.push_back(boundary + d);
    }
  for (size_t d : {518, 519, 520}) sizes.push_back(window - d);
  sizes.push_back(5 * window + 4321);
  sizes.push_back(11 * window + 77);
  return sizes;
}

TEST(BlastDifferential, RandomStreamsInEveryModeAndSize) {
  uint32_t seed = 1;
  for (int lit : {0, 1})
    for (int dict = 4; dict <= 6; dict++)
      for (size_t size : output_sizes()) {
        SCOPED_TRACE(mode(lit, dict) + ", output " + std::to_string(size));
        bytes stream = random_stream(seed++, lit, dict, size).finish();
        for (const schedule *s : {&whole, &blocks512, &blocks4096, &mixed, &random_large})
          ASSERT_TRUE(agree(stream, *s, -1, seed));
        /* Byte-sized blocks on the smaller streams and on one large one. */
        if (stream.size() < 20000 || size == 300000) {
          ASSERT_TRUE(agree(stream, ones));
          ASSERT_TRUE(agree(stream, sevens));
          ASSERT_TRUE(agree(stream, random_small, -1, seed));
        }
      }
}

/* What the library's own compressor makes, from data of four shapes. */
TEST(BlastDifferential, CompressedSampleData) {
  const struct {
    const char *name;
    bytes (*make)(size_t, uint32_t);
  } shapes[] = {{"text", quillmere_test::text_like},
                {"records", quillmere_test::record_like},
                {"runs", quillmere_test::run_heavy},
                {"noise", noise}};
  for (const auto &shape : shapes)
    for (size_t size : {size_t{0}, size_t{1}, size_t{700}, window, window + 1, 3 * window + 500,
                        size_t{160000}}) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(size) + " bytes");
      quillmere_test::implode_run packed = quillmere_test::run_implode(shape.make(size, static_cast<uint32_t>(size) + 3));
      ASSERT_EQ(packed.status, IMPLODE_OK);
      /* The end code is followed by filler bits and then by other bytes,
       * which neither decoder may ask for. */
      bytes input = packed.stream;
      bytes tail = noise(5000, 8);
      input.insert(input.end(), tail.begin(), tail.end());
      for (const schedule *s : {&whole, &blocks512, &blocks4096, &mixed, &random_large}) {
        observed model;
        ASSERT_TRUE(agree(input, *s, -1, 7, &model));
        ASSERT_EQ(model.status, BLAST_OK);
        ASSERT_EQ(model.output.size(), size);
      }
      if (packed.stream.size() < 30000) {
        ASSERT_TRUE(agree(input, ones));
        ASSERT_TRUE(agree(input, random_small, -1, 5));
      }
    }
}

/* Copies whose distance is shorter than their length repeat a pattern;
 * every short distance, lengths around the copy's piece sizes (16, 32,
 * the 64 bytes copied without a test) and around 71, the longest length
 * of the fast loop's tables, in the first window and across a hand-over. */
TEST(BlastDifferential, OverlappingCopies) {
  for (int lit : {0, 1}) {
    token_writer w(lit, 4);
    w.literals(noise(40, 2));
    lcg g{9};
    while (w.expected().size() < 3 * window) {
      for (unsigned distance = 1; distance <= 72; distance++)
        for (unsigned length : {2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u,
                                65u, 71u, 72u, 100u, 518u})
          if (length > 2 || distance <= 256) {
            w.match(length, distance);
            if (g.below(3) == 0) w.literal(static_cast<unsigned char>(g.below(256)));
          }
    }
    w.end();
    bytes stream = w.finish();
    SCOPED_TRACE("literal flag " + std::to_string(lit));
    for (const schedule *s : {&whole, &sevens, &blocks512, &random_large})
      ASSERT_TRUE(agree(stream, *s, -1, 3));
  }
}

/* Every length code at both ends of its extra bits, each with every
 * distance code at both ends of its low bits: the fast loop splits a token
 * into the part its size table reads (a head, and a distance code that the
 * index may hold whole, in part or not at all) and the rest, so each pair
 * lands on a different split. A literal now and then shifts what follows. */
TEST(BlastDifferential, EveryLengthCodeWithEveryDistanceCode) {
  const unsigned lengths[] = {2,  3,  4,  5,  6,   7,   8,   9,   10,  11,  12,  15, 16,
                              23, 24, 39, 40, 71, 72, 135, 136, 263, 264, 517, 518};
  for (int lit : {0, 1})
    for (int dict = 4; dict <= 6; dict++) {
      token_writer w(lit, dict);
      w.literals(noise(4096, static_cast<uint32_t>(dict)));
      lcg g{static_cast<uint32_t>(40 + lit * 3 + dict)};
      for (unsigned length : lengths)
        for (unsigned code = 0; code < 64; code++)
          for (unsigned top : {0u, 1u}) {
            const unsigned low_bits = length == 2 ? 2 : static_cast<unsigned>(dict);
            w.match(length, (code << low_bits) + 1 + top * ((1u << low_bits) - 1));
            if (g.below(5) == 0) w.literal(static_cast<unsigned char>(g.below(256)));
          }
      w.end();
      bytes stream = w.finish();
      SCOPED_TRACE(mode(lit, dict));
      for (const schedule *s : {&whole, &sevens, &mixed, &random_large})
        ASSERT_TRUE(agree(stream, *s, -1, 12));
    }
}

/* The farthest distances right after each hand-over, where a copy reads
 * the previous window's tail, and matches that straddle the hand-over. */
TEST(BlastDifferential, FarCopiesAroundHandOvers) {
  for (int dict = 4; dict <= 6; dict++) {
    const unsigned reach = 64u << dict;
    token_writer w(0, dict);
    w.literals(noise(window - 600, 4));
    lcg g{11};
    while (w.expected().size() < 4 * window + 3000) {
      size_t to_end = window - w.expected().size() % window;
      if (to_end < 700) {
        /* Close to the end: lengths that end right at it or cross it,
         * at the farthest reach (256 at most for length 2). Each draw is
         * its own statement, as argument order is unspecified. */
        unsigned length = static_cast<unsigned>(to_end > 518 ? 2 + g.below(517) : to_end + g.below(3));
        length = std::max(2u, std::min(length, 518u));
        unsigned distance = (length == 2 ? 256 : reach) - g.below(3);
        w.match(length, distance);
      } else if (to_end > window - 700) {
        /* Just after a hand-over: reach back into the last window. */
        unsigned length = 3 + g.below(516);
        w.match(length, reach - g.below(8));
        w.match(2, 256 - g.below(4));
      } else {
        /* A length of 2 reaches 256 bytes at most. */
        unsigned length = 2 + g.below(517);
        unsigned distance = 1 + g.below(length == 2 ? 256 : reach);
        w.match(length, distance);
      }
      if (g.below(2)) w.literal(static_cast<unsigned char>(g.below(256)));
    }
    w.end();
    bytes stream = w.finish();
    SCOPED_TRACE("dictionary " + std::to_string(dict));
    for (const schedule *s : {&whole, &ones, &mixed, &blocks4096, &random_small})
      ASSERT_TRUE(agree(stream, *s, -1, 4));
  }
}

/* Runs of literals of every length up to 30, which with plain literals
 * the fast loop takes five at a time, and single literals between
 * matches; some runs end right at a window's end or cross it, and the
 * blocks put source block ends inside runs too. */
TEST(BlastDifferential, LiteralRunsAcrossHandOversAndBlockEnds) {
  for (int lit : {0, 1}) {
    token_writer w(lit, 5);
    w.literals(noise(2048, 30)); /* every distance below is valid */
    lcg g{21};
    uint32_t seed = 31;
    while (w.expected().size() < 4 * window + 1000) {
      const size_t to_end = window - w.expected().size() % window;
      /* Near the end: from 6 short of it to 6 past it. */
      const int near = static_cast<int>(to_end) - 6 + static_cast<int>(g.below(13));
      const unsigned run = to_end < 40 && near > 0 ? static_cast<unsigned>(near) : 1 + g.below(30);
      w.literals(noise(run, seed++));
      const unsigned length = 2 + g.below(39);
      const unsigned reach = length == 2 ? 256 : 2048;
      const unsigned distance = g.below(3) == 0 ? 1 + g.below(31) : 1 + g.below(reach);
      w.match(length, distance);
    }
    w.end();
    bytes stream = w.finish();
    SCOPED_TRACE("literal flag " + std::to_string(lit));
    for (const schedule *s : {&whole, &ones, &sevens, &blocks512, &mixed, &random_small, &random_large})
      ASSERT_TRUE(agree(stream, *s, -1, 6));
    /* A sink failing at the hand-overs, which a run may have passed. */
    for (int fail_at : {0, 1, 3}) ASSERT_TRUE(agree(stream, random_large, fail_at, 8));
  }
}

/* A distance reaching before the first output byte, which can happen only
 * in the first 4096 bytes; reaching exactly to the first byte is valid,
 * and later in the first window every distance is. */
TEST(BlastDifferential, DistanceTooFarWherever) {
  for (int lit : {0, 1})
    for (size_t before : {size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{300}, size_t{4000},
                          size_t{4095}, size_t{4096}, window - 519, window - 1})
      for (unsigned over : {0u, 1u, 2u}) {
        for (unsigned length : {2u, 3u, 518u}) {
          unsigned distance = static_cast<unsigned>(std::min<size_t>(before, 256)) + over;
          if (length > 2) distance = static_cast<unsigned>(std::min<size_t>(before, 4096)) + over;
          if (length > 2 && distance > 4096) continue;
          if (length == 2 && distance > 256) continue;
          token_writer w(lit, 6);
          w.literals(noise(before, static_cast<uint32_t>(before)));
          /* Tokens after it, so that it is met by the fast loop too. */
          w.match(length, distance).literals(noise(40, 1)).end();
          bytes stream = w.finish();
          SCOPED_TRACE(std::to_string(before) + " bytes, then length " + std::to_string(length) +
                       " at distance " + std::to_string(distance));
          for (const schedule *s : {&whole, &ones, &mixed, &random_large}) {
            observed model;
            ASSERT_TRUE(agree(stream, *s, -1, 2, &model));
            ASSERT_EQ(model.status, distance > before ? BLAST_DISTANCE_TOO_FAR : BLAST_OK);
          }
          /* A failing final flush leaves the status as it is. */
          ASSERT_TRUE(agree(stream, whole, 0));
        }
      }
}

/* A stream that stops short, at every byte of small streams and at many
 * bytes of large ones: both decoders run out of input at the same source
 * call, with the same output delivered. */
TEST(BlastDifferential, StreamsCutAnywhere) {
  for (int lit : {0, 1})
    for (int dict = 4; dict <= 6; dict++) {
      SCOPED_TRACE(mode(lit, dict));
      bytes small = random_stream(100 + static_cast<uint32_t>(dict), lit, dict, 700).finish();
      for (size_t cut = 0; cut <= small.size(); cut++) {
        bytes input(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(cut));
        SCOPED_TRACE("cut at " + std::to_string(cut));
        for (const schedule *s : {&whole, &ones, &sevens, &random_small})
          ASSERT_TRUE(agree(input, *s, -1, static_cast<uint32_t>(cut)));
      }

      bytes large = random_stream(200 + static_cast<uint32_t>(dict), lit, dict, 3 * window).finish();
      lcg g{static_cast<uint32_t>(lit * 10 + dict)};
      for (int i = 0; i < 60; i++) {
        /* Half of the cuts near the end, where the stream's last windows
         * and the end code lie. */
        size_t cut = i % 2 ? large.size() - g.below(400) : g.below(static_cast<uint32_t>(large.size()));
        bytes input(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(cut));
        SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(large.size()));
        ASSERT_TRUE(agree(input, whole));
        ASSERT_TRUE(agree(input, i % 3 ? random_large : blocks512, -1, static_cast<uint32_t>(i)));
      }
    }
}

/* A sink that fails on each of its calls in turn, on streams that end
 * well, run out of input or reach too far. */
TEST(BlastDifferential, SinkFailingAtEachCall) {
  std::vector<std::pair<std::string, bytes>> streams;
  for (int lit : {0, 1})
    for (int dict = 4; dict <= 6; dict++) {
      streams.push_back({mode(lit, dict), random_stream(300 + static_cast<uint32_t>(dict), lit, dict,
                                                        5 * window + 100).finish()});
      streams.push_back({mode(lit, dict) + " exact windows",
                         random_stream(310 + static_cast<uint32_t>(dict), lit, dict, 3 * window).finish()});
    }
  bytes cut = streams[0].second;
  cut.resize(cut.size() * 2 / 3);
  streams.push_back({"cut", cut});
  token_writer across(1, 6);
  across.literals(noise(window - 10, 6)).match(20, 4096).literals(noise(100, 7)).match(518, 4096);
  streams.push_back({"across a hand-over", across.end().finish()});
  token_writer far(0, 6);
  streams.push_back({"too far", far.literals(noise(3000, 6)).match(3, 3500).end().finish()});

  for (const auto &entry : streams) {
    observed model;
    ASSERT_TRUE(agree(entry.second, whole, -1, 1, &model)) << entry.first;
    for (int fail_at = 0; fail_at < static_cast<int>(model.sink_sizes.size()); fail_at++) {
      SCOPED_TRACE(entry.first + ", sink failing at call " + std::to_string(fail_at));
      for (const schedule *s : {&whole, &mixed, &random_large})
        ASSERT_TRUE(agree(entry.second, *s, fail_at, static_cast<uint32_t>(fail_at)));
    }
  }
  /* Byte-sized blocks, failing on a full window and on the final flush. */
  for (int fail_at : {0, 1, 5}) ASSERT_TRUE(agree(streams[0].second, ones, fail_at));
}

/* Random bytes: with any header, with a valid one, and after a first
 * window, where every distance is valid and random tokens run on until
 * the input ends (or an end code turns up by chance). */
TEST(BlastDifferential, Garbage) {
  for (uint32_t seed = 0; seed < 400; seed++) {
    bytes input = noise(seed % 64, seed);
    SCOPED_TRACE("noise " + std::to_string(seed));
    ASSERT_TRUE(agree(input, whole));
    ASSERT_TRUE(agree(input, ones));
    if (input.size() >= 2) {
      input[0] = static_cast<unsigned char>(seed % 2);
      input[1] = static_cast<unsigned char>(4 + seed % 3);
      ASSERT_TRUE(agree(input, whole));
      ASSERT_TRUE(agree(input, sevens));
    }
  }
  for (int lit : {0, 1})
    for (int dict = 4; dict <= 6; dict++)
      for (uint32_t seed = 0; seed < 6; seed++) {
        SCOPED_TRACE(mode(lit, dict) + ", seed " + std::to_string(seed));
        token_writer w(lit, dict);
        w.literals(noise(window + seed * 1000, seed));
        bytes input = with_garbage(w, 3000 + seed * 2000, seed + 50);
        for (const schedule *s : {&whole, &sevens, &mixed, &random_large})
          ASSERT_TRUE(agree(input, *s, -1, seed));
      }
}

}  // namespace
