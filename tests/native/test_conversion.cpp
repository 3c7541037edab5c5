/*
 * test_conversion.cpp - convert_file and the staged outputs it writes:
 * the outcomes' kinds, the bound on an expansion, a stop, and outputs that
 * appear only complete, never through a link planted at a temporary name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "convert/conversion.h"
#include "convert/staged_output.h"
#include "dbf_builder.h"
#include "files.h"
#include "temp_dir.h"

namespace {

using quillmere_test::bytes;
using quillmere_test::dbf_table;
using quillmere_test::read_file;
using quillmere_test::temp_dir;
using quillmere_test::write_file;

// Counts every entry in the test's directory, so a test can check that no staged temporary was
// left beside the real files.
size_t entries(const temp_dir &dir) {
  size_t n = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.file(""))) {
    (void)entry;
    n++;
  }
  return n;
}

// Two fields and three rows; the AGE values are right-aligned to the field width of 3.
dbf_table small_table() {
  dbf_table t;
  t.fields = {{"NAME", 'C', 8, 0}, {"AGE", 'N', 3, 0}};
  t.rows = {{"ana", " 31"}, {"bruno", "  7"}, {"carla", "102"}};
  return t;
}

TEST(ConvertFile, RoundTripThroughStagedOutputs) {
  temp_dir dir;
  bytes dbf = quillmere_test::dbf_file(small_table());
  write_file(dir.file("t.dbf"), dbf);
  // Pre-filled with ten bytes so the check at the end shows it was replaced by the full expansion
  // rather than left alone or half written.
  write_file(dir.file("back.dbf"), bytes(10, 7)); /* replaced only when complete */
  for (bool named : {false, true}) {
    SCOPED_TRACE(named);
    // This is a process-wide setting, so it is reset after the loop to keep later tests on the
    // default.
    use_named_temporaries(named);
    conversion_outcome packed = convert_file(conversion_kind::compress_dbf,
                                             dir.file("t.dbf").c_str(),
                                             dir.file("t.dbc").c_str(), nullptr);
    ASSERT_TRUE(packed.complete()) << packed.message;
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.output_bytes, read_file(dir.file("t.dbc")).size());
    conversion_outcome back = convert_file(conversion_kind::expand_dbc, dir.file("t.dbc").c_str(),
                                           dir.file("back.dbf").c_str(), nullptr);
    ASSERT_TRUE(back.complete()) << back.message;
    EXPECT_FALSE(back.size_warning);
    EXPECT_FALSE(back.unused_warning);
    EXPECT_TRUE(back.message.empty());
    EXPECT_EQ(read_file(dir.file("back.dbf")), dbf);
    // Only t.dbf, t.dbc and back.dbf remain, in both temporary modes, so every staged file was
    // renamed or removed.
    EXPECT_EQ(entries(dir), 3u);
  }
  use_named_temporaries(false);
}

TEST(ConvertFile, StopsAnExpansionAtTheCallersLimitOnly) {
  temp_dir dir;
  dbf_table t = small_table();
  t.rows.clear();
  bytes dbf = quillmere_test::dbf_file(t);
  // Three million spaces after a table with no rows compress to very little, which makes an
  // expansion far larger than its input.
  const size_t size = dbf.size() + 3000000;
  dbf.resize(size, ' ');
  write_file(dir.file("bomb.dbf"), dbf);
  ASSERT_TRUE(convert_file(conversion_kind::compress_dbf, dir.file("bomb.dbf").c_str(),
                           dir.file("bomb.dbc").c_str(), nullptr)
                  .complete());
  write_file(dir.file("out.dbf"), bytes(5, 1));
  // A limit one byte below the real expanded size must stop the job: the outcome is oversized,
  // names the input, carries no status, and leaves the old out.dbf and no temporary behind.
  conversion_outcome out = convert_file(conversion_kind::expand_dbc, dir.file("bomb.dbc").c_str(),
                                        dir.file("out.dbf").c_str(), nullptr, size - 1);
  EXPECT_EQ(out.kind, outcome_kind::oversized);
  EXPECT_EQ(out.status, no_status);
  EXPECT_EQ(out.path, dir.file("bomb.dbc"));
  EXPECT_EQ(read_file(dir.file("out.dbf")), bytes(5, 1));
  EXPECT_EQ(entries(dir), 3u);
  /* Whatever its header says, the whole of it is the DBF, with a warning. */
  out = convert_file(conversion_kind::expand_dbc, dir.file("bomb.dbc").c_str(),
                     dir.file("out.dbf").c_str(), nullptr, size);
  EXPECT_TRUE(out.complete()) << out.message;
  EXPECT_TRUE(out.size_warning);
  EXPECT_EQ(read_file(dir.file("out.dbf")), dbf);
}

