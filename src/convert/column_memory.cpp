/*
 * column_memory.cpp - columns mapped on their own, on huge pages.
 *
 * R asks the allocator for a block, writes its own header at the start and
 * the vector after it, and hands the same block back to free it. The
 * block starts after a header of this file's (the mapping's size), which
 * sits at the mapping's 2 MB-aligned start.
 */
#include "column_memory.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <R_ext/Rallocators.h>

#if defined(__linux__)
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace {

constexpr size_t huge_page_size = size_t{2} << 20;

size_t element_size(SEXPTYPE type) {
  switch (type) {
    case INTSXP:
    case LGLSXP: return sizeof(int);
    case REALSXP: return sizeof(double);
    case STRSXP:
    case VECSXP: return sizeof(SEXP);
    default: return 1;
  }
}

/* The mapping's length, kept where the mapping starts; R's block follows,
 * aligned for anything R puts there. */
struct mapping_header {
  size_t length;
};
constexpr size_t header_size = 64;
static_assert(sizeof(mapping_header) <= header_size, "the header fits before R's block");
static_assert(header_size % alignof(max_align_t) == 0, "R's block stays aligned");

void *map_block(R_allocator_t *, size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (size > SIZE_MAX - header_size - huge_page_size - page) return nullptr;
  const size_t length = (size + header_size + page - 1) / page * page;
  /* A huge page more than needed, so that the start can be aligned; the
   * ends beyond the aligned length go back at once. */
  const size_t reserved = length + huge_page_size;
  void *mapped =
      mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char *first = static_cast<char *>(mapped);
  const size_t misalignment = reinterpret_cast<uintptr_t>(first) % huge_page_size;
  const size_t head = misalignment == 0 ? 0 : huge_page_size - misalignment;
  char *start = first + head;
  if (head > 0) munmap(first, head);
  if (reserved - head > length) munmap(start + length, reserved - head - length);
  /* A hint: where the kernel has no huge pages to give, the block works
   * as any other. */
  madvise(start, length, MADV_HUGEPAGE);
  reinterpret_cast<mapping_header *>(start)->length = length;
  return start + header_size;
}

void unmap_block(R_allocator_t *, void *block) {
  char *start = static_cast<char *>(block) - header_size;
  munmap(start, reinterpret_cast<mapping_header *>(start)->length);
}

/* QUILLMERE_HUGE_PAGES=0 turns the mapping off, so that the bench can
 * time a read without it (and a user can, should huge pages cost more
 * than they give on some system). */
bool huge_pages_wanted() {
  const char *setting = getenv("QUILLMERE_HUGE_PAGES");
  return setting == nullptr || strcmp(setting, "0") != 0;
}

/* R frees these vectors by calling unmap_block, possibly after the package
 * is unloaded: the library stays mapped for the process's lifetime. */
bool keep_library_loaded() {
  static std::once_flag once;
  static bool kept = false;
  std::call_once(once, [] {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&unmap_block), &info) == 0 || info.dli_fname == nullptr)
      return;
    kept = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
  });
  return kept;
}

}  // namespace
#endif

SEXP allocate_column(SEXPTYPE type, R_xlen_t length) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (static_cast<size_t>(length) >= huge_page_size / element_size(type) && huge_pages_wanted() &&
      keep_library_loaded()) {
    R_allocator_t allocator = {map_block, unmap_block, nullptr, nullptr};
    return Rf_allocVector3(type, length, &allocator);
  }
#endif
  return Rf_allocVector(type, length);
}
