/*
 * parts.cpp - Parquet parts appended to one file, their footers merged.
 *
 * The footer is edited, not modelled: copy_struct() carries every field
 * across and the editors below touch only the fields (parquet.thrift's
 * numbers) that hold absolute offsets, counts or ordinals.
 */
#include "parts.h"

#include <errno.h>
#include <string.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "../dbf/formatted.h"
#include "compact.h"

namespace parquet {

namespace {

/* FileMetaData */
constexpr int16_t file_num_rows = 3;
constexpr int16_t file_row_groups = 4;
// A footer that carries this field is refused outright by move_row_groups, since encrypted
// metadata cannot be walked and re-encoded.
constexpr int16_t file_encryption_algorithm = 8;
/* RowGroup */
constexpr int16_t group_columns = 1;
constexpr int16_t group_file_offset = 5;
// Rewritten rather than copied: each part's groups are renumbered to continue from the groups of
// the parts appended before it.
constexpr int16_t group_ordinal = 7;
/* ColumnChunk */
constexpr int16_t chunk_file_path = 1;
constexpr int16_t chunk_file_offset = 2;
constexpr int16_t chunk_meta_data = 3;
constexpr int16_t chunk_offset_index_offset = 4;
// Shifted like the other offsets. Field 4, the offset index, is refused instead, because its page
// locations sit inside the copied data, where no editor reaches.
constexpr int16_t chunk_column_index_offset = 6;
/* ColumnMetaData */
constexpr int16_t meta_data_page_offset = 9;
constexpr int16_t meta_index_page_offset = 10;
constexpr int16_t meta_dictionary_page_offset = 11;
constexpr int16_t meta_bloom_filter_offset = 14;

// Opens and closes every Parquet file. Its length is also what append subtracts from written_ to
// find how far a part's data moves.
const char magic[4] = {'P', 'A', 'R', '1'};

/* Copies an i64 offset field moved by `shift`. */
void shift_offset(int16_t id, compact_type type, compact_reader &in, struct_writer &out,
                  int64_t shift, uint64_t file_size) {
  // Rejects anything but an i64, and any offset below 0 or beyond the part's own size.
  if (type != ct_i64) in.fail("an offset that is not a 64-bit number");
  int64_t offset = in.i64();
  if (offset < 0 || static_cast<uint64_t>(offset) > file_size)
    in.fail("an offset outside the file");
  // shift is never negative here, because written_ is at least the magic's 4 bytes. So this check
  // alone keeps offset + shift from overflowing. Example: a part's first data byte at offset 4,
  // appended when written_ is 1004, gives shift 1000 and becomes 1004.
  if (offset > std::numeric_limits<int64_t>::max() - shift) in.fail("an offset too large");
  out.i64_field(id, offset + shift);
}

/* Copies field `id`, a struct or a list of structs, through `edit`. */
void copy_nested(int16_t id, compact_type type, compact_type wanted, compact_reader &in,
                 struct_writer &out, int depth, const char *otherwise, const field_editor &edit) {
  // The field header is written before the nested value, and depth rises by one at each level it
  // is passed down to copy_struct.
  if (type != wanted) in.fail(otherwise);
  out.field(id, type);
  if (type == ct_struct) {
    copy_struct(in, out.out(), edit, depth + 1);
  } else {
    copy_struct_list(in, out.out(), edit, depth + 1);
  }
}

// Returns true when it has read and written the field itself. False leaves the field to
// copy_struct to carry over unchanged.
bool edit_column_meta_data(int16_t id, compact_type type, compact_reader &in, struct_writer &out,
                           int64_t shift, uint64_t file_size) {
  switch (id) {
    case meta_data_page_offset:
    case meta_index_page_offset:
    case meta_dictionary_page_offset:
    case meta_bloom_filter_offset: shift_offset(id, type, in, out, shift, file_size); return true;
    default: return false;
  }
}

bool edit_column_chunk(int16_t id, compact_type type, compact_reader &in, struct_writer &out,
                       int64_t shift, uint64_t file_size, int depth) {
  switch (id) {
    // Both of these cases make the whole footer unmergeable rather than being dropped or copied.
    case chunk_file_path: in.fail("a column chunk kept in another file");
    case chunk_offset_index_offset:
      in.fail("an offset index, whose page locations cannot be moved");
    case chunk_file_offset:
    case chunk_column_index_offset: shift_offset(id, type, in, out, shift, file_size); return true;
    case chunk_meta_data:
      copy_nested(id, type, ct_struct, in, out, depth, "column metadata that is not a struct",
                  [&](int16_t field, compact_type t, compact_reader &r, struct_writer &w) {
                    return edit_column_meta_data(field, t, r, w, shift, file_size);
                  });
      return true;
    default: return false;
  }
}

// ordinal is the group's position across all parts merged so far, not its position inside this
// part.
bool edit_row_group(int16_t id, compact_type type, compact_reader &in, struct_writer &out,
                    int64_t shift, uint64_t file_size, uint32_t ordinal, int depth) {
  switch (id) {
    case group_columns:
      copy_nested(id, type, ct_list, in, out, depth, "columns that are not a list",
                  [&](int16_t field, compact_type t, compact_reader &r, struct_writer &w) {
                    return edit_column_chunk(field, t, r, w, shift, file_size, depth + 1);
                  });
      return true;
    case group_file_offset: shift_offset(id, type, in, out, shift, file_size); return true;
    case group_ordinal:
      if (type != ct_i16) in.fail("an ordinal that is not a 16-bit number");
      // The part's own ordinal is read only to consume it. Example: a merged position of 40000
      // exceeds 32767, so the field is left out of that group.
      in.i16();
      /* Optional: past what 16 bits hold, the groups go without. */
      if (ordinal <= static_cast<uint32_t>(std::numeric_limits<int16_t>::max()))
        out.i16_field(id, static_cast<int16_t>(ordinal));
      return true;
    default: return false;
  }
}

// Lets file_handle close a part on every path, including the throws from part_failed.
struct closer {
  /* Parts are only read: closing them cannot lose data. */
  void operator()(FILE *file) const { (void)fclose(file); }
};
using file_handle = std::unique_ptr<FILE, closer>;

#if defined(_WIN32)
// Seeks and positions are 64-bit on both platforms, so parts past 2 GiB can still be measured and
// located.
int seek_to(FILE *file, int64_t offset, int whence) { return _fseeki64(file, offset, whence); }
int64_t position_of(FILE *file) { return _ftelli64(file); }
#else
int seek_to(FILE *file, int64_t offset, int whence) {
  return fseeko(file, static_cast<off_t>(offset), whence);
}
int64_t position_of(FILE *file) { return static_cast<int64_t>(ftello(file)); }
#endif

// Decodes the footer length stored before the trailing magic. Example: bytes 10 00 00 00 give 16.
uint32_t little_endian_32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

/* A part opened, its footer read and its data located. */
struct opened_part {
  file_handle file;
  // Total length of the part in bytes, found by seeking to its end.
  uint64_t size = 0;
  // Where the footer starts, which is also the end of the bytes that are copied into the output.
  uint64_t data_end = 0;
  std::string footer;
};

// Every message names the part, so a caller can tell which input was at fault.
[[noreturn]] void part_failed(const std::string &path, const char *what) {
  throw std::runtime_error(
      formatted("Could not read the Parquet part '%s': %s", path.c_str(), what));
}

opened_part open_part(const std::string &path) {
  opened_part part;
  part.file.reset(fopen(path.c_str(), "rb"));
  if (!part.file) part_failed(path, strerror(errno));
  FILE *file = part.file.get();
  int64_t size = -1;
  if (seek_to(file, 0, SEEK_END) == 0) size = position_of(file);
  if (size < 0) part_failed(path, strerror(errno));
  part.size = static_cast<uint64_t>(size);
  unsigned char head[4];
  unsigned char tail[8];
  // 12 bytes is the smallest layout possible: 4 bytes of head magic, then a 4-byte length and 4
  // bytes of magic at the tail, with an empty footer.
  if (part.size < sizeof head + sizeof tail) part_failed(path, "it is too short to be Parquet");
  if (seek_to(file, 0, SEEK_SET) != 0 || fread(head, 1, 4, file) != 4 ||
      seek_to(file, size - 8, SEEK_SET) != 0 || fread(tail, 1, 8, file) != 8)
    part_failed(path, "it could not be read");
  if (memcmp(head, magic, 4) != 0 || memcmp(tail + 4, magic, 4) != 0)
    part_failed(path, "it does not begin and end as Parquet does");
  uint64_t footer_length = little_endian_32(tail);
  if (footer_length > part.size - sizeof head - sizeof tail)
    part_failed(path, "its footer's length runs past its start");
  // Example: a 100-byte part with a 40-byte footer has data_end 52. The footer fills bytes 52 to
  // 91, its length sits at 92, and the magic at 96.
  part.data_end = part.size - sizeof tail - footer_length;
  part.footer.resize(static_cast<size_t>(footer_length));
  if (seek_to(file, static_cast<int64_t>(part.data_end), SEEK_SET) != 0 ||
      fread(&part.footer[0], 1, part.footer.size(), file) != part.footer.size())
    part_failed(path, "it could not be read");
  return part;
}

}  // namespace

// Consumes every top-level field itself, so the ignored writer receives no field data. Only
// num_rows and row_groups are kept, and every other value is skipped with copy_value.
void move_row_groups(const std::string &footer, int64_t shift, uint64_t file_size,
                     row_groups *groups) {
  compact_reader in(reinterpret_cast<const unsigned char *>(footer.data()), footer.size());
  bool rows_seen = false;
  bool groups_seen = false;
  compact_writer ignored;
  copy_struct(in, ignored, [&](int16_t id, compact_type type, compact_reader &r, struct_writer &) {
    if (id == file_encryption_algorithm) r.fail("an encrypted footer");
    if (id == file_num_rows) {
      if (type != ct_i64) r.fail("a row count that is not a 64-bit number");
      int64_t rows = r.i64();
      // Guards the running total across parts against int64 overflow, and refuses negative counts.
      if (rows < 0 || rows > std::numeric_limits<int64_t>::max() - groups->rows)
        r.fail("a row count out of range");
      groups->rows += rows;
      rows_seen = true;
    } else if (id == file_row_groups) {
      compact_type element = ct_stop;
      uint32_t count = 0;
      if (type != ct_list) r.fail("row groups that are not a list");
      r.list(&element, &count);
      if (element != ct_struct) r.fail("row groups that are not structs");
      if (count > std::numeric_limits<uint32_t>::max() - groups->count)
        r.fail("too many row groups");
      // The groups are encoded back to back with no list header. merged_footer writes that header
      // once, for the groups of all parts.
      compact_writer moved;
      for (uint32_t i = 0; i < count; i++) {
        uint32_t ordinal = groups->count + i;
        copy_struct(
            r, moved,
            [&](int16_t field, compact_type t, compact_reader &g, struct_writer &w) {
              return edit_row_group(field, t, g, w, shift, file_size, ordinal, 1);
            },
            1);
      }
      // If copy_struct throws midway through the loop, none of this part's re-encoded groups reach
      // groups->bytes.
      groups->bytes += moved.out;
      groups->count += count;
      groups_seen = true;
    } else {
      copy_value(r, nullptr, type);
    }
    return true;
  });
  // Trailing bytes or a missing field are treated as a footer that cannot be merged, not as one to
  // trust.
  if (in.left() != 0) in.fail("bytes after the footer's end");
  if (!rows_seen || !groups_seen) in.fail("a footer without its row count or row groups");
}

// Editing the first part's footer keeps its schema and all other top-level fields. Only the row
// count and the group list are replaced.
std::string merged_footer(const std::string &first, const row_groups &groups) {
  compact_reader in(reinterpret_cast<const unsigned char *>(first.data()), first.size());
  compact_writer out;
  copy_struct(in, out, [&](int16_t id, compact_type type, compact_reader &r, struct_writer &w) {
    if (id == file_num_rows) {
      r.i64();
      w.i64_field(id, groups.rows);
    } else if (id == file_row_groups) {
      // The first part's own group list is skipped, because its groups are already in
      // groups.bytes, moved by a shift of 0.
      copy_value(r, nullptr, type);
      w.field(id, ct_list);
      w.out().list(ct_struct, groups.count);
      // The pre-encoded group structs are spliced in raw after the new list header. This works
      // only because move_row_groups left them without a header.
      w.out().out += groups.bytes;
    } else {
      return false;
    }
    return true;
  });
  return out.out;
}

// Writing the leading magic here makes written_ start at 4, so the first part is given a shift of
// 0.
part_merger::part_merger(std::string output) : output_(std::move(output)) {
  file_ = fopen(output_.c_str(), "wb");
  if (file_ == nullptr) write_failed();
  write(magic, sizeof magic);
}

part_merger::~part_merger() { abandon(); }

void part_merger::abandon() {
  /* What was written is abandoned: a failure to close changes nothing. */
  if (file_ != nullptr) (void)fclose(file_);
  // Nulling the file after closing lets abandon run again, as it does from the destructor, without
  // closing twice.
  file_ = nullptr;
}

void part_merger::write_failed() {
  // errno is taken before abandon, whose fclose may change it. EIO stands in when a short fwrite
  // set no errno.
  int error_number = errno != 0 ? errno : EIO;
  abandon();
  throw std::runtime_error(
      formatted("Could not write '%s': %s", output_.c_str(), strerror(error_number)));
}

void part_merger::write(const void *bytes, size_t n) {
  if (file_ == nullptr) throw std::logic_error("the Parquet output is closed");
  // Cleared so that write_failed reports only this call's error.
  errno = 0;
  if (n != 0 && fwrite(bytes, 1, n, file_) != n) write_failed();
  // written_ is the output's current length, which append turns into the next part's shift.
  written_ += n;
}

void part_merger::append(const std::string &part) {
  if (file_ == nullptr) throw std::logic_error("the Parquet output is closed");
  opened_part in = open_part(part);
  // Keeps the cast below within int64_t.
  if (written_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    throw std::runtime_error(formatted("'%s' is too large", output_.c_str()));
  // The part's byte at offset 4 lands at written_. Example: after a first part with data_end 1004,
  // written_ is 1004 and the second part's shift is 1000.
  int64_t shift = static_cast<int64_t>(written_) - static_cast<int64_t>(sizeof magic);
  try {
    move_row_groups(in.footer, shift, in.size, &groups_);
  } catch (const compact_error &e) {
    part_failed(part, formatted("its footer holds %s", e.what()).c_str());
  }
  // Only the first part's footer is kept whole. Later parts contribute only their row groups and
  // rows.
  if (first_footer_.empty()) first_footer_ = in.footer;
  /* The groups are kept first: should the copy fail, the output goes. */
  if (seek_to(in.file.get(), sizeof magic, SEEK_SET) != 0)
    part_failed(part, "it could not be read");
  // A fixed 1 MiB buffer keeps memory independent of the size of the part.
  std::vector<char> buffer(1 << 20);
  // Copies exactly [4, data_end): the part's own magic and footer are never written to the output.
  uint64_t left = in.data_end - sizeof magic;
  while (left > 0) {
    size_t n = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
    if (fread(buffer.data(), 1, n, in.file.get()) != n) part_failed(part, "it could not be read");
    write(buffer.data(), n);
    left -= n;
  }
  // Counted only after the part's data is fully copied.
  parts_++;
}

void part_merger::finish() {
  // A footer with no row groups is never written.
  if (parts_ == 0) throw std::logic_error("a Parquet file needs a part");
  std::string footer;
  try {
    footer = merged_footer(first_footer_, groups_);
  } catch (const compact_error &e) {
    throw std::runtime_error(
        formatted("Could not write '%s': its footer holds %s", output_.c_str(), e.what()));
  }
  // The footer length must fit the 4-byte little-endian field that precedes the closing magic.
  if (footer.size() > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error(
        formatted("Could not write '%s': its footer is too large", output_.c_str()));
  uint32_t length = static_cast<uint32_t>(footer.size());
  unsigned char tail[8] = {
      static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  memcpy(tail + 4, magic, 4);
  write(footer.data(), footer.size());
  write(tail, sizeof tail);
  FILE *file = file_;
  // file_ is nulled before fclose, so write_failed's call to abandon cannot close the same file a
  // second time.
  file_ = nullptr;
  errno = 0;
  if (fclose(file) != 0) write_failed();
}

}  // namespace parquet
