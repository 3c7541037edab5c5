/*
 * codec_bench.cpp - speed of the library's implode and blast beside zlib,
 * libdeflate, memcpy and the plain models kept in the test support, all in
 * one process on the same bytes.
 *
 *   codec_bench DATA_DIR RESULTS_FILE
 *
 * DATA_DIR holds records.dbf, random.bin and runs.bin (bench/make-data.R).
 * Of the DBF only the records are used, the bytes after its header, since
 * those are what a DBC compresses. The codec is driven the way the file
 * layer drives it, through callbacks, but in memory: the source hands out
 * 4096-byte blocks pointing into the input buffer and the sink appends to a
 * buffer allocated beforehand, so no file or allocation cost is timed.
 *
 * The models are far slower than the library is meant to be, so they run
 * on the first 4 MiB of each input only; the library is timed on that same
 * slice too, so that each ratio compares two codecs on the same bytes.
 *
 * Every figure is MB/s (10^6 bytes) of uncompressed bytes, the median of
 * the repetitions shown beside it: at least 5, then more until 3 s have
 * passed (25 at most), but only 3 for a codec whose first run takes longer
 * than 2 s: the machine is shared, and more runs of the quick codecs keep
 * their medians steady. Before any figure counts, the bench checks that blast gives
 * back the input and that implode writes the very stream of the literal
 * compressor; a failed check is printed and makes the exit status 1.
 *
 * RESULTS_FILE gets "name value" lines of the figures on the DBF records
 * that bench/end-to-end.R compares with its own timings and targets.
 */
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "codec/codec.h"
#include "convert/dbc2dbf_routine.h"
#include "convert/dbc_conversions.h"
#include "convert/output_collector.h"
#include "convert/output_space.h"
#include "literal_implode.h"
#include "reference_blast.h"
#include "token_counts.h"

