/*
 * temp_dir.h - a private scratch directory per test, removed afterwards.
 *
 * Made with std::filesystem alone, so that the same helper serves POSIX
 * systems and Windows (which has no mkdtemp): a random name under the
 * system's temporary folder, taken only if no one has it yet.
 */
#ifndef QUILLMERE_TESTS_TEMP_DIR_H
#define QUILLMERE_TESTS_TEMP_DIR_H

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "files.h"

namespace quillmere_test {

class temp_dir {
 public:
  temp_dir() {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; attempt++) {
      fs::path candidate = base / ("quillmere-" + std::to_string(entropy()) + "-" + std::to_string(attempt));
      std::error_code error;
      /* false when the name exists: someone else's, so try another. */
      if (fs::create_directory(candidate, error)) {
        fs::permissions(candidate, fs::perms::owner_all, error);
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot make a scratch directory under " + base.string());
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;

  std::string file(const std::string &name) const { return (path_ / name).string(); }
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmere_test

#endif
