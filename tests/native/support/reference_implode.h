/*
 * reference_implode.h - the compressor's parse, written out plainly.
 *
 * A model of what the compressor must produce, kept deliberately simple so
 * that it is obviously right: the whole input sits in one array, the
 * 8192-byte window is a pair of absolute offsets (where it starts, how far
 * it is filled) that move exactly when the compressor's window slides, and
 * every candidate is tried, nearest first. Tokens are written with the
 * test support's token writer, not the library's bit writer.
 *
 * It is slow on purpose; faster search code is checked against it.
 */
#ifndef QUILLMERE_TESTS_REFERENCE_IMPLODE_H
#define QUILLMERE_TESTS_REFERENCE_IMPLODE_H

#include "token_writer.h"

namespace quillmere_test {

/* The whole stream (header, tokens, end code, filler bits) for `data`. */
bytes implode_reference(const bytes &data);

}  // namespace quillmere_test

#endif
