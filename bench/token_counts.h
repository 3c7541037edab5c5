/*
 * token_counts.h - how many tokens (literals and matches) a compressed
 * stream holds, for the bench's speed per token.
 *
 * A decoder's work goes by tokens more than by bytes: each costs a lookup
 * or two, a refill and a copy, whatever its length. The implode format's
 * 4 KB window and fixed codes give it more tokens per byte of output than
 * deflate has, so its decoder must be that much faster per token to match
 * a deflate decoder's MB/s. Both walks are plain and slow; they run once.
 */
#ifndef QUILLMERE_BENCH_TOKEN_COUNTS_H
#define QUILLMERE_BENCH_TOKEN_COUNTS_H

#include <cstddef>
#include <cstdint>

/* Tokens of an implode stream with plain literals, as implode writes it,
 * the end code left out; 0 when the stream is not such a stream. */
uint64_t implode_tokens(const unsigned char *stream, std::size_t size);

/* Tokens of the deflate blocks of a zlib stream (a stored block's bytes
 * count as literals, the end-of-block codes not at all); 0 when the
 * stream is malformed. */
uint64_t deflate_tokens(const unsigned char *zlib, std::size_t size);

#endif
