/*
 * make_seeds.cpp - writes the seed corpora of the fuzz targets.
 *
 *   make_seeds DIR    (writes DIR/blast/ and DIR/implode/)
 *
 * Every seed is made by the project's own code: streams written token by
 * token in each header combination, streams of the library's compressor,
 * cut and damaged streams, and inputs shaped like text, runs and records,
 * sized around the compressor's window boundaries. Each starts with the
 * three control bytes that fuzz_input.h reads. Deterministic: the same
 * files every time.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "callbacks.h"
#include "codec/codec.h"
#include "sample_data.h"
#include "token_writer.h"

namespace {

using quillmere_test::bytes;

bool write_seed(const std::string &path, unsigned char kind, unsigned char seed, unsigned char fail,
                const bytes &data) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const unsigned char control[3] = {kind, seed, fail};
  bool ok = std::fwrite(control, 1, 3, f) == 3 &&
            std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bytes compressed(const bytes &data) {
  return quillmere_test::run_implode(data).stream;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string blast_dir = std::string(argv[1]) + "/blast/";
  const std::string implode_dir = std::string(argv[1]) + "/implode/";
  bool ok = true;
  int n = 0;
  auto blast_seed = [&](unsigned char kind, unsigned char fail, const bytes &data) {
    const std::string name = blast_dir + "seed-" + std::to_string(n);
    ok = write_seed(name, kind, static_cast<unsigned char>(n), fail, data) && ok;
    n++;
  };

  /* Token streams in all six header combinations, cut in several ways. */
  for (int lit = 0; lit <= 1; lit++)
    for (int dict = 4; dict <= 6; dict++) {
      bytes stream = quillmere_test::random_stream(static_cast<uint32_t>(lit * 3 + dict), lit, dict, 3000).finish();
      blast_seed(static_cast<unsigned char>(lit * 3 + dict), 0, stream);
      blast_seed(2, 0, bytes(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2)));
    }
  /* The compressor's streams of records and text, one with a failing sink
   * and one spanning two output windows. */
  blast_seed(4, 0, compressed(quillmere_test::record_like(9000, 1)));
  blast_seed(1, 0xF1, compressed(quillmere_test::text_like(20000, 2)));
  blast_seed(3, 0, compressed(quillmere_test::run_heavy(40000, 3)));
  /* A bad literal flag, a bad dictionary size, a distance too far. */
  blast_seed(0, 0, bytes{2, 6, 0});
  blast_seed(0, 0, bytes{0, 7, 0});
  blast_seed(0, 0, quillmere_test::token_writer(0, 6).literal('a').match(3, 2).end().finish());
  /* Garbage after a valid header. */
  bytes garbage = quillmere_test::noise(500, 9);
  garbage[0] = 1;
  garbage[1] = 5;
  blast_seed(5, 0, garbage);
  /* Every length code with every distance code, at the longest reach of
   * each, in both literal modes: the fast loop splits tokens differently
   * for each pair. */
  for (int lit = 0; lit <= 1; lit++) {
    quillmere_test::token_writer w(lit, 6);
    w.literals(quillmere_test::noise(4096, 10));
    for (unsigned length : {2u, 3u, 9u, 10u, 16u, 24u, 40u, 72u, 136u, 264u})
      for (unsigned code = 0; code < 64; code++)
        w.match(length, length == 2 ? (code << 2) + 4 : (code << 6) + 64);
    blast_seed(static_cast<unsigned char>(lit * 3 + 6), 0, w.end().finish());
  }

  n = 0;
  auto implode_seed = [&](unsigned char kind, unsigned char fail, const bytes &data) {
    const std::string name = implode_dir + "seed-" + std::to_string(n);
    ok = write_seed(name, kind, static_cast<unsigned char>(n), fail, data) && ok;
    n++;
  };
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{600}, std::size_t{4097},
                           std::size_t{7700}, std::size_t{8300}, std::size_t{11000}}) {
    implode_seed(static_cast<unsigned char>(size % 6), 0, quillmere_test::record_like(size, 4));
  }
  implode_seed(1, 0, quillmere_test::text_like(9000, 5));
  implode_seed(3, 0xF0, quillmere_test::run_heavy(9000, 6));
  implode_seed(5, 0xF2, quillmere_test::distinct_pairs(10000));
  implode_seed(2, 0, quillmere_test::noise(3000, 7));

  if (!ok) std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
  return ok ? 0 : 1;
}
