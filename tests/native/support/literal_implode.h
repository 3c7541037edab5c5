/*
 * literal_implode.h - the exhaustive-scan compressor, the model for implode.
 */
#ifndef QUILLMERE_TESTS_LITERAL_IMPLODE_H
#define QUILLMERE_TESTS_LITERAL_IMPLODE_H

#include "codec/codec.h"

namespace quillmere_test {

/* Same contract and results as implode. */
int literal_implode(byte_source source, void *source_ctx, byte_sink sink, void *sink_ctx);

}  // namespace quillmere_test

#endif
