/*
 * reference_blast.h - the bit-by-bit decompressor, the model for blast.
 */
#ifndef QUILLMERE_TESTS_REFERENCE_BLAST_H
#define QUILLMERE_TESTS_REFERENCE_BLAST_H

#include "codec/codec.h"

namespace quillmere_test {

/* Same contract and results as blast. */
int reference_blast(byte_source source, void *source_ctx, byte_sink sink, void *sink_ctx);

}  // namespace quillmere_test

#endif
