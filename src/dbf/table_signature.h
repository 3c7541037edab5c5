/*
 * table_signature.h - whether a file's first bytes could be a DBF header
 * at all.
 *
 * A download that failed leaves an error page, an empty file or a file of
 * zeros under the table's name, and reading its first bytes as a header
 * gives numbers that mean nothing ("fewer than its header of 24933
 * bytes"). When a header does not add up, its first bytes decide whether
 * it was a table's header at all: a version byte that no writer uses, or
 * a prefix of nothing but text, is no table, and the message says what the
 * file begins with instead. A header that adds up is a table's whatever
 * its version byte, so nothing readable is refused here.
 */
#ifndef QUILLMERE_DBF_TABLE_SIGNATURE_H
#define QUILLMERE_DBF_TABLE_SIGNATURE_H

#include <stddef.h>

#include <string>

#include "schema.h"

namespace dbf {

/* Whether `bytes`, the first `available` bytes of a file, may begin the
 * header of a table. */
bool could_be_table(const unsigned char *bytes, size_t available);

/* "'path' is not a DBF file: it begins with `...`", or "it is empty". */
std::string not_a_table(const unsigned char *bytes, size_t available, container kind,
                        const std::string &path);

}  // namespace dbf

#endif
