/*
 * test_blast_callbacks.cpp - how blast drives its source and sink.
 *
 * The conversion layer counts the input that lies beyond the last block
 * blast pulled, so blast must take input only as it needs bits, must not
 * call the source again after the block that holds the end code (or the
 * byte that made the stream invalid), and must never call it after it
 * returned 0. The way the input is cut into blocks must not change
 * anything else. A failing sink must stop the run at once.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "callbacks.h"
#include "codec/codec.h"
#include "token_writer.h"

namespace {

using quillmere_test::block_source;
using quillmere_test::blast_run;
using quillmere_test::bytes;
using quillmere_test::noise;
using quillmere_test::random_stream;
using quillmere_test::recording_sink;
using quillmere_test::run_blast;
using quillmere_test::token_writer;

constexpr size_t runs_out = std::numeric_limits<size_t>::max();

struct corpus_entry {
  std::string name;
  bytes stream;
  /* Bytes up to and including the one that holds the last bit blast must
   * read, or runs_out when the stream ends before its end code. */
  size_t needed;
};

std::vector<corpus_entry> corpus() {
  std::vector<corpus_entry> c;
  auto complete = [&c](std::string name, const token_writer &w) {
    bytes s = w.finish();
    size_t n = s.size();
    c.push_back({std::move(name), std::move(s), n});
  };
  complete("EndCodeOnly", token_writer(1, 4).end());
  complete("PlainLiterals", token_writer(0, 6).literals({0x61, 0x62, 0x63}).end());
  complete("CodedLiterals", token_writer(1, 6).literals({0x61, 0x62, 0x63}).end());
  complete("Random0", random_stream(11, 0, 6, 40000));
  complete("Random1", random_stream(12, 1, 4, 40000));
  complete("ExactWindow", random_stream(13, 1, 5, 16384));

  c.push_back({"BadLiteralFlag", {0x02, 0x06, 0x01, 0xFF}, 1});
  c.push_back({"BadDictionary", {0x01, 0x07, 0x01, 0xFF}, 2});

  token_writer far(1, 6);
  far.literals(noise(300, 4)).match(3, 301);
  size_t far_needed = far.byte_count();
  far.literals(noise(50, 5)).end();
  c.push_back({"DistanceTooFar", far.finish(), far_needed});

  bytes cut = random_stream(14, 0, 6, 30000).finish();
  cut.resize(cut.size() - 3);
  c.push_back({"Truncated", cut, runs_out});
  c.push_back({"Empty", {}, runs_out});
  return c;
}

struct schedule {
  std::string name;
  std::vector<size_t> sizes; /* cycled */
};

const schedule schedules[] = {
    {"1", {1}},       {"2", {2}},       {"3", {3}},         {"7", {7}},
    {"4095", {4095}}, {"4096", {4096}}, {"Irregular", {1, 5, 2, 300, 1, 1, 4097, 13, 64}},
};

/* The block sizes of `s` as an explicit list long enough for `total`. */
std::vector<size_t> expand(const schedule &s, size_t total) {
  std::vector<size_t> sizes;
  size_t sum = 0;
  for (size_t i = 0; sum < total + 1; i++) {
    sizes.push_back(s.sizes[i % s.sizes.size()]);
    sum += sizes.back();
  }
  return sizes;
}

/* How many calls a decoder that reads only what it needs makes. */
size_t expected_calls(const std::vector<size_t> &sizes, size_t needed, size_t stream_size) {
  size_t target = needed == runs_out ? stream_size : needed;
  size_t calls = 0, sum = 0;
  while (sum < target) sum += sizes[calls++];
  return needed == runs_out ? calls + 1 : calls;
}

