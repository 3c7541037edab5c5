/*
 * column_memory.h - R vectors for the columns of large tables.
 *
 * A table's columns are its largest allocations, and every page of them
 * is new: the kernel faults each 4 KB page in, and on a virtual machine a
 * fault costs microseconds, more than the rest of a read spends on the
 * page. So on Linux a column of at least one huge page is mapped on its
 * own, aligned to 2 MB and marked for transparent huge pages, through R's
 * custom allocators: R fills and frees it as any vector, and only the
 * whole 2 MB blocks inside it become huge pages, so it takes no more
 * memory than R's own allocation would. Elsewhere, and for small columns,
 * it is R's own, and also where the environment variable
 * QUILLMERE_HUGE_PAGES is "0".
 *
 * A vector made this way is freed by code in this library, so the library
 * is kept loaded for the rest of the process once it has made one.
 */
#ifndef QUILLMERE_CONVERT_COLUMN_MEMORY_H
#define QUILLMERE_CONVERT_COLUMN_MEMORY_H

#include <Rinternals.h>

/* As Rf_allocVector(type, length), for the vector types of columns; calls
 * R, so it runs under unwind protection. */
SEXP allocate_column(SEXPTYPE type, R_xlen_t length);

#endif
