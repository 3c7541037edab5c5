/*
 * test_threads.cpp - blast and implode called from many threads at once,
 * the table writer's output thread, and expansions that write in the
 * background.
 *
 * The codec keeps all of a call's state in the call's own frame and shares
 * nothing but constant tables, so concurrent calls on different data must
 * give exactly what the same calls give one at a time. The table writer
 * hands blocks between the caller and its output thread, which compresses
 * them as they come; an expansion hands its full pieces of output to a
 * thread of its own. A table read by one reader and several parsing
 * threads has the columns of each chunk parsed at once, each column by
 * whichever thread takes it. Built also under ThreadSanitizer (make
 * test-native-tsan), which reports any shared write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "callbacks.h"
#include "codec/codec.h"
#include "convert/conversion.h"
#include "convert/dbc_conversions.h"
#include "convert/table_reading.h"
#include "convert/table_writing.h"
#include "dbf/schema.h"
#include "dbf_builder.h"
#include "files.h"
#include "sample_data.h"
#include "temp_dir.h"
#include "token_writer.h"

namespace {

using quillmere_test::bytes;

struct result {
  bytes stream;
  int implode_status;
  bytes back;
  int blast_status;
  bytes decoded; /* of a stream written token by token, coded literals */
  int decoded_status;
};

struct job {
  bytes data;
  bytes token_stream;
};

result work(const job &j) {
  result r;
  quillmere_test::implode_run packed = quillmere_test::run_implode(j.data, 4096);
  r.stream = packed.stream;
  r.implode_status = packed.status;
  quillmere_test::blast_run unpacked = quillmere_test::run_blast_blocks(r.stream, 4096);
  r.back = unpacked.output;
  r.blast_status = unpacked.status;
  quillmere_test::blast_run tokens = quillmere_test::run_blast_blocks(j.token_stream, 512);
  r.decoded = tokens.output;
  r.decoded_status = tokens.status;
  return r;
}

TEST(Threads, ConcurrentCallsGiveWhatSequentialCallsGive) {
  constexpr unsigned thread_count = 8;
  std::vector<job> jobs;
  for (uint32_t i = 0; i < thread_count; i++) {
    bytes data = i % 3 == 0   ? quillmere_test::record_like(150000 + 1000 * i, i)
                 : i % 3 == 1 ? quillmere_test::text_like(120000, i)
                              : quillmere_test::run_heavy(200000, i);
    jobs.push_back({data, quillmere_test::random_stream(i, static_cast<int>(i % 2), 4 + static_cast<int>(i % 3), 60000).finish()});
  }
  std::vector<result> alone;
  for (const job &j : jobs) alone.push_back(work(j));

  for (int round = 0; round < 2; round++) {
    std::vector<result> together(thread_count);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < thread_count; i++)
      threads.emplace_back([&, i] { together[i] = work(jobs[i]); });
    for (std::thread &t : threads) t.join();
    for (unsigned i = 0; i < thread_count; i++) {
      SCOPED_TRACE("job " + std::to_string(i));
      EXPECT_EQ(together[i].implode_status, IMPLODE_OK);
      EXPECT_EQ(together[i].blast_status, BLAST_OK);
      EXPECT_EQ(together[i].stream, alone[i].stream);
      EXPECT_EQ(together[i].back, jobs[i].data);
      EXPECT_EQ(together[i].decoded_status, alone[i].decoded_status);
      EXPECT_EQ(together[i].decoded, alone[i].decoded);
    }
  }
}

/* The caller fills blocks while the output thread compresses the ones
 * before: the file is the header, the padding and the stream of all the
 * bytes, however they were cut; and an output given up part way stops its
 * thread, leaves nothing of its own and keeps the file that was there. */
TEST(Threads, TableOutputCompressesWhileTheCallerFills) {
  quillmere_test::temp_dir dir;
  bytes records = quillmere_test::record_like(400000, 5);
  std::vector<unsigned char> header(33, 0);
  header[8] = 33;
  header[32] = 0x0D;
  std::string path = dir.file("t.dbc");
  {
    table_output out(8192);
    ASSERT_TRUE(out.open(path, header, true));
    for (size_t at = 0; at < records.size();) {
      unsigned char *block;
      while ((block = out.take_block(10)) == nullptr) ASSERT_FALSE(out.failed());
      size_t n = std::min<size_t>(1000 + (at * 7) % 7000, records.size() - at);
      std::copy(records.begin() + static_cast<std::ptrdiff_t>(at),
                records.begin() + static_cast<std::ptrdiff_t>(at + n), block);
      out.submit(n);
      at += n;
    }
    while (!out.finish(10)) {
    }
    ASSERT_FALSE(out.failed()) << out.message();
  }
  bytes expected(header.begin(), header.end());
  expected.insert(expected.end(), 4, 0);
  bytes stream = quillmere_test::run_implode(records, 4096).stream;
  expected.insert(expected.end(), stream.begin(), stream.end());
  EXPECT_EQ(quillmere_test::read_file(path), expected);

  {
    table_output out(8192);
    ASSERT_TRUE(out.open(path, header, true));
    for (int i = 0; i < 5; i++) {
      unsigned char *block;
      while ((block = out.take_block(10)) == nullptr) {
      }
      std::copy(records.begin(), records.begin() + 8192, block);
      out.submit(8192);
    }
  }
  EXPECT_EQ(quillmere_test::read_file(path), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator{}),
            1);
}

