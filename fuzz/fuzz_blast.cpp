/*
 * fuzz_blast.cpp - blast on arbitrary bytes, against the bit-by-bit model.
 *
 * Any input gives one of blast's statuses; and whatever it is, blast and
 * the model agree on everything a caller sees: the status, the bytes the
 * sink took, the size of every sink call, the result of every source call
 * (so blast never pulls a block the model would not, in particular none
 * after the block with the end code) and how many source calls came before
 * each sink call. The source spoils and frees each block when the next is
 * asked for, so a read past a block or of a stale one is caught by the
 * address sanitizer.
 */
#include <cstdint>
#include <cstdlib>

#include "callbacks.h"
#include "codec/codec.h"
#include "fuzz_input.h"
#include "reference_blast.h"

namespace {

using quillmere_test::block_source;
using quillmere_test::recording_sink;

using decoder = int (*)(byte_source, void *, byte_sink, void *);

struct observed {
  int status;
  quillmere_test::bytes output;
  std::vector<uint32_t> sink_sizes;
  std::vector<uint32_t> source_results;
  std::vector<std::size_t> sources_before_sink;
  bool operator==(const observed &o) const {
    return status == o.status && output == o.output && sink_sizes == o.sink_sizes &&
           source_results == o.source_results && sources_before_sink == o.sources_before_sink;
  }
};

observed run(decoder decode, const quillmere_fuzz::fuzz_run &in) {
  block_source source = in.blocks.empty() ? block_source(in.data) : block_source(in.data, in.blocks);
  recording_sink sink(in.fail_at, &source);
  int status = decode(block_source::read, &source, recording_sink::write, &sink);
  return {status, sink.received(), sink.sizes(), source.results(), sink.source_calls_seen()};
}

bool known_status(int status) {
  switch (status) {
    case BLAST_OK:
    case BLAST_SINK_FAILED:
    case BLAST_OUT_OF_INPUT:
    case BLAST_BAD_LITERAL_FLAG:
    case BLAST_BAD_DICTIONARY_SIZE:
    case BLAST_DISTANCE_TOO_FAR:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  const quillmere_fuzz::fuzz_run in = quillmere_fuzz::read_fuzz_input(input, size);
  if (size < quillmere_fuzz::control_bytes) return 0;
  const observed fast = run(blast, in);
  if (!known_status(fast.status)) abort();
  const observed model = run(quillmere_test::reference_blast, in);
  if (!(fast == model)) abort();
  return 0;
}
