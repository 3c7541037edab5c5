/*
 * fuzz_implode.cpp - implode on arbitrary bytes, cut into blocks at random.
 *
 * The stream must not depend on the cutting: it is byte for byte the
 * stream of the exhaustive-scan model given the whole input at once, and it
 * decodes back to the input. With a sink that fails at a chosen call,
 * implode must stop as the model does: the same status, the same sink
 * calls, the same bytes taken.
 */
#include <cstdint>
#include <cstdlib>

#include "callbacks.h"
#include "codec/codec.h"
#include "fuzz_input.h"
#include "literal_implode.h"

namespace {

using quillmere_test::block_source;
using quillmere_test::bytes;
using quillmere_test::recording_sink;

using compressor = int (*)(byte_source, void *, byte_sink, void *);

struct outcome {
  int status;
  bytes stream;
  std::vector<uint32_t> sink_sizes;
};

outcome run(compressor compress, const bytes &data, const std::vector<std::size_t> &blocks,
            int fail_at) {
  block_source source = blocks.empty() ? block_source(data) : block_source(data, blocks);
  recording_sink sink(fail_at);
  int status = compress(block_source::read, &source, recording_sink::write, &sink);
  return {status, sink.received(), sink.sizes()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  const quillmere_fuzz::fuzz_run in = quillmere_fuzz::read_fuzz_input(input, size);
  if (size < quillmere_fuzz::control_bytes) return 0;
  const outcome fast = run(implode, in.data, in.blocks, in.fail_at);
  const outcome model = run(quillmere_test::literal_implode, in.data, {}, in.fail_at);
  if (fast.status != model.status || fast.stream != model.stream || fast.sink_sizes != model.sink_sizes)
    abort();
  if (fast.status != IMPLODE_OK) {
    if (in.fail_at < 0 || fast.status != IMPLODE_SINK_FAILED) abort();
    return 0;
  }
  if (in.fail_at >= 0 && static_cast<std::size_t>(in.fail_at) < fast.sink_sizes.size()) abort();

  block_source source(fast.stream, std::size_t{4096});
  recording_sink sink;
  if (blast(block_source::read, &source, recording_sink::write, &sink) != BLAST_OK) abort();
  if (sink.received() != in.data) abort();
  return 0;
}
