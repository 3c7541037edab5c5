/*
 * test_implode_streams.cpp - the streams implode writes: fixed examples
 * worked out by hand from the format, the parse's choices (longest, then
 * nearest; short matches only within 256 bytes; the 4096-byte reach), and
 * independence from how the source cuts its blocks.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "callbacks.h"
#include "codec/codec.h"
#include "reference_implode.h"
#include "sample_data.h"
#include "token_writer.h"

namespace {

using quillmere_test::bytes;
using quillmere_test::implode_run;
using quillmere_test::run_blast;
using quillmere_test::run_implode;
using quillmere_test::token_writer;

bytes repeat(std::size_t n, unsigned char value) { return bytes(n, value); }

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct example {
  const char *name;
  bytes input;
  bytes stream;
};

void PrintTo(const example &e, std::ostream *os) { *os << e.name; }

const bytes xy = {0x58, 0x59};

const example examples[] = {
    {"Empty", {}, {0x00, 0x06, 0x01, 0xFF}},
    {"OneByte", {0x61}, {0x00, 0x06, 0xC2, 0x02, 0xFE, 0x01}},
    {"LastLoneByteIsLiteral", {0x00, 0x00}, {0x00, 0x06, 0x00, 0x00, 0x04, 0xFC, 0x03}},
    {"OverlappingMatch", {0x61, 0x61, 0x61, 0x61}, {0x00, 0x06, 0xC2, 0x3E, 0x10, 0xF0, 0x0F}},
    {"Length2TwoLowBits", {0x61, 0x62, 0x61, 0x62},
     {0x00, 0x06, 0xC2, 0x88, 0xED, 0x05, 0xFC, 0x03}},
    {"Run1000", repeat(1000, 0x61),
     {0x00, 0x06, 0xC2, 0x02, 0xFC, 0x07, 0x02, 0xB2, 0x07, 0x02, 0xFE, 0x01}},
    {"Run519", repeat(519, 0x61), {0x00, 0x06, 0xC2, 0x02, 0xFC, 0x07, 0x02, 0xFE, 0x01}},
    {"Run520EndsWithLiteral", repeat(520, 0x61),
     {0x00, 0x06, 0xC2, 0x02, 0xFC, 0x07, 0x84, 0x05, 0xFC, 0x03}},
    {"Length2AtDistance256", concat({xy, repeat(254, 0x2D), xy}),
     {0x00, 0x06, 0xB0, 0x64, 0x69, 0x09, 0xAC, 0x0F, 0x2C, 0xC0, 0x01, 0xFF}},
    {"Length2AtDistance257GoesAsLiterals", concat({xy, repeat(255, 0x2D), xy}),
     {0x00, 0x06, 0xB0, 0x64, 0x69, 0x09, 0xB4, 0x0F, 0xC0, 0x92, 0x15, 0xF0, 0x0F}},
    {"NearestOfEquallyLong",
     {0x61, 0x62, 0x63, 0x58, 0x61, 0x62, 0x63, 0x59, 0x61, 0x62, 0x63},
     {0x00, 0x06, 0xC2, 0x88, 0x19, 0x83, 0xF5, 0x07, 0x59, 0x7F, 0x08, 0xF8, 0x07}},
    {"LongestBeforeNearest",
     {0x61, 0x62, 0x63, 0x64, 0x58, 0x61, 0x62, 0x63, 0x59, 0x61, 0x62, 0x63, 0x64},
     {0x00, 0x06, 0xC2, 0x88, 0x19, 0x43, 0x06, 0xEB, 0x13, 0xB2, 0x66, 0x24, 0xE0, 0x1F}},
};

class ExampleStream : public testing::TestWithParam<example> {};

TEST_P(ExampleStream, IsWrittenByteForByteAndDecodesBack) {
  const example &e = GetParam();
  for (std::size_t block : {std::size_t{1}, std::size_t{512}, std::size_t{4096}}) {
    SCOPED_TRACE(block);
    implode_run r = run_implode(e.input, block);
    EXPECT_EQ(r.status, IMPLODE_OK);
    EXPECT_EQ(r.stream, e.stream);
  }
  EXPECT_EQ(quillmere_test::implode_reference(e.input), e.stream);
  quillmere_test::blast_run back = run_blast(e.stream);
  EXPECT_EQ(back.status, BLAST_OK);
  EXPECT_EQ(back.output, e.input);
}

INSTANTIATE_TEST_SUITE_P(Implode, ExampleStream, testing::ValuesIn(examples),
                         [](const testing::TestParamInfo<example> &info) {
                           return std::string(info.param.name);
                         });

/* X Y Z, filler, X Y Z again: a 3-byte match reaches exactly 4096 back,
 * and no farther. */
TEST(ImplodeReach, Length3MatchAtDistance4096ButNot4097) {
  const bytes xyz = {0x58, 0x59, 0x5A};
  token_writer at_4096(0, 6);
  at_4096.literals({0x58, 0x59, 0x5A, 0x2D});
  for (int i = 0; i < 7; i++) at_4096.match(518, 1);
  at_4096.match(4093 - 1 - 7 * 518, 1).match(3, 4096).end();
  EXPECT_EQ(run_implode(concat({xyz, repeat(4093, 0x2D), xyz})).stream, at_4096.finish());

  token_writer at_4097(0, 6);
  at_4097.literals({0x58, 0x59, 0x5A, 0x2D});
  for (int i = 0; i < 7; i++) at_4097.match(518, 1);
  at_4097.match(4094 - 1 - 7 * 518, 1).literals(xyz).end();
  EXPECT_EQ(run_implode(concat({xyz, repeat(4094, 0x2D), xyz})).stream, at_4097.finish());
}

/* Every length symbol and its extra bits, and distances across the whole
 * reach, each as the only match of its input. */
TEST(ImplodeReach, EveryLengthAndDistanceIsCodedAsTheDecoderReadsIt) {
  bytes base = quillmere_test::distinct_pairs(6000);
  for (unsigned length : {3u, 4u, 9u, 10u, 11u, 23u, 24u, 39u, 40u, 135u, 136u, 263u, 264u, 518u}) {
    for (unsigned distance : {600u, 1000u, 4096u}) {
      SCOPED_TRACE(testing::Message() << length << " at " << distance);
      /* A copy of `length` bytes from `distance` back, inside pair-unique
       * data: the only repeat there is. */
      bytes data = base;
      std::size_t at = 5000 - length;
      std::copy(base.begin() + static_cast<std::ptrdiff_t>(at - distance),
                base.begin() + static_cast<std::ptrdiff_t>(at - distance + length),
                data.begin() + static_cast<std::ptrdiff_t>(at));
      implode_run r = run_implode(data);
      EXPECT_EQ(run_blast(r.stream).output, data);
      /* The match saves bits over literals only if it was found. */
      EXPECT_LT(r.stream.size(), (32 + 9 * data.size()) / 8);
    }
  }
}

/* The window keeps the stream independent of the source's blocks, larger
 * blocks than its room included: what does not fit is taken later. */
TEST(ImplodeBlocks, SameStreamWhateverTheBlockSizes) {
  bytes data = quillmere_test::text_like(30000, 7);
  bytes expected = run_implode(data, 4096).stream;
  EXPECT_EQ(expected, quillmere_test::implode_reference(data));
  for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{1000},
                            std::size_t{8192}, std::size_t{10000}, data.size()}) {
    SCOPED_TRACE(block);
    EXPECT_EQ(run_implode(data, block).stream, expected);
  }
}

}  // namespace