TEST(ConvertFile, AStopLeavesNoOutput) {
  temp_dir dir;
  bytes dbf = quillmere_test::dbf_file(small_table());
  dbf.resize(dbf.size() + 100000, 'x');
  write_file(dir.file("t.dbf"), dbf);
  // The stop flag is already set, so each kind of job is stopped at its first check and must not
  // leave an out file.
  std::atomic<bool> stop{true};
  std::atomic<uint64_t> bytes_read{0};
  job_control control{&stop, &bytes_read};
  for (conversion_kind kind : {conversion_kind::compress_dbf, conversion_kind::expand_dbc}) {
    if (kind == conversion_kind::expand_dbc) {
      // The DBC is built without job control so that this step is not stopped by the flag set
      // above.
      ASSERT_TRUE(convert_file(conversion_kind::compress_dbf, dir.file("t.dbf").c_str(),
                               dir.file("t.dbc").c_str(), nullptr)
                      .complete());
    }
    const char *input = kind == conversion_kind::expand_dbc ? "t.dbc" : "t.dbf";
    conversion_outcome out =
        convert_file(kind, dir.file(input).c_str(), dir.file("out").c_str(), &control);
    EXPECT_EQ(out.kind, outcome_kind::stopped);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
}

TEST(ConvertFile, KindsTellTheInputsFailuresApart) {
  temp_dir dir;
  std::filesystem::create_directory(dir.file("folder"));
  conversion_outcome missing = convert_file(conversion_kind::expand_dbc,
                                            dir.file("none.dbc").c_str(),
                                            dir.file("out.dbf").c_str(), nullptr);
  // A missing input is its own kind, with status -1 and a non-empty system message.
  EXPECT_EQ(missing.kind, outcome_kind::missing);
  EXPECT_EQ(missing.status, -1);
  EXPECT_FALSE(missing.system.empty());
  conversion_outcome folder = convert_file(conversion_kind::compress_dbf,
                                           dir.file("folder").c_str(),
                                           dir.file("out.dbc").c_str(), nullptr);
  EXPECT_EQ(folder.kind, outcome_kind::not_regular);
  EXPECT_EQ(folder.message, "Cannot read '" + dir.file("folder") + "': it is a directory");
  /* A stream of a bad dictionary size: -2 again, but corrupt, not an output. */
  bytes dbc = quillmere_test::dbf_header(small_table());
  bytes tail = {0, 0, 0, 0, 0, 9};
  dbc.insert(dbc.end(), tail.begin(), tail.end());
  write_file(dir.file("bad.dbc"), dbc);
  conversion_outcome bad = convert_file(conversion_kind::expand_dbc, dir.file("bad.dbc").c_str(),
                                        dir.file("out.dbf").c_str(), nullptr);
  EXPECT_EQ(bad.kind, outcome_kind::corrupt);
  EXPECT_EQ(bad.status, -2);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.dbf")));
}

#if !defined(_WIN32)
TEST(StagedOutput, NamedTemporariesNeverGoThroughALink) {
  temp_dir dir;
  write_file(dir.file("victim"), bytes(3, 9));
  use_named_temporaries(true);
  // The directory path without its trailing separator gives the name the next staged output would
  // use, and a link to victim is planted there.
  std::string planted = next_temporary_path(dir.file("").substr(0, dir.file("").size() - 1));
  ASSERT_TRUE(quillmere_test::make_symlink(dir.file("victim"), planted));
  {
    staged_output output;
    ASSERT_EQ(output.open(dir.file("out").c_str()), 0);
    ASSERT_EQ(fwrite("abc", 1, 3, output.stream()), 3u);
    const char *stage = nullptr;
    // Commit must write through a temporary that is not the planted link, so victim keeps its
    // three bytes and the link itself stays in place.
    ASSERT_EQ(output.commit(&stage), 0);
  }
  use_named_temporaries(false);
  EXPECT_EQ(read_file(dir.file("out")), (bytes{'a', 'b', 'c'}));
  EXPECT_EQ(read_file(dir.file("victim")), bytes(3, 9));
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  // Only victim, the planted link and out remain.
  EXPECT_EQ(entries(dir), 3u);
}
#endif

}  // namespace