namespace {

using buffer = std::vector<unsigned char>;

constexpr std::size_t source_block_size = 4096;
constexpr std::size_t slice_size = 4u << 20;

/* ---- in-memory callbacks ---- */

struct memory_source {
  const unsigned char *data;
  std::size_t size;
  std::size_t position;
};

uint32_t read_block(void *context, const unsigned char **block) {
  auto *source = static_cast<memory_source *>(context);
  std::size_t count = std::min(source_block_size, source->size - source->position);
  *block = source->data + source->position;
  source->position += count;
  return static_cast<uint32_t>(count);
}

struct memory_sink {
  unsigned char *data;
  std::size_t capacity;
  std::size_t size;
};

/* A sink that keeps nothing, for the one figure that leaves the copy out
 * (see bench_paired): it only counts. */
int count_block(void *context, const unsigned char *, uint32_t count) {
  static_cast<memory_sink *>(context)->size += count;
  return 0;
}

int append_block(void *context, const unsigned char *bytes, uint32_t count) {
  auto *sink = static_cast<memory_sink *>(context);
  if (count > sink->capacity - sink->size) return 1;
  std::memcpy(sink->data + sink->size, bytes, count);
  sink->size += count;
  return 0;
}

using stream_codec = int (*)(byte_source, void *, byte_sink, void *);

/* Runs a codec from `in` into `out` (its whole capacity available); the
 * output length goes to `out_size`. Returns the codec's status. */
int run_codec(stream_codec codec, const unsigned char *in, std::size_t in_size,
              buffer &out, std::size_t &out_size, byte_sink sink_call = append_block) {
  memory_source source{in, in_size, 0};
  memory_sink sink{out.data(), out.size(), 0};
  int status = codec(read_block, &source, sink_call, &sink);
  out_size = sink.size;
  return status;
}

bool load(const std::string &path, buffer &bytes);

/* ---- timing ---- */

struct timing {
  double seconds = 0; /* median of one run */
  int reps = 0;
};

timing measure(const std::function<void()> &run,
               const std::function<void()> &before_each = [] {}) {
  constexpr double slow_run = 2.0;  /* seconds: then 3 runs in all */
  constexpr double enough = 3.0;    /* seconds of runs in all, past 5 runs */
  constexpr int min_reps = 5, max_reps = 25, slow_reps = 3;
  std::vector<double> runs;
  double total = 0;
  for (;;) {
    before_each();
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    runs.push_back(took.count());
    total += took.count();
    int n = static_cast<int>(runs.size());
    if (runs[0] > slow_run ? n >= slow_reps
                           : n >= max_reps || (n >= min_reps && total >= enough))
      break;
  }
  std::sort(runs.begin(), runs.end());
  std::size_t n = runs.size();
  timing t;
  t.seconds = n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2;
  t.reps = static_cast<int>(n);
  return t;
}

/*
 * The median over `pairs` runs of slow's time over fast's, the two run one
 * right after the other. The targets compare two codecs; this machine is
 * shared and its speed moves by a fifth or more from one minute to the
 * next, so two medians taken minutes apart can disagree by more than the
 * margin of a target. Pairs put both codecs under the same conditions.
 */
double paired_ratio(int pairs, const std::function<void()> &fast, const std::function<void()> &slow,
                    const std::function<void()> &before_each = [] {}) {
  std::vector<double> ratios;
  for (int pair = 0; pair < pairs; ++pair) {
    before_each();
    auto start = std::chrono::steady_clock::now();
    slow();
    std::chrono::duration<double> slow_time = std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    fast();
    std::chrono::duration<double> fast_time = std::chrono::steady_clock::now() - start;
    ratios.push_back(slow_time.count() / fast_time.count());
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

/* Seconds of processor time this thread has used. */
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/*
 * For a fast side far quicker than the slow one: the least time of the slow
 * side's runs over the least of the fast side's, each run timed in this
 * thread's processor time. The slow side runs `rounds` times; around each
 * of its runs the fast side runs `repeats` times, half before and half
 * after, so that both sides' runs spread over the same span.
 *
 * Not a median of ratios: the compressor's model, a second or more a run,
 * varies by up to 70% from one run to the next with its processor time
 * alike (so not from being descheduled: from what the machine's other work
 * does to the core), in two modes, so a median of per-pair ratios gave 48
 * and 34 for the same implode, with the mix of modes a run happened to
 * get. What slows a run down only ever adds time, so each side's least
 * time over many runs is its time undisturbed: in two runs of 11 rounds
 * each, the least times gave 35.5 and 35.3 where the pairs' ratios ranged
 * from 32.5 to 42.7, their medians 39.3 and 34.8. Processor time rather
 * than the clock leaves out the time the thread waits for a core, which
 * the machine's other jobs can make long for a whole run.
 */
double least_time_ratio(int rounds, int repeats, const std::function<void()> &fast,
                        const std::function<void()> &slow) {
  double least_fast = 0, least_slow = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int r = 0; r < repeats; ++r) {
      if (r == repeats / 2) {
        const double start = thread_seconds();
        slow();
        const double took = thread_seconds() - start;
        if (round == 0 || took < least_slow) least_slow = took;
      }
      const double start = thread_seconds();
      fast();
      const double took = thread_seconds() - start;
      if ((round == 0 && r == 0) || took < least_fast) least_fast = took;
    }
  }
  return least_fast > 0 ? least_slow / least_fast : 0;
}

/* ---- what is measured ---- */

/* One line of the speed table, for one input. */
struct figure {
  timing time;
  std::size_t in_bytes = 0;  /* uncompressed bytes, what MB/s counts */
  std::size_t out_bytes = 0; /* compressed bytes, for compressors */
  bool measured = false;
  double mbps() const { return measured ? in_bytes / time.seconds / 1e6 : 0; }
  double ratio() const { return measured ? double(out_bytes) / in_bytes : 0; }
};

enum row {
  r_memcpy,
  r_implode,
  r_blast,
  r_zlib1,
  r_zlib6,
  r_zlib9,
  r_uncompress,
  r_deflate1,
  r_deflate6,
  r_deflate12,
  r_inflate,
  r_slice_implode,
  r_slice_literal,
  r_slice_blast,
  r_slice_reference,
  r_file_dbc2dbf,
  r_file_dbf2dbc,
  row_count
};

struct row_info {
  const char *name;
  bool compresses;
};

const row_info rows[row_count] = {
    {"memcpy", false},
    {"implode", true},
    {"blast", false},
    {"zlib compress2 -1", true},
    {"zlib compress2 -6", true},
    {"zlib compress2 -9", true},
    {"zlib uncompress (of -6)", false},
    {"libdeflate -1", true},
    {"libdeflate -6", true},
    {"libdeflate -12", true},
    {"libdeflate decompress (of -6)", false},
    {"implode, 4 MiB slice", true},
    {"literal_implode, slice", true},
    {"blast, slice", false},
    {"reference_blast, slice", false},
    {"dbc2dbf, file to new file", false},
    {"dbf2dbc, file to new file", true},
};

struct input {
  std::string name;
  buffer bytes;
  std::size_t offset = 0; /* where the measured bytes start (DBF header) */
  figure figures[row_count];
  std::vector<std::string> failures;
  /* Ratios timed in pairs (see paired_ratio), for the targets. */
  double dbc2dbf_over_blast = 0;
  double unreserved_over_reserved = 0; /* writing the records to a new file */
  double blast_over_uncompress = 0;
  double blast_over_libdeflate = 0;
  double blast_uncopied_over_libdeflate = 0; /* sink that keeps nothing */
  /* Tokens of the two streams that pair, for the speed per token. */
  uint64_t implode_token_count = 0;
  uint64_t deflate_token_count = 0;
  double blast_over_reference = 0; /* on the slice */
  double implode_over_zlib6 = 0;
  double implode_over_literal = 0; /* on the slice, of least times (see least_time_ratio) */
  const unsigned char *data() const { return bytes.data() + offset; }
  std::size_t size() const { return bytes.size() - offset; }
};

void fail(input &in, const std::string &what) {
  std::fprintf(stderr, "CHECK FAILED: %s: %s\n", in.name.c_str(), what.c_str());
  in.failures.push_back(what);
}

bool same(const unsigned char *a, std::size_t a_size, const unsigned char *b,
          std::size_t b_size) {
  return a_size == b_size && std::memcmp(a, b, a_size) == 0;
}

void note(const input &in, const char *what) {
  std::fprintf(stderr, "  %-12s %s\n", in.name.c_str(), what);
}

/* Times a stream codec; leaves its output in `out` / `out_size`. */
figure time_codec(input &in, stream_codec codec, const unsigned char *data,
                  std::size_t size, buffer &out, std::size_t &out_size,
                  std::size_t uncompressed, const char *label) {
  int status = 0;
  figure f;
  f.time = measure([&] { status = run_codec(codec, data, size, out, out_size); });
  if (status != 0) fail(in, std::string(label) + " returned status " + std::to_string(status));
  f.in_bytes = uncompressed;
  f.out_bytes = out_size;
  f.measured = true;
  return f;
}

/* implode and blast, and the models on the slice, with the round-trip and
 * same-stream checks. */
void bench_stream_codec(input &in) {
  const std::size_t n = in.size();
  const std::size_t bound = n + n / 8 + 65536; /* 9 bits a literal at worst */
  buffer stream(bound), back(n), spare(bound);
  std::size_t stream_size = 0, back_size = 0, spare_size = 0;

  note(in, "implode");
  in.figures[r_implode] = time_codec(in, implode, in.data(), n, stream, stream_size, n, "implode");
  note(in, "blast");
  in.figures[r_blast] = time_codec(in, blast, stream.data(), stream_size, back, back_size, n, "blast");
  if (!same(back.data(), back_size, in.data(), n))
    fail(in, "blast(implode(data)) differs from the data (" + std::to_string(back_size) +
                 " bytes back of " + std::to_string(n) + ")");

  const std::size_t s = std::min(slice_size, n);
  note(in, "implode, slice");
  in.figures[r_slice_implode] =
      time_codec(in, implode, in.data(), s, stream, stream_size, s, "implode on the slice");
  note(in, "literal_implode, slice");
  in.figures[r_slice_literal] = time_codec(in, quillmere_test::literal_implode, in.data(), s,
                                           spare, spare_size, s, "literal_implode");
  if (!same(stream.data(), stream_size, spare.data(), spare_size))
    fail(in, "implode's stream of the slice differs from literal_implode's (" +
                 std::to_string(stream_size) + " vs " + std::to_string(spare_size) + " bytes)");
  note(in, "blast, slice");
  in.figures[r_slice_blast] =
      time_codec(in, blast, stream.data(), stream_size, back, back_size, s, "blast on the slice");
  if (!same(back.data(), back_size, in.data(), s)) fail(in, "blast of the slice's stream differs from the slice");
  note(in, "reference_blast, slice");
  in.figures[r_slice_reference] = time_codec(in, quillmere_test::reference_blast, stream.data(),
                                             stream_size, back, back_size, s, "reference_blast");
  if (!same(back.data(), back_size, in.data(), s))
    fail(in, "reference_blast of the slice's stream differs from the slice");

  /* The targets against the models, timed in pairs on the slice. The
   * compressor's model takes a second or more a run on compressible data,
   * so its pairs are few; each pair's ratio is of two runs a second apart,
   * which the machine's drift from minute to minute does not reach. */
  note(in, "blast and reference_blast, paired");
  in.blast_over_reference = paired_ratio(
      15, [&] { run_codec(blast, stream.data(), stream_size, back, back_size); },
      [&] { run_codec(quillmere_test::reference_blast, stream.data(), stream_size, back, back_size); });
  /* The model takes a second or more on compressible data, implode some
   * hundredths: implode runs as long as the model in each round, spread
   * around it, and the ratio is of the least times (see
   * least_time_ratio). */
  note(in, "implode and literal_implode, interleaved");
  const double model_seconds = in.figures[r_slice_literal].time.seconds;
  const double implode_seconds = in.figures[r_slice_implode].time.seconds;
  const int repeats = std::max(2, std::min(64, static_cast<int>(model_seconds / implode_seconds)));
  /* Rounds enough for some 20 s of the model (5 to 15), the more chances of
   * an undisturbed run; 3 where one run takes over 5 s (random bytes). */
  const int rounds =
      model_seconds > 5 ? 3 : std::max(5, std::min(15, static_cast<int>(20 / model_seconds)));
  in.implode_over_literal = least_time_ratio(
      rounds, repeats,
      [&] { run_codec(implode, in.data(), s, stream, stream_size); },
      [&] { run_codec(quillmere_test::literal_implode, in.data(), s, spare, spare_size); });
  if (!same(stream.data(), stream_size, spare.data(), spare_size))
    fail(in, "the interleaved runs of implode and literal_implode wrote different streams");
}

/* The conversions themselves, file to file, in this same process, so that
 * their time compares with the in-memory codec's without the noise of
 * another process run minutes apart. Each run writes a new file (the old
 * one is removed beforehand, untimed): emptying a large existing file is
 * the file system's cost, not the conversion's. */
void bench_files(input &in, const std::string &dbf_path, const std::string &scratch) {
  std::string dbc = scratch + ".dbc";
  std::string dbf_again = scratch + ".dbf";
  note(in, "dbf2dbc, files");
  dbf2dbc_result written = {DBF2DBC_OK, 0};
  figure &w = in.figures[r_file_dbf2dbc];
  w.time = measure([&] { written = write_dbc_file(dbf_path.c_str(), dbc.c_str()); },
                   [&] { unlink(dbc.c_str()); });
  if (written.outcome != DBF2DBC_OK) fail(in, "dbf2dbc on files failed");
  w.in_bytes = in.size();
  buffer packed;
  if (load(dbc, packed)) w.out_bytes = packed.size() - in.offset - 4;
  w.measured = true;

  note(in, "dbc2dbf, files");
  int status = 0;
  char message_storage[message_capacity] = {0};
  char *message = message_storage;
  char *input_path = const_cast<char *>(dbc.c_str());
  char *output_path = const_cast<char *>(dbf_again.c_str());
  figure &r = in.figures[r_file_dbc2dbf];
  r.time = measure([&] { dbc2dbf(&input_path, &output_path, &status, &message); },
                   [&] { unlink(dbf_again.c_str()); });
  if (status != 0) fail(in, std::string("dbc2dbf on files: ") + message_storage);
  r.in_bytes = in.size();
  r.measured = true;
  buffer back;
  if (!load(dbf_again, back) || back != in.bytes) fail(in, "dbc2dbf(dbf2dbc(file)) differs from the file");

  /* The end-to-end target: dbc2dbf's time over blast's on the same
   * stream in memory. Timed in pairs, one run of each in turn, so that a
   * busy moment of the shared machine falls on both; the figure is the
   * median of the pairs' ratios. */
  note(in, "dbc2dbf and blast, paired");
  const std::size_t stream_offset = in.offset + 4;
  buffer expanded(in.size());
  std::size_t expanded_size = 0;
  if (packed.size() > stream_offset) {
    in.dbc2dbf_over_blast = paired_ratio(
        15,
        [&] {
          run_codec(blast, packed.data() + stream_offset, packed.size() - stream_offset, expanded,
                    expanded_size);
        },
        [&] { dbc2dbf(&input_path, &output_path, &status, &message); },
        [&] { unlink(dbf_again.c_str()); });
  }
  if (status != 0 || !same(expanded.data(), expanded_size, in.data(), in.size()))
    fail(in, "the paired runs of dbc2dbf and blast did not give the DBF back");
  unlink(dbc.c_str());
  unlink(dbf_again.c_str());
}

/* Writing the records to a new file as an expansion does, in pieces of
 * the collector's size, with the room reserved first and without: the
 * reservation is only worth its call if the write is then no slower. */
void bench_reserved_room(input &in, const std::string &scratch) {
  note(in, "writing a new file, room reserved and not, paired");
  /* A path each, both removed before each pair (untimed), so that every
   * write makes a new file rather than emptying the other side's. */
  const std::string reserved_path = scratch + ".reserved", plain_path = scratch + ".plain";
  auto write_file = [&](bool reserve) {
    std::FILE *out = std::fopen((reserve ? reserved_path : plain_path).c_str(), "wb");
    if (out == nullptr) return false;
    reserved_space space = reserve ? reserve_output_space(out, 0, in.size()) : reserved_space{};
    bool written = true;
    for (std::size_t at = 0; at < in.size() && written; at += collected_piece_size) {
      const std::size_t n = std::min<std::size_t>(collected_piece_size, in.size() - at);
      written = std::fwrite(in.data() + at, 1, n, out) == n;
    }
    written = std::fflush(out) == 0 && written;
    release_output_space(&space);
    return std::fclose(out) == 0 && written;
  };
  bool all_written = true;
  in.unreserved_over_reserved = paired_ratio(
      15, [&] { all_written = write_file(true) && all_written; },
      [&] { all_written = write_file(false) && all_written; },
      [&] {
        unlink(reserved_path.c_str());
        unlink(plain_path.c_str());
      });
  buffer back;
  if (!all_written || !load(reserved_path, back) ||
      !same(back.data(), back.size(), in.data(), in.size()))
    fail(in, "the records written to a new file came back different");
  unlink(reserved_path.c_str());
  unlink(plain_path.c_str());
}

/* The codec targets, timed in pairs: blast against zlib's uncompress and
 * libdeflate's decompressor, each of its own level 6, implode against
 * zlib's level 6. */
void bench_paired(input &in) {
  const std::size_t n = in.size();
  buffer stream(n + n / 8 + 65536), back(n), level6(compressBound(n)), zback(n);
  std::size_t stream_size = 0, back_size = 0;
  run_codec(implode, in.data(), n, stream, stream_size);
  uLongf level6_size = level6.size();
  if (compress2(level6.data(), &level6_size, in.data(), n, 6) != Z_OK) {
    fail(in, "zlib compress2 -6 failed");
    return;
  }
  note(in, "blast and zlib uncompress, paired");
  uLongf zback_size = 0;
  in.blast_over_uncompress = paired_ratio(
      15, [&] { run_codec(blast, stream.data(), stream_size, back, back_size); },
      [&] {
        zback_size = zback.size();
        uncompress(zback.data(), &zback_size, level6.data(), level6_size);
      });
  note(in, "blast and libdeflate decompress, paired");
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  if (d == nullptr) {
    fail(in, "libdeflate_alloc_decompressor failed");
    return;
  }
  /* Its own level 6, as in the table. */
  libdeflate_compressor *c = libdeflate_alloc_compressor(6);
  buffer deflated(c ? libdeflate_zlib_compress_bound(c, n) : 0), dback(n);
  const std::size_t deflated_size = c ? libdeflate_zlib_compress(c, in.data(), n, deflated.data(), deflated.size()) : 0;
  libdeflate_free_compressor(c);
  std::size_t dback_size = 0;
  in.blast_over_libdeflate = paired_ratio(
      15, [&] { run_codec(blast, stream.data(), stream_size, back, back_size); },
      [&] {
        libdeflate_zlib_decompress(d, deflated.data(), deflated_size, dback.data(), dback.size(), &dback_size);
      });
  /* libdeflate writes straight into its output, while blast's sink copies
   * each 16 KB window out, as the file layer's does: the interface hands
   * output over in windows, and that copy is part of what a caller pays,
   * so the target keeps it. This figure, for information, leaves it out. */
  std::size_t counted = 0;
  in.blast_uncopied_over_libdeflate = paired_ratio(
      15, [&] { run_codec(blast, stream.data(), stream_size, back, counted, count_block); },
      [&] {
        libdeflate_zlib_decompress(d, deflated.data(), deflated_size, dback.data(), dback.size(), &dback_size);
      });
  libdeflate_free_decompressor(d);
  if (!same(dback.data(), dback_size, in.data(), n) || counted != n)
    fail(in, "the paired runs of libdeflate did not give the records back");
  in.implode_token_count = implode_tokens(stream.data(), stream_size);
  in.deflate_token_count = deflate_tokens(deflated.data(), deflated_size);
  if (in.implode_token_count == 0 || in.deflate_token_count == 0)
    fail(in, "the tokens of a paired stream could not be counted");
  note(in, "implode and zlib compress2 -6, paired");
  uLongf packed_size = 0;
  buffer packed(level6.size());
  in.implode_over_zlib6 = paired_ratio(
      5, [&] { run_codec(implode, in.data(), n, stream, stream_size); },
      [&] {
        packed_size = packed.size();
        compress2(packed.data(), &packed_size, in.data(), n, 6);
      });
  if (!same(back.data(), back_size, in.data(), n) || !same(zback.data(), zback_size, in.data(), n))
    fail(in, "the paired runs did not give the records back");
}

void bench_memcpy(input &in) {
  buffer copy(in.size());
  figure &f = in.figures[r_memcpy];
  f.time = measure([&] { std::memcpy(copy.data(), in.data(), in.size()); });
  f.in_bytes = in.size();
  f.measured = true;
  if (!same(copy.data(), copy.size(), in.data(), in.size())) fail(in, "memcpy");
}

void bench_zlib(input &in) {
  const std::size_t n = in.size();
  buffer packed(compressBound(n)), level6, back(n);
  const int levels[] = {1, 6, 9};
  const row level_rows[] = {r_zlib1, r_zlib6, r_zlib9};
  for (int i = 0; i < 3; ++i) {
    note(in, rows[level_rows[i]].name);
    uLongf size = 0;
    int status = Z_OK;
    figure &f = in.figures[level_rows[i]];
    f.time = measure([&] {
      size = packed.size();
      status = compress2(packed.data(), &size, in.data(), n, levels[i]);
    });
    if (status != Z_OK) fail(in, std::string(rows[level_rows[i]].name) + " failed");
    f.in_bytes = n;
    f.out_bytes = size;
    f.measured = true;
    if (levels[i] == 6) level6.assign(packed.begin(), packed.begin() + size);
  }
  note(in, "zlib uncompress");
  uLongf size = 0;
  int status = Z_OK;
  figure &f = in.figures[r_uncompress];
  f.time = measure([&] {
    size = back.size();
    status = uncompress(back.data(), &size, level6.data(), level6.size());
  });
  f.in_bytes = n;
  f.measured = true;
  if (status != Z_OK || !same(back.data(), size, in.data(), n)) fail(in, "zlib round trip");
}

void bench_libdeflate(input &in) {
  const std::size_t n = in.size();
  buffer packed, level6, back(n);
  const int levels[] = {1, 6, 12};
  const row level_rows[] = {r_deflate1, r_deflate6, r_deflate12};
  for (int i = 0; i < 3; ++i) {
    note(in, rows[level_rows[i]].name);
    libdeflate_compressor *c = libdeflate_alloc_compressor(levels[i]);
    if (c == nullptr) {
      fail(in, "libdeflate_alloc_compressor failed");
      return;
    }
    packed.resize(libdeflate_zlib_compress_bound(c, n));
    std::size_t size = 0;
    figure &f = in.figures[level_rows[i]];
    f.time = measure([&] { size = libdeflate_zlib_compress(c, in.data(), n, packed.data(), packed.size()); });
    libdeflate_free_compressor(c);
    if (size == 0) fail(in, std::string(rows[level_rows[i]].name) + " failed");
    f.in_bytes = n;
    f.out_bytes = size;
    f.measured = true;
    if (levels[i] == 6) level6.assign(packed.begin(), packed.begin() + size);
  }
  note(in, "libdeflate decompress");
  libdeflate_decompressor *d = libdeflate_alloc_decompressor();
  if (d == nullptr) {
    fail(in, "libdeflate_alloc_decompressor failed");
    return;
  }
  std::size_t size = 0;
  libdeflate_result result = LIBDEFLATE_SUCCESS;
  figure &f = in.figures[r_inflate];
  f.time = measure([&] {
    result = libdeflate_zlib_decompress(d, level6.data(), level6.size(), back.data(), back.size(), &size);
  });
  libdeflate_free_decompressor(d);
  f.in_bytes = n;
  f.measured = true;
  if (result != LIBDEFLATE_SUCCESS || !same(back.data(), size, in.data(), n)) fail(in, "libdeflate round trip");
}

/* ---- input and report ---- */

bool load(const std::string &path, buffer &bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

double speed_ratio(const input &in, row a, row b) {
  double base = in.figures[b].mbps();
  return base > 0 ? in.figures[a].mbps() / base : 0;
}

std::string with_commas(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void print_report(const std::vector<input> &inputs) {
  std::printf("\nSpeed, MB/s of uncompressed bytes (MB = 10^6 bytes), median of (runs)\n");
  std::printf("%-31s", "");
  for (const input &in : inputs) std::printf(" %18s", in.name.c_str());
  std::printf("\n");
  for (int r = 0; r < row_count; ++r) {
    if (r == r_slice_implode) std::printf("-- on the first 4 MiB only:\n");
    if (r == r_file_dbc2dbf) std::printf("-- the conversions, file to new file (DBF only):\n");
    std::printf("%-31s", rows[r].name);
    for (const input &in : inputs) {
      const figure &f = in.figures[r];
      std::printf(" %12.1f (%2d)", f.mbps(), f.time.reps);
    }
    std::printf("\n");
  }

  struct ratio_line {
    const char *name;
    row a, b;
  };
  const ratio_line speed_ratios[] = {
      {"implode / zlib compress2 -6", r_implode, r_zlib6},
      {"implode / libdeflate -6", r_implode, r_deflate6},
      {"implode / literal_implode (slice)", r_slice_implode, r_slice_literal},
      {"blast / zlib uncompress", r_blast, r_uncompress},
      {"blast / libdeflate decompress", r_blast, r_inflate},
      {"blast / reference_blast (slice)", r_slice_blast, r_slice_reference},
  };
  std::printf("\nSpeed ratios (above 1: the library is faster)\n");
  std::printf("%-35s", "");
  for (const input &in : inputs) std::printf(" %12s", in.name.c_str());
  std::printf("\n");
  for (const ratio_line &line : speed_ratios) {
    std::printf("%-35s", line.name);
    for (const input &in : inputs) std::printf(" %11.3fx", speed_ratio(in, line.a, line.b));
    std::printf("\n");
  }
  std::printf("\nTimed in pairs, on %s (the targets)\n", inputs[0].name.c_str());
  std::printf("%-35s %11.3fx\n", "blast / zlib uncompress", inputs[0].blast_over_uncompress);
  std::printf("%-35s %11.3fx\n", "blast / libdeflate decompress", inputs[0].blast_over_libdeflate);
  std::printf("%-35s %11.3fx   (a sink that keeps nothing: for information)\n",
              "  the same, no copy out of blast", inputs[0].blast_uncopied_over_libdeflate);
  const input &records = inputs[0];
  const double tokens_ratio = records.deflate_token_count > 0
                                  ? double(records.implode_token_count) / records.deflate_token_count
                                  : 0;
  std::printf("%-35s %11.3fx   (for information: implode's stream has %.3fx the tokens a byte:\n"
              "%-35s %12s    %s of them to libdeflate -6's %s)\n",
              "  the same, per token", records.blast_over_libdeflate * tokens_ratio, tokens_ratio,
              "", "", with_commas(records.implode_token_count).c_str(),
              with_commas(records.deflate_token_count).c_str());
  std::printf("%-35s %11.3fx\n", "implode / zlib compress2 -6", inputs[0].implode_over_zlib6);
  std::printf("%-35s %11.3fx   (time over time: below 1.3 is the aim)\n",
              "dbc2dbf file / blast in memory", inputs[0].dbc2dbf_over_blast);
  std::printf("%-35s %11.3fx   (time over time, the records to a new file)\n",
              "write, no room reserved / reserved", inputs[0].unreserved_over_reserved);
  std::printf("\nTimed against the models, on the first 4 MiB\n");
  std::printf("%-35s", "");
  for (const input &in : inputs) std::printf(" %12s", in.name.c_str());
  std::printf("\n%-35s", "blast / reference_blast");
  for (const input &in : inputs) std::printf(" %11.3fx", in.blast_over_reference);
  std::printf("\n%-35s", "implode / literal_implode");
  for (const input &in : inputs) std::printf(" %11.3fx", in.implode_over_literal);
  std::printf("   (least times, interleaved)\n");

  std::printf("\nCompressed size / original size (lower is smaller)\n");
  std::printf("%-35s", "");
  for (const input &in : inputs) std::printf(" %12s", in.name.c_str());
  std::printf("\n");
  for (int r = 0; r < r_slice_implode; ++r) {
    if (!rows[r].compresses) continue;
    std::printf("%-35s", rows[r].name);
    for (const input &in : inputs) std::printf(" %12.4f", in.figures[r].ratio());
    std::printf("\n");
  }
}

bool write_results(const std::string &path, const input &dbf, const input &random) {
  std::FILE *out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  const figure *f = dbf.figures;
  std::fprintf(out, "records_bytes %zu\n", dbf.size());
  std::fprintf(out, "blast_seconds %.6f\n", f[r_blast].time.seconds);
  std::fprintf(out, "implode_seconds %.6f\n", f[r_implode].time.seconds);
  std::fprintf(out, "blast_mbps %.3f\n", f[r_blast].mbps());
  std::fprintf(out, "implode_mbps %.3f\n", f[r_implode].mbps());
  std::fprintf(out, "blast_over_uncompress %.4f\n", dbf.blast_over_uncompress);
  std::fprintf(out, "blast_over_libdeflate %.4f\n", dbf.blast_over_libdeflate);
  std::fprintf(out, "implode_tokens %llu\n", static_cast<unsigned long long>(dbf.implode_token_count));
  std::fprintf(out, "deflate_tokens %llu\n", static_cast<unsigned long long>(dbf.deflate_token_count));
  std::fprintf(out, "blast_over_reference %.4f\n", dbf.blast_over_reference);
  std::fprintf(out, "blast_over_reference_random %.4f\n", random.blast_over_reference);
  std::fprintf(out, "implode_over_zlib6 %.4f\n", dbf.implode_over_zlib6);
  std::fprintf(out, "implode_over_literal %.4f\n", dbf.implode_over_literal);
  std::fprintf(out, "dbc2dbf_file_seconds %.6f\n", f[r_file_dbc2dbf].time.seconds);
  std::fprintf(out, "dbc2dbf_file_over_blast %.4f\n", dbf.dbc2dbf_over_blast);
  std::fprintf(out, "unreserved_over_reserved %.4f\n", dbf.unreserved_over_reserved);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR RESULTS_FILE\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<input> inputs(3);
  inputs[0].name = "records.dbf";
  inputs[1].name = "random.bin";
  inputs[2].name = "runs.bin";
  for (input &in : inputs) {
    if (!load(dir + "/" + in.name, in.bytes) || in.bytes.empty()) {
      std::fprintf(stderr, "cannot read %s/%s: run bench/make-data.R\n", dir.c_str(), in.name.c_str());
      return 2;
    }
  }
  /* The DBF header length is bytes 8 and 9, little-endian. */
  input &dbf = inputs[0];
  if (dbf.bytes.size() < 10 || (dbf.offset = dbf.bytes[8] | dbf.bytes[9] << 8) >= dbf.bytes.size()) {
    std::fprintf(stderr, "%s has no records after its header\n", dbf.name.c_str());
    return 2;
  }

  std::printf("Inputs (in memory, %zu-byte source blocks):\n", source_block_size);
  for (const input &in : inputs) {
    std::printf("  %-12s %14s bytes", in.name.c_str(), with_commas(in.size()).c_str());
    if (in.offset) std::printf(" (the records, after a %zu-byte header)", in.offset);
    std::printf("\n");
  }
  std::fflush(stdout);
  std::fprintf(stderr, "timing (a codec whose first run takes over 2 s is run 3 times):\n");

  for (input &in : inputs) {
    bench_memcpy(in);
    bench_stream_codec(in);
    bench_zlib(in);
    bench_libdeflate(in);
  }
  bench_paired(dbf);
  bench_files(dbf, dir + "/" + dbf.name, argv[2]);
  bench_reserved_room(dbf, argv[2]);

  print_report(inputs);
  bool failed = false;
  for (const input &in : inputs) {
    for (const std::string &what : in.failures) {
      if (!failed) std::printf("\nCHECKS FAILED, the figures above do not count:\n");
      failed = true;
      std::printf("  FAIL %s: %s\n", in.name.c_str(), what.c_str());
    }
  }
  if (failed) return 1;
  std::printf("\nChecks: blast(implode(x)) == x on every input; implode's stream == "
              "literal_implode's on every slice: OK\n");
  if (!write_results(argv[2], dbf, inputs[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
