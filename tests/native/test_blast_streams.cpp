/*
 * test_blast_streams.cpp - what blast makes of a stream: every status,
 * both literal modes, all dictionary sizes, and the copy rules of matches,
 * all within the first 16384-byte window.
 *
 * Fixed byte strings anchor the bit layout (they were worked out by hand
 * from the format, not produced by this code); the token writer then
 * builds the larger cases, whose expected output is its own plain
 * expansion of the tokens.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "callbacks.h"
#include "codec/codec.h"
#include "token_writer.h"

namespace {

using quillmere_test::blast_run;
using quillmere_test::bytes;
using quillmere_test::noise;
using quillmere_test::run_blast;
using quillmere_test::run_blast_blocks;
using quillmere_test::token_writer;

const bytes abc = {0x61, 0x62, 0x63};

struct known_stream {
  const char *name;
  bytes stream;
  std::function<token_writer()> tokens;
  int status;
  bytes output;
};

const known_stream known_streams[] = {
    {"EndCodeOnly", {0x00, 0x06, 0x01, 0xFF}, [] { return token_writer(0, 6).end(); },
     BLAST_OK, {}},
    {"PlainLiterals", {0x00, 0x06, 0xC2, 0x88, 0x19, 0x0B, 0xF8, 0x07},
     [] { return token_writer(0, 6).literals(abc).end(); }, BLAST_OK, abc},
    {"CodedLiterals", {0x01, 0x06, 0x0E, 0x93, 0x11, 0xF0, 0x0F},
     [] { return token_writer(1, 6).literals(abc).end(); }, BLAST_OK, abc},
    {"MatchLength3Distance1", {0x00, 0x06, 0xC2, 0x3E, 0x10, 0xF0, 0x0F},
     [] { return token_writer(0, 6).literal(0x61).match(3, 1).end(); }, BLAST_OK,
     {0x61, 0x61, 0x61, 0x61}},
    {"Length2MatchSendsTwoLowBits", {0x00, 0x04, 0xC2, 0x88, 0xED, 0x05, 0xFC, 0x03},
     [] { return token_writer(0, 4).literals({0x61, 0x62}).match(2, 2).end(); },
     BLAST_OK, {0x61, 0x62, 0x61, 0x62}},
    {"CodedDictionary5Length6", {0x01, 0x05, 0x0E, 0xB3, 0x1E, 0x02, 0xFE, 0x01},
     [] { return token_writer(1, 5).literals({0x61, 0x62}).match(6, 2).end(); },
     BLAST_OK, {0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62}},
    {"DistanceBeforeFirstByte", {0x00, 0x06, 0xC2, 0x7E, 0x10, 0xF0, 0x0F},
     [] { return token_writer(0, 6).literal(0x61).match(3, 2).end(); },
     BLAST_DISTANCE_TOO_FAR, {0x61}},
};

void PrintTo(const known_stream &k, std::ostream *os) { *os << k.name; }

class KnownStream : public ::testing::TestWithParam<known_stream> {};

TEST_P(KnownStream, DecodesAndIsWhatTheWriterWrites) {
  const known_stream &k = GetParam();
  EXPECT_EQ(k.tokens().finish(), k.stream);

  blast_run r = run_blast(k.stream);
  EXPECT_EQ(r.status, k.status);
  EXPECT_EQ(r.output, k.output);
  /* Everything fits one window: a single final flush, or none at all. */
  EXPECT_EQ(r.sink_sizes.size(), k.output.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Streams, KnownStream, ::testing::ValuesIn(known_streams),
                         [](const ::testing::TestParamInfo<known_stream> &info) {
                           return std::string(info.param.name);
                         });

TEST(Header, EndCodeWorksAfterEveryValidHeader) {
  for (unsigned char lit : {0, 1})
    for (unsigned char dict : {4, 5, 6}) {
      blast_run r = run_blast({lit, dict, 0x01, 0xFF});
      EXPECT_EQ(r.status, BLAST_OK) << int(lit) << " " << int(dict);
      EXPECT_TRUE(r.sink_sizes.empty());
    }
}

