/*
 * test_implode_callbacks.cpp - how implode drives its callbacks: when the
 * source is called, the blocks the sink receives, what a failing sink
 * stops, and the window's slide.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "callbacks.h"
#include "codec/codec.h"
#include "reference_implode.h"
#include "sample_data.h"

namespace {

using quillmere_test::block_source;
using quillmere_test::bytes;
using quillmere_test::distinct_pairs;
using quillmere_test::implode_run;
using quillmere_test::recording_sink;
using quillmere_test::run_blast;
using quillmere_test::run_implode;

using counts = std::vector<uint32_t>;

/* Bytes of a stream made of `n` literals and nothing else. */
std::size_t literal_stream_length(std::size_t n) { return (16 + 9 * n + 16 + 7) / 8; }

/* The smallest input of pair-unique bytes whose stream is `length` long. */
bytes input_for_stream_length(std::size_t length) {
  std::size_t n = 0;
  while (literal_stream_length(n) < length) n++;
  EXPECT_EQ(literal_stream_length(n), length) << "no literal-only input of that stream length";
  return distinct_pairs(n);
}

TEST(ImplodeSource, IsCalledOnlyWhenTheWindowNeedsInput) {
  struct { std::size_t size; counts calls; } cases[] = {
      {0, {0}},
      {8192, {4096, 4096, 0}},
      {8193, {4096, 4096, 1, 0}},
      {4096 + 904, {4096, 904, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(run_implode(quillmere_test::noise(c.size, 3), 4096).source_results, c.calls);
  }
}

TEST(ImplodeSource, ComesBeforeTheSinkAndStopsAfterReturningZero) {
  bytes data = quillmere_test::noise(20000, 5);
  block_source source(data, 4096);
  recording_sink sink(-1, &source);
  ASSERT_EQ(implode(block_source::read, &source, recording_sink::write, &sink), IMPLODE_OK);
  ASSERT_FALSE(sink.sizes().empty());
  EXPECT_GE(sink.source_calls_seen().front(), 1u);
  /* Exactly one 0, and it is the last call. */
  EXPECT_EQ(std::count(source.results().begin(), source.results().end(), 0u), 1);
  EXPECT_EQ(source.results().back(), 0u);
}

TEST(ImplodeSink, FullBlocksThenOneFinalBlockNeverEmpty) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    bytes data = quillmere_test::noise(9000 * seed, seed);
    implode_run r = run_implode(data);
    ASSERT_EQ(r.status, IMPLODE_OK);
    ASSERT_GE(r.sink_sizes.size(), 2u);
    for (std::size_t i = 0; i + 1 < r.sink_sizes.size(); i++) EXPECT_EQ(r.sink_sizes[i], 4096u);
    EXPECT_GE(r.sink_sizes.back(), 1u);
    EXPECT_LE(r.sink_sizes.back(), 4096u);
    EXPECT_EQ(run_blast(r.stream).output, data);
  }
}

TEST(ImplodeSink, StreamOfWholeBlocksEndsWithAFullBlock) {
  /* 16 + 9n + 16 bits filling whole bytes: n = 3640 gives 8192 bytes
   * exactly (the end code completes the last byte, so no filler). */
  bytes data = input_for_stream_length(8192);
  implode_run r = run_implode(data);
  EXPECT_EQ(r.status, IMPLODE_OK);
  EXPECT_EQ(r.sink_sizes, counts({4096, 4096}));
  EXPECT_EQ(r.stream.size(), 8192u);
}

TEST(ImplodeSink, FailingOnTheFirstCallStopsEverything) {
  bytes data = quillmere_test::text_like(200000, 9);
  block_source source(data, 4096);
  recording_sink sink(0, &source);
  EXPECT_EQ(implode(block_source::read, &source, recording_sink::write, &sink), IMPLODE_SINK_FAILED);
  EXPECT_EQ(sink.sizes(), counts({4096}));
  /* Neither callback is called again after the failure. */
  EXPECT_EQ(source.calls(), sink.source_calls_seen().front());
}

TEST(ImplodeSink, FailingInTheMiddleEndsAfterThatCall) {
  bytes data = quillmere_test::noise(30000, 4);
  std::size_t calls = run_implode(data).sink_sizes.size();
  for (int fail_at = 1; fail_at + 1 < static_cast<int>(calls); fail_at++) {
    SCOPED_TRACE(fail_at);
    implode_run r = run_implode(data, 4096, fail_at);
    EXPECT_EQ(r.status, IMPLODE_SINK_FAILED);
    EXPECT_EQ(r.sink_sizes.size(), static_cast<std::size_t>(fail_at) + 1);
  }
}

TEST(ImplodeSink, FailingOnTheFinalBlockIsStillAFailure) {
  bytes data = quillmere_test::noise(30000, 4);
  implode_run good = run_implode(data);
  implode_run r = run_implode(data, 4096, static_cast<int>(good.sink_sizes.size()) - 1);
  EXPECT_EQ(r.status, IMPLODE_SINK_FAILED);
  EXPECT_EQ(r.sink_sizes, good.sink_sizes);
}

TEST(ImplodeSink, ABlockThatFailsDuringTheEndCodeStillGetsTheFinalBlock) {
  /* 8193 bytes: byte 8191, which fills the second block, is completed by
   * the end code's bits; the filler byte goes in a final block of 1. */
  bytes data = input_for_stream_length(8193);
  implode_run good = run_implode(data);
  ASSERT_EQ(good.sink_sizes, counts({4096, 4096, 1}));
  implode_run r = run_implode(data, 4096, 1);
  EXPECT_EQ(r.status, IMPLODE_SINK_FAILED);
  EXPECT_EQ(r.sink_sizes, good.sink_sizes);
}

/* A repeat whose first copy is in the input's first 4096 bytes and whose
 * second copy starts after the first slide (window position above 7673)
 * is lost with the lower half, though only 3700 bytes lie between. Just
 * before the slide the same distance is found. */
TEST(ImplodeWindow, ARepeatLostInTheSlideIsNotFound) {
  const std::size_t size = 9000;
  const std::size_t first = 4000;
  const std::size_t length = 40;
  auto with_copy_at = [&](std::size_t second) {
    bytes data = distinct_pairs(size);
    std::copy(data.begin() + first, data.begin() + first + length,
              data.begin() + static_cast<std::ptrdiff_t>(second));
    return data;
  };
  bytes after_slide = with_copy_at(first + 3700);
  bytes before_slide = with_copy_at(first + 3600);

  implode_run lost = run_implode(after_slide);
  implode_run found = run_implode(before_slide);
  EXPECT_EQ(lost.stream, quillmere_test::implode_reference(after_slide));
  EXPECT_EQ(found.stream, quillmere_test::implode_reference(before_slide));
  EXPECT_EQ(lost.stream.size(), literal_stream_length(size));
  EXPECT_LT(found.stream.size(), literal_stream_length(size) - 20);
  EXPECT_EQ(run_blast(lost.stream).output, after_slide);
  EXPECT_EQ(run_blast(found.stream).output, before_slide);
}

}  // namespace
