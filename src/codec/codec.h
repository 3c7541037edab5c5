/*
 * codec.h - the public face of the implode codec.
 *
 * The codec turns plain bytes into an implode stream and back. An implode
 * stream is LZ77 (literals and back-references reaching up to 4096 bytes)
 * whose lengths, distances and optionally literals are sent in fixed Huffman
 * codes; nothing about the codes travels in the stream.
 *
 * Both directions are streaming and own no memory: the caller hands in a
 * byte_source that delivers input block by block and a byte_sink that takes
 * output block by block, each with an opaque context passed through
 * unchanged. All state lives in the call's own stack frame, so any number of
 * calls may run at once on different threads.
 *
 * blast and implode are the exported names; inside the library calls go to
 * quillmere_blast and quillmere_implode, which do the work.
 */
#ifndef QUILLMERE_CODEC_CODEC_H
#define QUILLMERE_CODEC_CODEC_H

#include <stdint.h>

/* The library exports exactly its entry points; everything else is hidden. */
#if defined(_WIN32)
#define QUILLMERE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define QUILLMERE_EXPORT __attribute__((visibility("default")))
#else
#define QUILLMERE_EXPORT
#endif

/* What the library's own code calls: a hidden name binds within the
 * library, where an exported one could be taken by a symbol of the same
 * name loaded earlier into the process. */
#if defined(__GNUC__) && !defined(_WIN32)
#define QUILLMERE_HIDDEN __attribute__((visibility("hidden")))
#else
#define QUILLMERE_HIDDEN
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Input callback: store the address of the next block through `block` and
 * return its length; 0 means the input has ended. The block must stay
 * readable and unchanged until the source is called again or the codec
 * returns.
 */
typedef uint32_t (*byte_source)(void *context, const unsigned char **block);

/*
 * Output callback: take `count` bytes (never 0) and return 0, or anything
 * else on failure. The bytes must be used or copied before returning.
 */
typedef int (*byte_sink)(void *context, const unsigned char *bytes, uint32_t count);

/* Results of blast. */
enum blast_status {
  BLAST_OK = 0,
  BLAST_SINK_FAILED = 1,
  BLAST_OUT_OF_INPUT = 2,
  BLAST_BAD_LITERAL_FLAG = -1,
  BLAST_BAD_DICTIONARY_SIZE = -2,
  BLAST_DISTANCE_TOO_FAR = -3
};

/*
 * Expands one implode stream. The source is called only when every bit of
 * its block has been used and another one is needed, so never again after
 * the block that holds the end code: what lies beyond is left unread.
 * Output reaches the sink in windows of 16384 bytes and one final shorter
 * block. Returns a blast_status. Uses about 71 KB of stack.
 */
QUILLMERE_EXPORT int blast(byte_source source, void *source_ctx, byte_sink sink, void *sink_ctx);
QUILLMERE_HIDDEN int quillmere_blast(byte_source source, void *source_ctx, byte_sink sink,
                                     void *sink_ctx);

/* Results of implode. */
enum implode_status { IMPLODE_OK = 0, IMPLODE_SINK_FAILED = 2 };

/*
 * Compresses everything the source delivers into one stream with literal
 * flag 0 and dictionary size 6. The parse is greedy (longest match, nearest
 * first), so the stream depends only on the input bytes, however the
 * source cuts them into blocks (what a block holds beyond the 8192-byte
 * window's room is kept for the next refill). The stream reaches the sink
 * in blocks of 4096 bytes and one final block of 1 to 4096. Returns
 * IMPLODE_OK, or IMPLODE_SINK_FAILED once a sink call has failed. Uses about
 * 240 KB of stack.
 */
QUILLMERE_EXPORT int implode(byte_source source, void *source_ctx, byte_sink sink, void *sink_ctx);
QUILLMERE_HIDDEN int quillmere_implode(byte_source source, void *source_ctx, byte_sink sink,
                                       void *sink_ctx);

#ifdef __cplusplus
}
#endif

#endif
