/*
 * input_files.cpp - regular-file checks and sizes for inputs.
 */
#include "input_files.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#endif

#include "../dbf/formatted.h"
#include "output_collector.h"

input_check check_input(const char *path) {
#if defined(_WIN32)
  struct _stat64 info;
  if (_stat64(path, &info) != 0) {
#else
  struct stat info;
  if (stat(path, &info) != 0) {
#endif
    int error_number = errno;
    return {error_number == ENOENT || error_number == ENOTDIR ? input_kind::missing
                                                              : input_kind::unknown,
            error_number};
  }
  if (S_ISREG(info.st_mode)) return {input_kind::regular, 0};
  if (S_ISDIR(info.st_mode)) return {input_kind::directory, 0};
  return {input_kind::other, 0};
}

std::string input_refusal(const input_check &check, const char *path) {
  switch (check.kind) {
    case input_kind::regular: return std::string();
    case input_kind::missing: return formatted("Cannot read '%s': there is no such file", path);
    case input_kind::directory: return formatted("Cannot read '%s': it is a directory", path);
    case input_kind::other:
      return formatted("Cannot read '%s': it is not a regular file (a device, FIFO or socket)",
                       path);
    case input_kind::unknown:
      return formatted("Cannot read '%s': %s", path, strerror(check.error_number));
  }
  return std::string();
}

int64_t path_size(const char *path) {
#if defined(_WIN32)
  struct _stat64 info;
  if (_stat64(path, &info) != 0) return -1;
#else
  struct stat info;
  if (stat(path, &info) != 0) return -1;
#endif
  return static_cast<int64_t>(info.st_size);
}

int64_t open_file_size(FILE *file) {
#if defined(_WIN32)
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0) return -1;
#else
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return -1;
#endif
  return static_cast<int64_t>(info.st_size);
}

int64_t open_file_position(FILE *file) {
#if defined(_WIN32)
  return _ftelli64(file);
#else
  return static_cast<int64_t>(ftello(file));
#endif
}

bool seek_to(FILE *file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  if (static_cast<uint64_t>(static_cast<off_t>(offset)) != offset) return false;
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

char *start_reading_ahead(FILE *input) {
  char *buffer = static_cast<char *>(malloc(collected_piece_size));
  if (buffer != nullptr && setvbuf(input, buffer, _IOFBF, collected_piece_size) != 0) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}
