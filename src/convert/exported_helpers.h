/*
 * exported_helpers.h - the two helpers the library exports beside its
 * routines, for native code that reports as the .C routine does.
 */
#ifndef QUILLMERE_CONVERT_EXPORTED_HELPERS_H
#define QUILLMERE_CONVERT_EXPORTED_HELPERS_H

#include <stdio.h>

#include "../codec/codec.h"

/* Room that callers of set_error provide: 254 characters and a zero. */
constexpr int message_capacity = 256;

extern "C" {

/* Formats into message[0] with at most 254 characters, always terminated,
 * and a zero at index 255. Paths go in as values, never as the format. */
QUILLMERE_EXPORT void set_error(char **message, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Closes each stream that is not null, the first one first. */
QUILLMERE_EXPORT void cleanup(FILE *first, FILE *second);
}

#endif
