/*
 * test_sample_tool.cpp - the sample generator and its greedy encoder.
 *
 * The demo sample is only as good as the tool that makes it: its streams
 * must decode to the records, and its DBC files must come back from
 * dbc2dbf byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "callbacks.h"
#include "convert/convert.h"
#include "greedy_matcher.h"
#include "temp_dir.h"

namespace {

using quillmere_test::bytes;
using quillmere_test::noise;
using quillmere_test::read_file;
using quillmere_test::run_blast;
using quillmere_test::temp_dir;
using quillmere_test::write_file;

/* Records that look like a table: padded text fields and repeats. */
bytes table_like(size_t rows) {
  // Each row is a space and a name padded to 20 characters, then a number in 100000..189999,
  // "2024" and r % 12. Rows where r % 12 is 10 or 11 are one byte longer, at 32 bytes instead of
  // 31.
  bytes out;
  const char *names[] = {"ALVES", "SOUZA", "LIMA", "PEREIRA", "COSTA"};
  for (size_t r = 0; r < rows; r++) {
    std::string row = " " + std::string(names[r % 5]);
    row.resize(20, ' ');
    row += std::to_string(100000 + (r * 7919) % 90000) + "2024" + std::to_string(r % 12);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST(GreedyMatcher, StreamsDecodeToTheirInput) {
  const bytes inputs[] = {
      {},
      {0x42},
      bytes(100000, ' '),
      noise(8000, 8),
      table_like(3000),
      /* matches of length 2 far back are not sendable: must become literals */
      [] {
        bytes b = noise(5000, 9);
        b[0] = 'q', b[1] = 'z', b[4000] = 'q', b[4001] = 'z';
        return b;
      }(),
  };
  // Each greedy stream must decode without error back to exactly its input.
  for (const bytes &in : inputs) {
    SCOPED_TRACE(in.size());
    quillmere_test::blast_run r = run_blast(quillmere_test::implode_greedy(in), {4096});
    EXPECT_EQ(r.status, BLAST_OK);
    EXPECT_EQ(r.output, in);
  }
}

// Single quotes keep a path with spaces together as one shell word.
std::string shell_quoted(const std::string &s) { return "'" + s + "'"; }

int run_tool(const std::string &args) {
  // Output is discarded. std::system returns the shell's status, which is nonzero when the tool
  // fails.
  return std::system((shell_quoted(MAKE_SAMPLE_DBC_PATH) + " " + args + " > /dev/null 2>&1").c_str());
}

TEST(MakeSampleDbc, RoundTripsThroughDbc2dbf) {
  temp_dir dir;
  bytes dbf = noise(97, 5);
  // Bytes 8 and 9 hold the header length, 97, low byte first, so the 97 noise bytes make up the
  // whole header.
  dbf[8] = 97, dbf[9] = 0;
  bytes records = table_like(2500);
  dbf.insert(dbf.end(), records.begin(), records.end());
  std::string dbf_path = dir.file("in.dbf"), dbc_path = dir.file("out.dbc"), back = dir.file("back.dbf");
  write_file(dbf_path, dbf);
  ASSERT_EQ(run_tool(shell_quoted(dbf_path) + " " + shell_quoted(dbc_path)), 0);

  bytes dbc = read_file(dbc_path);
  // The output must be longer than the 97-byte header plus the 4 bytes after it, so some stream
  // follows.
  ASSERT_GT(dbc.size(), 101u);
  EXPECT_EQ(bytes(dbc.begin(), dbc.begin() + 97), bytes(dbf.begin(), dbf.begin() + 97));
  // The DBC is the DBF header unchanged, then four zero bytes, then the compressed records, which
  // must take less room than the plain ones.
  EXPECT_EQ(bytes(dbc.begin() + 97, dbc.begin() + 101), bytes(4, 0));
  EXPECT_LT(dbc.size(), dbf.size());

  char *in_arg = dbc_path.data();
  char *out_arg = back.data();
  // Starts at -100 so that only a call that writes 0 can pass.
  int status = -100;
  char message[message_capacity] = "";
  char *message_arg = message;
  // Every argument is passed through a pointer, with the paths and message buffer as char **.
  dbc2dbf(&in_arg, &out_arg, &status, &message_arg);
  EXPECT_EQ(status, 0) << message;
  EXPECT_EQ(read_file(back), dbf);
}

TEST(MakeSampleDbc, FailsOnBadInput) {
  temp_dir dir;
  std::string out = dir.file("out.dbc");
  bytes short_header = noise(50, 1);
  // A header length of 8, one of 51 in a 50-byte file, and a 9-byte file with no byte 9 must each
  // make the tool fail.
  short_header[8] = 8, short_header[9] = 0;
  bytes long_header = noise(50, 1);
  long_header[8] = 51, long_header[9] = 0;
  write_file(dir.file("tiny.dbf"), noise(9, 1));
  write_file(dir.file("short.dbf"), short_header);
  write_file(dir.file("long.dbf"), long_header);
  bytes good = noise(50, 1);
  // A length of 32 fits within the 50 bytes, so this run is checked for failure on its output
  // path.
  good[8] = 32, good[9] = 0;
  write_file(dir.file("good.dbf"), good);

  EXPECT_NE(run_tool(""), 0);
  EXPECT_NE(run_tool(shell_quoted(dir.file("missing.dbf")) + " " + shell_quoted(out)), 0);
  for (const char *name : {"tiny.dbf", "short.dbf", "long.dbf"}) {
    EXPECT_NE(run_tool(shell_quoted(dir.file(name)) + " " + shell_quoted(out)), 0) << name;
  }
  EXPECT_NE(run_tool(shell_quoted(dir.file("good.dbf")) + " " + shell_quoted(dir.file("no/such/dir.dbc"))), 0);
  // No failing run leaves out.dbc behind.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
