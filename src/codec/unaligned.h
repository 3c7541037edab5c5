/*
 * unaligned.h - loads of 2, 4 and 8 bytes from any address, for the
 * codec's inner loops.
 *
 * Every load goes through memcpy, which compilers turn into one plain load
 * where the machine allows unaligned ones and into byte loads elsewhere,
 * without the undefined behaviour of a cast pointer. The native loads keep
 * the machine's byte order (for hashing and comparing bytes, where order
 * does not matter as long as it is the same each time); load_le64 gives the
 * stream's order on every machine, big-endian ones included.
 */
#ifndef QUILLMERE_CODEC_UNALIGNED_H
#define QUILLMERE_CODEC_UNALIGNED_H

#include <stdint.h>
#include <string.h>

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QUILLMERE_LITTLE_ENDIAN 1
#elif defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define QUILLMERE_BIG_ENDIAN 1
#endif

#ifdef QUILLMERE_LITTLE_ENDIAN
constexpr bool host_little_endian = true;
#else
constexpr bool host_little_endian = false;
#endif

inline uint32_t load_native16(const unsigned char *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t load_native32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t load_native64(const unsigned char *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* Eight bytes as one number, the first in the low byte. */
inline uint64_t load_le64(const unsigned char *p) {
#ifdef QUILLMERE_LITTLE_ENDIAN
  return load_native64(p);
#else
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
#endif
}

/* The index of the first differing byte of two native 8-byte loads, from
 * their exclusive or, which is not 0. */
inline uint32_t first_differing_byte(uint64_t difference) {
#if defined(QUILLMERE_LITTLE_ENDIAN)
  return static_cast<uint32_t>(__builtin_ctzll(difference)) >> 3;
#elif defined(QUILLMERE_BIG_ENDIAN)
  return static_cast<uint32_t>(__builtin_clzll(difference)) >> 3;
#else
  unsigned char bytes[8];
  memcpy(bytes, &difference, sizeof bytes);
  uint32_t i = 0;
  while (bytes[i] == 0) i++;
  return i;
#endif
}

#endif
