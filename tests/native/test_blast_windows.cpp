/*
 * test_blast_windows.cpp - output that fills, crosses and wraps the
 * 16384-byte window.
 *
 * The window is a ring: once it has been handed to the sink, matches copy
 * from bytes that sit before `next` or wrap around the window's end, and a
 * copy may itself straddle a hand-over. Each case compares blast's output
 * with the token writer's plain expansion, and the sink calls with the
 * expected split into full windows and one final part.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "callbacks.h"
#include "codec/codec.h"
#include "token_writer.h"

namespace {

using quillmere_test::blast_run;
using quillmere_test::bytes;
using quillmere_test::noise;
using quillmere_test::random_stream;
using quillmere_test::run_blast;
using quillmere_test::token_writer;

constexpr size_t window = 16384;

/* Full windows of 16384, then the rest if there is any. */
std::vector<uint32_t> split(size_t total) {
  std::vector<uint32_t> sizes(total / window, window);
  if (total % window) sizes.push_back(static_cast<uint32_t>(total % window));
  return sizes;
}

TEST(Window, SinkCallsAtTheBoundaries) {
  for (size_t total : {size_t{1}, window - 1, window, window + 1, 2 * window, 2 * window + 1,
                       5 * window - 7}) {
    /* Filled by matches and by a final literal alike. */
    for (bool literal_last : {false, true}) {
      SCOPED_TRACE(std::to_string(total) + (literal_last ? " literal last" : " match last"));
      token_writer w(0, 6);
      w.literal(0x5A);
      size_t body = literal_last ? total - 1 : total;
      while (w.expected().size() < body) {
        size_t left = body - w.expected().size();
        if (left == 1)
          w.literal(0x33);
        else
          w.match(static_cast<unsigned>(std::min<size_t>(left, 518)),
                  static_cast<unsigned>(std::min<size_t>(w.expected().size(), 3)));
      }
      if (literal_last && total > 1) w.literal(0x77);
      w.end();
      ASSERT_EQ(w.expected().size(), total);
      blast_run r = run_blast(w.finish());
      EXPECT_EQ(r.status, BLAST_OK);
      EXPECT_EQ(r.sink_sizes, split(total));
      EXPECT_EQ(r.output, w.expected());
    }
  }
}

/* A match placed at a chosen output position, after random output. */
struct placed_match {
  size_t at;  /* bytes of output before the match */
  unsigned length, distance;
};

void PrintTo(const placed_match &p, std::ostream *os) {
  *os << "length " << p.length << " distance " << p.distance << " after " << p.at << " bytes";
}

class PlacedMatch : public ::testing::TestWithParam<placed_match> {};

TEST_P(PlacedMatch, CopiesAsTheReferenceDoes) {
  const placed_match &p = GetParam();
  token_writer w(0, 6);
  w.literals(noise(p.at, static_cast<uint32_t>(p.at)));
  w.match(p.length, p.distance);
  w.literals({0x01, 0x02});
  w.match(3, 2);
  w.end();
  blast_run r = run_blast(w.finish());
  EXPECT_EQ(r.status, BLAST_OK);
  EXPECT_EQ(r.output, w.expected());
  EXPECT_EQ(r.sink_sizes, split(w.expected().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Wrap, PlacedMatch,
    ::testing::Values(
        /* at next = 5 with distance 100: source starts at window[16384 - 95] */
        placed_match{window + 5, 200, 100},
        placed_match{window + 5, 3, 100},
        /* source runs exactly to the window's end */
        placed_match{window + 95, 95, 100},
        /* the copy itself straddles a hand-over */
        placed_match{window - 4, 10, 4096},
        placed_match{window - 1, 518, 1},
        placed_match{2 * window - 3, 518, 2},
        /* farthest reach, right after and well after the wrap */
        placed_match{window, 518, 4096},
        placed_match{window + 1, 518, 4096},
        placed_match{window + 4095, 518, 4096},
        placed_match{window + 4096, 518, 4096},
        placed_match{3 * window + 10, 300, 4000}),
    [](const ::testing::TestParamInfo<placed_match> &info) {
      return "at" + std::to_string(info.param.at) + "_len" + std::to_string(info.param.length) +
             "_dist" + std::to_string(info.param.distance);
    });

/* Many random tokens over several windows, in every mode. */
TEST(Window, RandomStreamsMatchTheReference) {
  for (int lit : {0, 1})
    for (int dict = 4; dict <= 6; dict++)
      for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("literal flag " + std::to_string(lit) + ", dictionary " +
                     std::to_string(dict) + ", seed " + std::to_string(seed));
        size_t total = 3 * window + seed * 977;
        token_writer w = random_stream(seed, lit, dict, total);
        blast_run r = run_blast(w.finish());
        EXPECT_EQ(r.status, BLAST_OK);
        EXPECT_EQ(r.sink_sizes, split(total));
        EXPECT_EQ(r.output, w.expected());
      }
}

/* Once a window has gone out, the first-window distance check no longer
 * applies: distances up to 4096 are valid wherever `next` is. */
TEST(Window, FarDistancesAfterTheFirstWindowAreValid) {
  token_writer w(0, 6);
  w.literals(noise(window, 9));
  for (unsigned d = 4096; d >= 1; d = d * 3 / 4) w.match(3, d).literal(0x20);
  w.end();
  blast_run r = run_blast(w.finish());
  EXPECT_EQ(r.status, BLAST_OK);
  EXPECT_EQ(r.output, w.expected());
}

}  // namespace