TEST(Blocks, AnyScheduleGivesTheSameRun) {
  for (const corpus_entry &e : corpus()) {
    blast_run whole = run_blast(e.stream);
    /* Bytes after the end: in the same block and in later ones. */
    std::vector<bytes> inputs = {e.stream};
    if (e.needed != runs_out) {
      bytes tail = e.stream;
      bytes extra = noise(9000, 3);
      tail.insert(tail.end(), extra.begin(), extra.end());
      inputs.push_back(tail);
    }
    for (const schedule &s : schedules)
      for (const bytes &input : inputs) {
        SCOPED_TRACE(e.name + " in blocks " + s.name +
                     (input.size() > e.stream.size() ? " with trailing bytes" : ""));
        std::vector<size_t> sizes = expand(s, input.size());
        block_source source(input, sizes);
        recording_sink sink;
        int status = blast(block_source::read, &source, recording_sink::write, &sink);
        EXPECT_EQ(status, whole.status);
        EXPECT_EQ(sink.received(), whole.output);
        EXPECT_EQ(sink.sizes(), whole.sink_sizes);
        EXPECT_TRUE(sink.one_address());
        EXPECT_EQ(source.calls(), expected_calls(sizes, e.needed, input.size()));
        /* Once the source said 0, it was not asked again. */
        for (size_t i = 0; i + 1 < source.results().size(); i++) EXPECT_NE(source.results()[i], 0u);
      }
  }
}

/* A sink that fails on a full window ends the run at once: no final
 * flush, no further source call, nothing more to the sink. */
TEST(SinkFailure, OnAFullWindowStopsEverything) {
  /* The window is filled by a literal, by the end of a match, or in the
   * middle of a match's copy. */
  const char *fills[] = {"literal", "match end", "mid-match"};
  for (int fill = 0; fill < 3; fill++)
    for (int fail_at : {0, 1}) {
      SCOPED_TRACE(std::string(fills[fill]) + " fills window " + std::to_string(fail_at));
      token_writer w(0, 6);
      w.literal(0x41);
      size_t full = 16384 * static_cast<size_t>(fail_at + 1);
      size_t body = fill == 0 ? full - 1 : fill == 1 ? full : full - 10;
      while (w.expected().size() < body) {
        size_t left = body - w.expected().size();
        if (left == 1)
          w.literal(0x43);
        else
          w.match(static_cast<unsigned>(std::min<size_t>(left, 518)), 1);
      }
      if (fill == 0) w.literal(0x42);
      w.match(518, 1).literals(noise(100, 1)).end();
      ASSERT_GE(w.expected().size(), full);

      block_source source(w.finish(), 1);
      recording_sink sink(fail_at, &source);
      int status = blast(block_source::read, &source, recording_sink::write, &sink);
      EXPECT_EQ(status, BLAST_SINK_FAILED);
      EXPECT_EQ(sink.sizes(), std::vector<uint32_t>(static_cast<size_t>(fail_at + 1), 16384u));
      EXPECT_EQ(sink.received(), bytes(w.expected().begin(), w.expected().begin() + 16384 * fail_at));
      ASSERT_EQ(sink.source_calls_seen().size(), static_cast<size_t>(fail_at + 1));
      EXPECT_EQ(source.calls(), sink.source_calls_seen().back());
    }
}

/* A failure on the final flush is reported only when the stream was
 * otherwise fine; a stream error is the stronger news. */
TEST(SinkFailure, OnTheFinalFlush) {
  struct flush_case {
    const char *name;
    bytes stream;
    int fail_at;
    int status;
    std::vector<uint32_t> sizes;
  };
  bytes cut = token_writer(0, 6).literals({1, 2, 3}).finish();
  bytes far = token_writer(0, 6).literals({1, 2, 3}).match(3, 4).end().finish();
  const flush_case cases[] = {
      {"SmallStream", token_writer(0, 6).literals({1, 2, 3}).end().finish(), 0, BLAST_SINK_FAILED, {3}},
      {"AfterAFullWindow", random_stream(5, 0, 6, 16384 + 10).finish(), 1, BLAST_SINK_FAILED, {16384, 10}},
      {"OutOfInputStays", cut, 0, BLAST_OUT_OF_INPUT, {3}},
      {"DistanceTooFarStays", far, 0, BLAST_DISTANCE_TOO_FAR, {3}},
      /* Exactly one window: the failure is on the full window itself. */
      {"ExactWindow", random_stream(6, 1, 6, 16384).finish(), 0, BLAST_SINK_FAILED, {16384}},
  };
  for (const flush_case &c : cases) {
    SCOPED_TRACE(c.name);
    block_source source(c.stream);
    recording_sink sink(c.fail_at);
    EXPECT_EQ(blast(block_source::read, &source, recording_sink::write, &sink), c.status);
    EXPECT_EQ(sink.sizes(), c.sizes);
  }
}

}  // namespace
