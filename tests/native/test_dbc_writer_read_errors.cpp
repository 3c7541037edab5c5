/*
 * test_dbc_writer_read_errors.cpp - a DBF whose reads fail part way.
 *
 * The file source cannot tell a read error from the end of the file, so
 * the compressor would finish a valid stream of the bytes it got. The
 * conversion must look at the stream's error indicator afterwards and not
 * report a truncated DBC as complete. Real read errors are hard to provoke
 * on demand, so this program is linked with fread and ferror wrapped
 * (-Wl,--wrap): once armed, reads fail after a given number of bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "convert/dbc_conversions.h"
#include "sample_data.h"
#include "temp_dir.h"
#include "token_writer.h"

extern "C" size_t __real_fread(void *buffer, size_t size, size_t count, FILE *stream);
extern "C" int __real_ferror(FILE *stream);

namespace {

/* Reads fail once `fail_after` bytes have been delivered (-1: never). */
long fail_after = -1;
long delivered = 0;
FILE *failed_stream = nullptr;

struct armed_reads {
  explicit armed_reads(long after) {
    fail_after = after;
    delivered = 0;
    failed_stream = nullptr;
  }
  ~armed_reads() {
    fail_after = -1;
    failed_stream = nullptr;
  }
};

}  // namespace

extern "C" size_t __wrap_fread(void *buffer, size_t size, size_t count, FILE *stream) {
  if (fail_after < 0 || size != 1) return __real_fread(buffer, size, count, stream);
  if (stream == failed_stream) return 0;
  long allowed = fail_after - delivered;
  if (static_cast<long>(count) <= allowed) {
    size_t got = __real_fread(buffer, 1, count, stream);
    delivered += static_cast<long>(got);
    return got;
  }
  size_t got = __real_fread(buffer, 1, static_cast<size_t>(allowed), stream);
  delivered += static_cast<long>(got);
  failed_stream = stream;
  return got;
}

extern "C" int __wrap_ferror(FILE *stream) {
  return stream == failed_stream ? 1 : __real_ferror(stream);
}

namespace {

using quillmere_test::bytes;
using quillmere_test::read_file;
using quillmere_test::temp_dir;
using quillmere_test::write_file;

bytes make_dbf(std::size_t records) {
  bytes dbf(32, 0x20);
  dbf[8] = 32; /* header length 32, little-endian */
  dbf[9] = 0;
  bytes body = quillmere_test::record_like(records, 3);
  dbf.insert(dbf.end(), body.begin(), body.end());
  return dbf;
}

TEST(DbcWriterReadErrors, AnErrorInTheRecordsRemovesTheDbc) {
  temp_dir dir;
  std::string dbf = dir.file("t.dbf");
  std::string dbc = dir.file("t.dbc");
  write_file(dbf, make_dbf(50000));
  /* The size read (2 bytes), the header (32), then part of the records:
   * inside the first block, at a block boundary, and well after it. */
  for (long after : {2L + 32 + 100, 2L + 32 + 4096, 2L + 32 + 30000}) {
    SCOPED_TRACE(after);
    armed_reads armed(after);
    dbf2dbc_result r = write_dbc_file(dbf.c_str(), dbc.c_str());
    EXPECT_EQ(r.outcome, DBF2DBC_READ_RECORDS);
    EXPECT_THROW(read_file(dbc), std::runtime_error);
  }
}

TEST(DbcWriterReadErrors, AnErrorInTheHeaderLeavesTheEmptyDbc) {
  temp_dir dir;
  std::string dbf = dir.file("t.dbf");
  std::string dbc = dir.file("t.dbc");
  write_file(dbf, make_dbf(1000));
  armed_reads armed(2 + 20);
  EXPECT_EQ(write_dbc_file(dbf.c_str(), dbc.c_str()).outcome, DBF2DBC_READ_HEADER);
  EXPECT_TRUE(read_file(dbc).empty());
}

TEST(DbcWriterReadErrors, WithoutAnErrorTheSameFileIsComplete) {
  temp_dir dir;
  std::string dbf = dir.file("t.dbf");
  std::string dbc = dir.file("t.dbc");
  write_file(dbf, make_dbf(50000));
  armed_reads armed(1L << 30);
  EXPECT_EQ(write_dbc_file(dbf.c_str(), dbc.c_str()).outcome, DBF2DBC_OK);
  EXPECT_GT(read_file(dbc).size(), 40u);
}

}  // namespace