/* Expansions on several threads at once, each writing its full pieces on
 * a thread of its own, by both routes: every DBF comes back whole. */
TEST(Threads, ExpansionsWriteInTheBackgroundAtOnce) {
  quillmere_test::temp_dir dir;
  bytes records = quillmere_test::record_like(1500000, 9);
  bytes dbf(33, 0); /* 15,000 records of 100 bytes, the size it promises */
  dbf[0] = 0x03;
  dbf[5] = 15000 >> 8, dbf[4] = 15000 & 0xFF;
  dbf[8] = 33;
  dbf[10] = 100;
  dbf[32] = 0x0D;
  dbf.insert(dbf.end(), records.begin(), records.end());
  bytes dbc(dbf.begin(), dbf.begin() + 33);
  dbc.insert(dbc.end(), 4, 0);
  bytes stream = quillmere_test::run_implode(records, 4096).stream;
  dbc.insert(dbc.end(), stream.begin(), stream.end());
  const std::string input = dir.file("t.dbc");
  quillmere_test::write_file(input, dbc);

  constexpr int jobs = 4;
  std::vector<std::thread> threads;
  std::vector<int> done(jobs, 0); /* not vector<bool>: its bits share bytes */
  for (int i = 0; i < jobs; i++) {
    threads.emplace_back([&, i] {
      const std::string output = dir.file("t" + std::to_string(i) + ".dbf");
      done[static_cast<size_t>(i)] =
          i % 2 == 0 ? expand_dbc_file(input.c_str(), output.c_str()).outcome == DBC2DBF_OK
                     : convert_file(conversion_kind::expand_dbc, input.c_str(), output.c_str(),
                                    nullptr)
                           .complete();
    });
  }
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < jobs; i++) {
    EXPECT_TRUE(done[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(quillmere_test::read_file(dir.file("t" + std::to_string(i) + ".dbf")), dbf) << i;
  }
}

/* One reader and seven parsing threads: every chunk's columns (text
 * looked up in dictionaries, numbers, dates, logicals) are parsed at once
 * on different threads, and give what one parser gives alone. */
TEST(Threads, ColumnsOfAChunkParsedAtOnce) {
  quillmere_test::dbf_table t;
  t.fields = {{"CODE", 'C', 6, 0}, {"NAME", 'C', 12, 0}, {"N", 'N', 9, 2},
              {"DT", 'D', 8, 0},   {"OK", 'L', 1, 0},    {"ID", 'C', 10, 0},
              {"NOTE", 'C', 3, 0}, {"K", 'N', 4, 0}};
  const size_t rows = 40000; /* several chunks */
  for (size_t r = 0; r < rows; r++) {
    t.rows.push_back({std::to_string(100000 + r % 97), "name " + std::to_string(r % 1013),
                      std::to_string(r % 5000) + ".25", "2001" + std::string(r % 2 ? "0215" : "1130"),
                      r % 3 ? "T" : "F", std::to_string(r * 7919), r % 5 ? "ab" : "",
                      std::to_string(r % 9999)});
  }
  quillmere_test::temp_dir dir;
  const std::string path = dir.file("t.dbf");
  bytes file = quillmere_test::dbf_file(t);
  quillmere_test::write_file(path, file);
  dbf::schema s;
  ASSERT_EQ(dbf::parse_header(file.data(), file.size(), &s).problem, dbf::header_problem::none);
  std::vector<uint32_t> fields = {0, 1, 2, 3, 4, 5, 6, 7};

  /* Each chunk as a parser alone makes it, for the same cuts. */
  auto same = [](const dbf::parsed_column &a, const dbf::parsed_column &b) {
    return a.kind == b.kind && a.codes == b.codes && a.pool == b.pool &&
           a.entries.size() == b.entries.size() && a.restarted == b.restarted &&
           std::equal(a.numbers.begin(), a.numbers.end(), b.numbers.begin(), b.numbers.end(),
                      [](double x, double y) { return x == y || (x != x && y != y); });
  };
  dbf::record_parser alone(s, fields, dbf::text_encoding::latin1, false);
  const unsigned char *records = file.data() + s.header_length;

  for (int round = 0; round < 2; round++) {
    std::vector<table_file> files = {{path, false, s, fields, rows, read_failure::none, {}}};
    table_pipeline pipeline(files, {dbf::text_encoding::latin1, "latin1", false}, 8, 1);
    pipeline.start();
    alone.restart();
    uint64_t seen = 0;
    bool done = false;
    while (!done) {
      table_event event;
      if (!pipeline.next(&event, 1000)) continue;
      if (event.type == table_event::file_done) {
        EXPECT_EQ(event.report->failure, read_failure::none) << event.report->message;
        done = true;
        continue;
      }
      const dbf::chunk &got = *event.chunk;
      ASSERT_EQ(got.first_record, seen);
      dbf::chunk expected;
      ASSERT_TRUE(alone.parse(records + seen * s.record_length, got.records, &expected));
      ASSERT_EQ(got.columns.size(), expected.columns.size());
      for (size_t c = 0; c < got.columns.size(); c++)
        EXPECT_TRUE(same(got.columns[c], expected.columns[c])) << "column " << c << " at " << seen;
      seen += got.records;
      pipeline.recycle(event);
    }
    EXPECT_EQ(seen, rows);
  }
}

}  // namespace