TEST(Header, LiteralFlagAbove1StopsAfterFirstByte) {
  for (int flag = 2; flag <= 255; flag++) {
    /* In 1-byte blocks, a second source call would mean the second
     * header byte was asked for. */
    blast_run r = run_blast_blocks({static_cast<unsigned char>(flag), 0x06, 0x01, 0xFF}, 1);
    EXPECT_EQ(r.status, BLAST_BAD_LITERAL_FLAG) << flag;
    EXPECT_EQ(r.source_calls, 1u) << flag;
    EXPECT_TRUE(r.sink_sizes.empty()) << flag;
  }
}

/* Short and malformed inputs: status, source calls in 1-byte blocks (the
 * last of which may be the one that returns 0), and no sink call since
 * nothing was produced. */
struct short_input {
  bytes input;
  int status;
  size_t source_calls;
};

void PrintTo(const short_input &c, std::ostream *os) {
  *os << "input";
  for (unsigned char b : c.input) *os << ' ' << std::hex << std::uppercase << int(b);
}

class ShortInput : public ::testing::TestWithParam<short_input> {};

TEST_P(ShortInput, StatusWithoutOutput) {
  const short_input &c = GetParam();
  blast_run r = run_blast_blocks(c.input, 1);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.source_calls, c.source_calls);
  EXPECT_TRUE(r.sink_sizes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ShortInput,
    ::testing::Values(short_input{{}, BLAST_OUT_OF_INPUT, 1},
                      short_input{{0x02}, BLAST_BAD_LITERAL_FLAG, 1},
                      short_input{{0x00}, BLAST_OUT_OF_INPUT, 2},
                      short_input{{0x00, 0x06}, BLAST_OUT_OF_INPUT, 3},
                      short_input{{0x00, 0x06, 0x01}, BLAST_OUT_OF_INPUT, 4},
                      short_input{{0x00, 0x03}, BLAST_BAD_DICTIONARY_SIZE, 2},
                      short_input{{0x00, 0x07, 0x01, 0xFF}, BLAST_BAD_DICTIONARY_SIZE, 2},
                      short_input{{0x01, 0x00}, BLAST_BAD_DICTIONARY_SIZE, 2},
                      short_input{{0x01, 0xFF}, BLAST_BAD_DICTIONARY_SIZE, 2}));

/* A stream cut anywhere before its end code runs out of input and delivers
 * exactly the tokens that were complete: never half a literal or a match
 * whose fields were not all read. */
TEST(Truncation, EveryPrefixDeliversOnlyCompleteTokens) {
  for (int lit : {0, 1}) {
    SCOPED_TRACE("literal flag " + std::to_string(lit));
    token_writer w(lit, 5);
    /* (bits written, bytes expected) after each token */
    std::vector<std::pair<size_t, size_t>> marks;
    const bytes text = {'t', 'h', 'e', ' ', 0x00, 0xFF, 'e', 'z'};
    for (unsigned char c : text) {
      w.literal(c);
      marks.push_back({w.bit_count(), w.expected().size()});
    }
    const unsigned matches[][2] = {{2, 3}, {3, 1}, {518, 8}, {40, 17}, {10, 100}};
    for (auto &m : matches) {
      w.match(m[0], m[1]);
      marks.push_back({w.bit_count(), w.expected().size()});
    }
    w.end();
    bytes stream = w.finish();

    for (size_t cut = 0; cut < stream.size(); cut++) {
      bytes prefix(stream.begin(), stream.begin() + static_cast<long>(cut));
      size_t want = 0;
      for (auto &m : marks)
        if (m.first <= cut * 8) want = m.second;
      blast_run r = run_blast(prefix);
      ASSERT_EQ(r.status, BLAST_OUT_OF_INPUT) << "cut at " << cut;
      ASSERT_EQ(r.output, bytes(w.expected().begin(), w.expected().begin() + static_cast<long>(want)))
          << "cut at " << cut;
    }
    blast_run whole = run_blast(stream);
    EXPECT_EQ(whole.status, BLAST_OK);
    EXPECT_EQ(whole.output, w.expected());
  }
}

