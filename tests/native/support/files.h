/*
 * files.h - whole-file reads and writes for tests and the sample tool, and
 * links. The reads and writes throw std::runtime_error naming the path
 * when the file cannot be opened, read or written.
 */
#ifndef QUILLMERE_TESTS_FILES_H
#define QUILLMERE_TESTS_FILES_H

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "token_writer.h"

namespace quillmere_test {

inline void write_file(const std::string &path, const bytes &content) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(content.data()),
            static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* A symbolic link at `link` to `target`; false where none can be made
 * (Windows grants the right only to some users). */
inline bool make_symlink(const std::string &target, const std::string &link) {
  std::error_code error;
  std::filesystem::create_symlink(target, link, error);
  return !error;
}

/* A second name for `target`: false where the file system has none. */
inline bool make_hard_link(const std::string &target, const std::string &link) {
  std::error_code error;
  std::filesystem::create_hard_link(target, link, error);
  return !error;
}

}  // namespace quillmere_test

#endif
