/*
 * dbc_container.h - the layout of a DBC file, in one place.
 *
 * A DBC file is the DBF's header unchanged (its length H is the DBF's own
 * 16-bit field at offset 8), four bytes of padding that no reader examines
 * and a writer sets to zero, then the compressed stream of every byte of
 * the DBF after its header. There is no magic number, length or checksum:
 * the stream's end code ends the data. It lives beside the DBF facts
 * because the table layer reports on DBC headers too.
 */
#ifndef QUILLMERE_DBF_DBC_CONTAINER_H
#define QUILLMERE_DBF_DBC_CONTAINER_H

#include <stddef.h>
#include <stdint.h>

#include "dbf_format.h"

namespace dbc {

/* The header length is read where the DBF keeps it. */
constexpr size_t header_length_offset = dbf::header_length_offset;
constexpr size_t header_length_size = 2;

/* Bytes a file must hold for its header length to be read at all. */
constexpr size_t length_field_end = header_length_offset + header_length_size;

constexpr size_t padding_length = 4;
constexpr unsigned char padding[padding_length] = {0, 0, 0, 0};

/* The shortest header a DBC can carry. The copy must hold offset 8, where
 * a reader finds H; offset 9 may then be the padding's first byte, which
 * is zero like the high byte of any length below 256. */
constexpr uint32_t min_header_length = header_length_offset + 1;

static_assert(length_field_end <= dbf::prefix_length, "the length is in the DBF's prefix");
static_assert(min_header_length <= dbf::min_header_length, "every DBF header fits in a DBC");
static_assert(min_header_length + padding_length >= length_field_end,
              "the padding covers the length's high byte of the shortest header");
static_assert(padding[0] == 0, "that high byte reads as zero");

/* H, from the two bytes at header_length_offset. */
inline uint32_t header_length_from(const unsigned char bytes[header_length_size]) {
  return dbf::load_le16(bytes);
}

/* Where the compressed stream starts in a DBC whose header is H bytes. */
constexpr uint64_t stream_offset(uint32_t header_length) {
  return uint64_t{header_length} + padding_length;
}

}  // namespace dbc

#endif