TEST(Literals, EveryByteValueInBothModes) {
  for (int lit : {0, 1}) {
    token_writer w(lit, 6);
    for (int v = 0; v < 256; v++) w.literal(static_cast<unsigned char>(v));
    for (int v = 255; v >= 0; v--) w.literal(static_cast<unsigned char>(v));
    w.end();
    blast_run r = run_blast(w.finish());
    EXPECT_EQ(r.status, BLAST_OK) << "literal flag " << lit;
    EXPECT_EQ(r.output, w.expected()) << "literal flag " << lit;
  }
}

/* The farthest reach of each dictionary size, every distance symbol, and
 * the narrower reach of length-2 matches. */
TEST(Dictionary, DistancesUpToTheReachOfEachSize) {
  for (int lit : {0, 1})
    for (int dict = 4; dict <= 6; dict++) {
      SCOPED_TRACE("literal flag " + std::to_string(lit) + ", dictionary " + std::to_string(dict));
      unsigned reach = 64u << dict;
      token_writer w(lit, dict);
      w.literals(noise(reach, static_cast<uint32_t>(dict)));
      w.match(3, reach).match(518, reach).match(2, 256).match(2, 1);
      for (unsigned t = 0; t < 64; t++) w.match(4, (t << dict) + 1 + (t % (1u << dict)));
      for (unsigned t = 0; t < 64; t++) w.match(2, (t << 2) + 1 + (t % 4));
      w.end();
      ASSERT_LE(w.expected().size(), 16384u);
      blast_run r = run_blast(w.finish());
      EXPECT_EQ(r.status, BLAST_OK);
      EXPECT_EQ(r.output, w.expected());
    }
}

TEST(Matches, EveryLengthAndOverlappingCopies) {
  token_writer w(0, 6);
  w.literals(noise(600, 7));
  /* Every length, some at distances shorter than the length. */
  for (unsigned len = 2; len <= 518; len += 1) {
    w.match(len, len % 5 == 0 ? 1 + len % 7 : 1 + (len * 37) % 256);
    if (w.expected().size() > 15000) break;
  }
  w.end();
  blast_run r = run_blast(w.finish());
  EXPECT_EQ(r.status, BLAST_OK);
  EXPECT_EQ(r.output, w.expected());
}

TEST(Matches, RepeatsAndReachToTheFirstByte) {
  struct repeat_case {
    bytes literals;
    unsigned length, distance;
    bytes output;
  };
  const repeat_case cases[] = {
      /* distance equal to the bytes so far: valid */
      {{0x61, 0x62}, 3, 2, {0x61, 0x62, 0x61, 0x62, 0x61}},
      {{0x61, 0x62, 0x63}, 8, 3, {0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62}},
      {{0x61}, 518, 1, bytes(519, 0x61)},
  };
  for (const auto &c : cases) {
    token_writer w(0, 6);
    w.literals(c.literals).match(c.length, c.distance).end();
    blast_run r = run_blast(w.finish());
    EXPECT_EQ(r.status, BLAST_OK);
    EXPECT_EQ(r.output, c.output);
  }
}

/* One byte too far back fails, and keeps what came before. */
TEST(Matches, DistanceOnePastTheStartFails) {
  for (int dict = 4; dict <= 6; dict++)
    for (unsigned len : {2u, 3u, 200u})
      for (unsigned before : {1u, 2u, 5u, 200u}) {
        bytes seed = noise(before, before);
        token_writer ok(0, dict), bad(0, dict);
        ok.literals(seed).match(len, before).end();
        bad.literals(seed).match(len, before + 1).literal(0x41).end();
        blast_run good = run_blast(ok.finish());
        EXPECT_EQ(good.status, BLAST_OK);
        EXPECT_EQ(good.output, ok.expected());
        blast_run r = run_blast(bad.finish());
        EXPECT_EQ(r.status, BLAST_DISTANCE_TOO_FAR) << dict << " " << len << " " << before;
        EXPECT_EQ(r.output, seed);
      }
}

}  // namespace
