/*
 * parts.h - one Parquet file made of several, written one after another.
 *
 * A Parquet file is "PAR1", the column chunks, the footer (a compact
 * FileMetaData), the footer's length in four bytes and "PAR1" again. The
 * footer locates every chunk by absolute offset. So a file can grow by a
 * whole other file (a part) at a cost linear in the part: its bytes between
 * the magic and the footer are appended as they are, and its row groups
 * are kept, re-encoded with each offset moved by where those bytes landed.
 * Once the last part is in, the first part's FileMetaData, with the total
 * row count and every part's row groups, becomes the footer. Memory is the
 * parts' row-group metadata, never their data.
 *
 * The parts must share one schema: nothing here compares them. Parts whose
 * column chunks live in other files, that carry offset indexes (their page
 * locations are absolute too, inside the data) or whose footers are
 * encrypted are refused. Nothing here knows of R.
 */
#ifndef QUILLMERE_PARQUET_PARTS_H
#define QUILLMERE_PARQUET_PARTS_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace parquet {

/* The row groups of a footer, re-encoded (each a struct, with no list
 * header), their count and their rows. */
struct row_groups {
  std::string bytes;
  uint32_t count = 0;
  int64_t rows = 0;
};

/*
 * Appends to `groups` the row groups of the FileMetaData `footer`, of a
 * file `file_size` bytes long whose data is to sit `shift` bytes later:
 * every absolute offset moved by `shift`, ordinals (where given) numbered
 * on from the groups already there. Adds the footer's num_rows. Throws
 * compact_error for a footer that cannot be merged.
 */
void move_row_groups(const std::string &footer, int64_t shift, uint64_t file_size,
                     row_groups *groups);

/* The FileMetaData `first` with num_rows and row_groups those of `groups`,
 * every other field as it was. Throws compact_error. */
std::string merged_footer(const std::string &first, const row_groups &groups);

/*
 * A Parquet file being written from parts. Every failure throws
 * std::runtime_error with a message naming the file at fault; the output
 * is then incomplete, for the caller to remove. The output is closed by
 * finish(), or else by the destructor.
 */
class part_merger {
 public:
  explicit part_merger(std::string output);
  ~part_merger();
  part_merger(const part_merger &) = delete;
  part_merger &operator=(const part_merger &) = delete;

  /* Appends the Parquet file `part` (left in place). */
  void append(const std::string &part);
  /* Writes the merged footer and closes the output; needs a part. */
  void finish();
  /* Closes the output, which stays incomplete. */
  void abandon();

  uint32_t parts() const { return parts_; }

 private:
  [[noreturn]] void write_failed();
  void write(const void *bytes, size_t n);

  std::string output_;
  FILE *file_ = nullptr;
  uint64_t written_ = 0;
  uint32_t parts_ = 0;
  std::string first_footer_;
  row_groups groups_;
};

}  // namespace parquet

#endif
