/*
 * make_sample_dbc - writes a DBC file from a DBF file.
 *
 *   make_sample_dbc input.dbf output.dbc
 *
 * The DBC file is the DBF header (H bytes, H being the little-endian 16-bit
 * number at offset 8), four zero bytes, and an implode stream (plain
 * literals, dictionary size 6) of the rest of the DBF. The stream comes
 * from a simple greedy matcher: slow, but plainly correct, which is what a
 * demo sample needs. Before anything is written the stream is decoded
 * again and compared with the input, so a bad sample is never produced.
 */
#include <cstdio>
#include <stdexcept>
#include <string>

#include "callbacks.h"
#include "codec/codec.h"
#include "convert/convert.h"
#include "files.h"
#include "greedy_matcher.h"

namespace {

using quillmere_test::bytes;

int fail(const std::string &what) {
  std::fprintf(stderr, "make_sample_dbc: %s\n", what.c_str());
  return 1;
}

int make_sample(const char *dbf_path, const char *dbc_path) {
  bytes dbf = quillmere_test::read_file(dbf_path);
  if (dbf.size() < 10) return fail("input is too short to hold a DBF header length");
  size_t header_length = header_length_from(&dbf[8]);
  /* A reader takes H from offsets 8 and 9 of the DBC itself; below 9 they
   * would lie in the padding or the stream. */
  if (header_length < 9) return fail("header length " + std::to_string(header_length) + " is below 9");
  if (header_length > dbf.size())
    return fail("header length " + std::to_string(header_length) + " exceeds the file size " +
                std::to_string(dbf.size()));

  bytes records(dbf.begin() + static_cast<long>(header_length), dbf.end());
  bytes stream = quillmere_test::implode_greedy(records);

  quillmere_test::block_source source(stream, 4096);
  quillmere_test::recording_sink sink;
  int status = blast(quillmere_test::block_source::read, &source,
                     quillmere_test::recording_sink::write, &sink);
  if (status != BLAST_OK) return fail("own stream fails to decode (status " + std::to_string(status) + ")");
  if (sink.received() != records) return fail("own stream decodes to different bytes");

  bytes dbc(dbf.begin(), dbf.begin() + static_cast<long>(header_length));
  dbc.insert(dbc.end(), {0, 0, 0, 0});
  dbc.insert(dbc.end(), stream.begin(), stream.end());
  quillmere_test::write_file(dbc_path, dbc);
  std::printf("%s: %zu bytes of records in %zu bytes of stream\n", dbc_path, records.size(), stream.size());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return fail("usage: make_sample_dbc input.dbf output.dbc");
  try {
    return make_sample(argv[1], argv[2]);
  } catch (const std::exception &e) {
    return fail(e.what());
  }
}
