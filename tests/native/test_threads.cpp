/*
 * test_threads.cpp - blast and implode called from many threads at once.
 *
 * The codec keeps all of a call's state in the call's own frame and shares
 * nothing but constant tables, so concurrent calls on different data must
 * give exactly what the same calls give one at a time. Built also under
 * ThreadSanitizer (make test-native-tsan), which reports any shared write.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "callbacks.h"
#include "codec/codec.h"
#include "sample_data.h"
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

}  // namespace
